#!/usr/bin/env bash
# Installs the Debian packages that wrenly-notifier needs and that are missing.
#   scripts/install-dependencies.sh          what building and running needs
#   scripts/install-dependencies.sh --tests  also what the tests need (GoogleTest, and Xvfb,
#                                            a private D-Bus, two notification servers (dunst,
#                                            xfce4-notifyd) and xdotool for the desktop tests;
#                                            strace for the test that a delivery makes no fsync;
#                                            python3, hyperfine, time, sqlite3 and notify-send for
#                                            the benchmark; groff and mandoc for the manual pages;
#                                            desktop-file-utils to validate the desktop entry;
#                                            clang and its libFuzzer runtime for the fuzzers,
#                                            valgrind for the memcheck runs; sshd and ssh, mosquitto
#                                            and its clients, and openssl for the remote tests'
#                                            private servers and certificates)
#   scripts/install-dependencies.sh --package  also what building and checking the Debian package
#                                            needs (dpkg-shlibdeps of dpkg-dev, lintian, groff, mandoc)
# Never installs dbus-x11: a GLib client would then start a bus of its own where none runs.
set -euo pipefail

# libpcre2-dev and zlib1g-dev: the archives that the static wrenly-notifier links beside GLib's
# and SQLite's (which libglib2.0-dev would bring in any case); lld: the linker that places the
# functions which its short runs call side by side.
packages=(cmake g++ make pkg-config libglib2.0-dev libsqlite3-dev libpcre2-dev zlib1g-dev nlohmann-json3-dev
          libcanberra-dev libexpected-dev libjson-glib-dev libmosquitto-dev lld)
if [[ "${1:-}" == "--tests" ]]; then
    packages+=(libgtest-dev sqlite3 python3 hyperfine strace time libnotify-bin xvfb dbus-daemon dbus-user-session
               dunst xfce4-notifyd xdotool groff-base mandoc desktop-file-utils clang libclang-rt-14-dev valgrind
               openssh-server openssh-client mosquitto mosquitto-clients openssl)
fi
if [[ "${1:-}" == "--package" ]]; then
    packages+=(dpkg-dev lintian groff-base mandoc)
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

as_root=()
[[ $(id -u) -eq 0 ]] || as_root=(sudo)
echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
