#pragma once

namespace wrenly {

/// Every status that the programs end with.
enum class ExitStatus : int {
    success = 0,
    failure = 1,
    usage = 2,  // a wrong call of wrenly-centre
};

}  // namespace wrenly
