#pragma once

// The desktop module's path, recorded in the program files that load it (wrenly-notifier, and
// wrenly-centre for its removals): the build records the build tree's module, and `cmake
// --install` records the installed module, under the prefix that the install is given, in the
// installed copies (packaging/record_module_path.cpp), as CMake rewrites an installed program's
// library search path. A program never derives the path from where it runs: a build tree in
// /tmp/x/build must not look in /tmp/x/lib, where anyone may put a file, and a program copied or
// moved elsewhere still names the module that it was built or installed with.

#include <cstddef>

/// Precedes the path in the program file, so that the install finds the one place to rewrite.
#define WRENLY_MODULE_PATH_MARKER "\nwrenly-notifier: the path of its desktop module follows\n"

namespace wrenly {

/// The room for the path after the marker, its terminating NULs included.
inline constexpr std::size_t kModulePathRoom = 4096;
inline constexpr std::size_t kModulePathMarkerSize = sizeof(WRENLY_MODULE_PATH_MARKER) - 1;

}  // namespace wrenly
