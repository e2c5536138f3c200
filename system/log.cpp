#include "system/log.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "system/file_descriptor.hpp"
#include "system/terminal_text.hpp"

namespace wrenly {
namespace {

constexpr const char* kSystemLogSocket = "/dev/log";
// The most that wrenly.log holds before it is rotated: a log that nobody reads must not fill the
// user's disk, and one earlier file is enough to follow what happened lately.
constexpr off_t kLogFileLimit = 1024 * 1024;

const char* g_identity = "wrenly-notifier";
std::string (*g_logFileDirectory)() = nullptr;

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

// Whether a system logger takes messages: the socket's file alone proves nothing, as one is left
// behind where the logger has gone, or bound into a container where none listens.
bool systemLogAnswers() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, kSystemLogSocket, sizeof address.sun_path - 1);
    // syslog(3) tries a datagram socket first, then a stream.
    for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
        FileDescriptor client(socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
        if (client.isOpen() &&
            connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            return true;
        }
    }
    return false;
}

// The log holds what clicks' commands printed: it is written only into a directory that is the
// user's own and closed to others, as the centre's must be, and never through a link.
void appendToLogFile(std::string_view line) {
    if (g_logFileDirectory == nullptr) return;
    const std::string directoryPath = g_logFileDirectory();
    FileDescriptor directory(open(directoryPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat status {};
    if (!directory.isOpen() || fstat(directory.get(), &status) != 0 || status.st_uid != geteuid() ||
        (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return;
    }
    // Runs log side by side: the lock makes the check for the size and the rotation one step,
    // and a run that opened the file just before another rotated it writes to the new one.
    for (int attempt = 0; attempt < 3; ++attempt) {
        FileDescriptor file(
            openat(directory.get(), kLogFileName, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        struct stat opened {};
        if (!file.isOpen() || flock(file.get(), LOCK_EX) != 0 || fstat(file.get(), &opened) != 0 ||
            !S_ISREG(opened.st_mode) || opened.st_uid != geteuid()) {
            return;
        }
        struct stat named {};
        if (fstatat(directory.get(), kLogFileName, &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_ino != opened.st_ino ||
            named.st_dev != opened.st_dev) {
            continue;
        }
        if (opened.st_size > 0 && opened.st_size + static_cast<off_t>(line.size()) > kLogFileLimit) {
            if (renameat(directory.get(), kLogFileName, directory.get(), kRotatedLogFileName) != 0) return;
            continue;
        }
        if ((opened.st_mode & (S_IRWXG | S_IRWXO)) != 0) fchmod(file.get(), 0600);
        writeAll(file.get(), line);
        return;
    }
}

void writeEntry(int priority, std::string_view format, FormatArguments arguments) {
    std::string text = formatText(format, arguments);
    const std::string prefix = timestampNow() + " " + g_identity + "[" + std::to_string(getpid()) + "] ";
    // One write call per entry, so that entries of concurrent runs never interleave. A terminal
    // gets control characters escaped; a pipe, a file and the system log get the text as it is.
    const bool toTerminal = isTerminal(STDERR_FILENO);
    writeAll(STDERR_FILENO, prefix + (toTerminal ? terminalSafeText(text) : text) + "\n");

    static const bool systemLog = systemLogAnswers();
    if (!systemLog) {
        appendToLogFile(prefix + text + "\n");
        return;
    }
    static bool opened = false;
    if (!opened) {
        openlog(g_identity, LOG_PID, LOG_USER);
        opened = true;
    }
    syslog(priority, "%s", text.c_str());
}

}  // namespace

void setLogIdentity(const char* identity) { g_identity = identity; }

void setLogFileDirectory(std::string (*directory)()) { g_logFileDirectory = directory; }

void logFailure(std::string_view format, FormatArguments arguments) { writeEntry(LOG_ERR, format, arguments); }
void logWarning(std::string_view format, FormatArguments arguments) { writeEntry(LOG_WARNING, format, arguments); }
void logNotice(std::string_view format, FormatArguments arguments) { writeEntry(LOG_NOTICE, format, arguments); }
void logReport(std::string_view format, FormatArguments arguments) { writeEntry(LOG_INFO, format, arguments); }

}  // namespace wrenly
