#pragma once

namespace wrenly {

/// Every status that the programs end with.
enum class ExitStatus : int {
    success = 0,
    failure = 1,
    usage = 2,  // a wrong call of wrenly-centre
};

/// Ends the process; buffered standard output is written out first.
[[noreturn]] void exitWith(ExitStatus status);

}  // namespace wrenly
