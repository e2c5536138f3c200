#pragma once

#include <cstdint>
#include <optional>

namespace wrenly {

/// Makes a write past the file-size limit (ulimit -f) fail with EFBIG, as any other failed
/// write does, instead of ending the process with SIGXFSZ: the store then rolls its step back
/// and the run says why. The signal is caught, not ignored, so that the programs this process
/// starts begin with its default action again.
void failWritesPastFileSizeLimit();

/// The most bytes a file of this process may grow to, or none when it has no such limit.
std::optional<std::uint64_t> fileSizeLimit();

}  // namespace wrenly
