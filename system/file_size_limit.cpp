/*
 * Turns the signal for an oversized file into an ordinary write error, and reports the limit
 * itself.
 */
#include "system/file_size_limit.hpp"

#include <signal.h>
#include <sys/resource.h>

namespace wrenly {
namespace {

void onFileSizeLimitExceeded(int) {}

}  // namespace

void failWritesPastFileSizeLimit() {
    struct sigaction action {};
    action.sa_handler = onFileSizeLimitExceeded;
    sigemptyset(&action.sa_mask);
    // Other system calls that the signal interrupts are restarted where possible, instead of
    // failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGXFSZ, &action, nullptr);
}

std::optional<std::uint64_t> fileSizeLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace wrenly
