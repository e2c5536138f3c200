#include "system/log.hpp"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "system/terminal_text.hpp"

namespace wrenly {
namespace {

const char* g_identity = "wrenly-notifier";

std::string timestampNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char seconds[32];
    strftime(seconds, sizeof seconds, "%Y-%m-%d %H:%M:%S", &local);
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "%s.%03ld", seconds, now.tv_nsec / 1'000'000);
    return stamp;
}

void writeAll(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = write(descriptor, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        bytes.remove_prefix(static_cast<size_t>(written));
    }
}

}  // namespace

void setLogIdentity(const char* identity) { g_identity = identity; }

void logEntry(std::string_view format, FormatArguments arguments) {
    std::string text = stringWithFormat(format, arguments);
    // One write call per entry, so that entries of concurrent runs never interleave. A terminal
    // gets control characters escaped; a pipe, a file and the system log get the text as it is.
    std::string shown = isTerminal(STDERR_FILENO) ? terminalSafeText(text) : text;
    std::string line = timestampNow() + " " + g_identity + "[" + std::to_string(getpid()) + "] " + shown + "\n";
    writeAll(STDERR_FILENO, line);

    static bool opened = false;
    if (!opened) {
        openlog(g_identity, LOG_PID, LOG_USER);
        opened = true;
    }
    syslog(LOG_NOTICE, "%s", text.c_str());
}

}  // namespace wrenly
