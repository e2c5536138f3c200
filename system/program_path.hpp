#pragma once

#include <optional>
#include <string>

namespace wrenly {

/// The directory of the running program, from /proc/self/exe; none when it cannot be read.
std::optional<std::string> thisProgramDirectory();

/// The programs' directory for executableBesideThisProgram, for a program that runs from
/// elsewhere than the programs it starts (wrenly-centre-session): "" looks them up on PATH.
void useProgramDirectory(std::string directory);

/// The directory that executableBesideThisProgram looks in: the one that useProgramDirectory
/// named, else the running program's; none when neither is known.
std::optional<std::string> programDirectory();

/// The path of the program `name` installed in the same directory as the running program (or in
/// the one that useProgramDirectory named); just `name` (to be looked up on PATH) when the
/// directory is not known.
std::string executableBesideThisProgram(const char* name);

}  // namespace wrenly
