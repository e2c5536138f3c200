// private-desktop: the desktop tests' private desktop (DesktopStack: Xvfb, a session bus whose only
// activatable service is the built agent, dunst), started for a script: the benchmark and the
// screenshot run on the same desktop as the tests.
//
//   private-desktop [--screen WIDTHxHEIGHTxDEPTH] [--dunst-configuration FILE]
//
// Prints the environment of a private world on that desktop, one NAME=VALUE line each (a home,
// XDG directories and a centre in a temporary directory; DISPLAY and DBUS_SESSION_BUS_ADDRESS of
// the desktop), then an empty line once everything is up. Runs until its standard input ends or
// it receives SIGTERM, SIGINT or SIGHUP; then stops the agent and every process that it started,
// removes the directory and ends with status 0. Ends with status 1, saying why on standard error,
// when the desktop does not come up, and with 2 on a wrong command line.

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

#include "tests/e2e/desktop_stack.hpp"

namespace {

int usage() {
    std::cerr << "usage: private-desktop [--screen WIDTHxHEIGHTxDEPTH] [--dunst-configuration FILE]\n";
    return 2;
}

// Until standard input ends or a stopping signal arrives. Blocked only now: the daemons, started
// before, must keep the default actions, or they would not stop when the stack asks them to.
void waitForTheEnd() {
    sigset_t stopping;
    sigemptyset(&stopping);
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stopping, signalNumber);
    sigprocmask(SIG_BLOCK, &stopping, nullptr);
    int signals = signalfd(-1, &stopping, SFD_CLOEXEC);
    pollfd watched[] = {{STDIN_FILENO, POLLIN, 0}, {signals, POLLIN, 0}};
    for (;;) {
        if (poll(watched, 2, -1) < 0) continue;
        if (watched[1].revents != 0) break;
        if (watched[0].revents != 0) {
            char buffer[256];
            if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
        }
    }
    if (signals >= 0) close(signals);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace wrenly::test;
    std::string screen;
    std::string dunstConfiguration;
    for (int index = 1; index < argc; ++index) {
        std::string_view option = argv[index];
        if (index + 1 >= argc) return usage();
        if (option == "--screen") {
            screen = argv[++index];
        } else if (option == "--dunst-configuration") {
            std::filesystem::path file = argv[++index];
            std::error_code error;
            if (!std::filesystem::is_regular_file(file, error)) {
                std::cerr << "private-desktop: " << file.string() << " is not a readable file\n";
                return 1;
            }
            dunstConfiguration = readFile(file);
        } else {
            return usage();
        }
    }
    if (std::optional<std::string> missing = DesktopStack::missingProgram()) {
        std::cerr << "private-desktop: " << *missing << "\n";
        return 1;
    }

    Desktop desktop;
    if (!screen.empty()) desktop.stack.setScreen(screen);
    if (!dunstConfiguration.empty()) desktop.stack.setDunstConfiguration(dunstConfiguration);
    std::string error;
    if (!desktop.stack.start(DesktopStack::Markup::full, error)) {
        std::cerr << "private-desktop: the desktop did not come up: " << error << "\n";
        return 1;
    }
    for (const std::string& entry : desktop.sandbox.environment().entries()) std::cout << entry << "\n";
    std::cout << std::endl;
    waitForTheEnd();
    return 0;
}
