#pragma once

#include <string>

namespace wrenly {

/// The path of the program `name` installed in the same directory as the running program; just
/// `name` (to be looked up on PATH) when the running program's path cannot be read.
std::string executableBesideThisProgram(const char* name);

}  // namespace wrenly
