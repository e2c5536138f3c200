#pragma once

#include <string>

namespace wrenly {

/// Why becomeSessionProgram could not.
struct SessionProgramFailure {
    std::string path;    // of the program that was to run
    std::string reason;  // why it could not
    bool refused;        // it is there, but open to someone other than root and the user
};

/// Becomes `program`, the program of that name beside the recorded desktop module, by exec, as
///   PROGRAM PROGRAM-DIRECTORY ARGUMENTS…
/// with this run's argv[0] and arguments, and the directory of this program, which holds
/// wrenly-notifier and wrenly-centre ("" when it cannot be read: they are then looked up on PATH).
/// Returns only when it cannot (missing, or open to someone other than root and the user).
SessionProgramFailure becomeSessionProgram(const char* program, int argc, char** argv);

}  // namespace wrenly
