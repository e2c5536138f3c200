#pragma once

namespace wrenly {

/// Every status that the programs end with.
enum class ExitStatus : int {
    success = 0,
    failure = 1,
    usage = 2,          // a wrong call of wrenly-centre
    interrupted = 130,  // SIGINT, as a shell reports a process that it ended
    terminated = 143,   // SIGTERM
};

}  // namespace wrenly
