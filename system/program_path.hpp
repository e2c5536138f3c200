#pragma once

#include <optional>
#include <string>

namespace wrenly {

/// The running program's own path, from /proc/self/exe; none when it cannot be read.
std::optional<std::string> thisProgramPath();

/// For a program that runs from elsewhere than the programs it starts (wrenly-centre-session,
/// which wrenly-centre becomes): they are the ones beside `programPath`, or found on PATH when it
/// names no directory.
void useProgramsBeside(const std::string& programPath);

/// The path of the program `name` installed in the same directory as the running program (or as
/// the one that useProgramsBeside named); just `name` (to be looked up on PATH) when the directory
/// is not known.
std::string executableBesideThisProgram(const char* name);

}  // namespace wrenly
