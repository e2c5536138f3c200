#!/usr/bin/env bash
# Takes docs/notification.png: a notification posted by the built tool, as dunst shows it.
#
#   scripts/screenshot.sh BUILD_DIR [OUTPUT]
#
# Builds nothing. Starts the tests' private desktop with the build's tests/private-desktop (Xvfb,
# a session bus whose only service is the built agent, dunst with the look below), posts one
# notification, photographs the screen with imagemagick's import, and stops the desktop, which
# stops exactly the processes that it started. Needs a build with -DWRENLY_TESTS=ON, what
# `scripts/install-dependencies.sh --tests` installs, and imagemagick.
set -euo pipefail

usage() { echo "usage: $0 BUILD_DIR [OUTPUT]" >&2; exit 2; }
[ $# -ge 1 ] && [ $# -le 2 ] || usage
build=$(realpath "$1")
output=${2:-$(dirname "$0")/../docs/notification.png}
for program in "$build/wrenly-notifier" "$build/wrenly-centre" "$build/tests/private-desktop"; do
    [ -x "$program" ] || { echo "$0: $program is not built (the desktop needs -DWRENLY_TESTS=ON)" >&2; exit 1; }
done
for program in Xvfb dbus-daemon dunst gdbus import; do
    command -v "$program" >/dev/null || { echo "$0: $program is not installed" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/wrenly-screenshot-XXXXXX")
environment=()
desktop_PID=
stop() {
    # The desktop stops the agent and everything else that it started when it is told to.
    if [ -n "${desktop_PID:-}" ]; then
        kill "$desktop_PID" 2>/dev/null || true
        wait "$desktop_PID" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap stop EXIT

# Polls a command until it succeeds, for at most ten seconds.
wait_for() {
    local tries
    for ((tries = 0; tries < 200; tries++)); do
        if "$@" >/dev/null 2>&1; then return 0; fi
        sleep 0.05
    done
    echo "$0: gave up waiting for: $*" >&2
    return 1
}

cat > "$work/dunstrc" <<EOF
[global]
    font = DejaVu Sans 11
    markup = full
    show_indicators = no
    width = 480
    origin = top-right
    offset = 20x20
    padding = 12
    horizontal_padding = 14
    frame_width = 2
    corner_radius = 6
    icon_theme = Adwaita
    enable_recursive_icon_lookup = true
    min_icon_size = 48
    max_icon_size = 48
[urgency_normal]
    background = "#2b303b"
    foreground = "#eceff4"
    frame_color = "#5e81ac"
    timeout = 0
EOF

# The desktop prints the environment of its private world (centre, home, XDG folders, display,
# bus), then an empty line once it is up; everything below runs with that environment only.
coproc desktop { exec "$build/tests/private-desktop" --screen 800x200x24 --dunst-configuration "$work/dunstrc" \
    2>"$work/desktop.log"; }
exec {from_desktop}<&"${desktop[0]}"  # bash forgets the coproc's descriptors once it ends
while IFS= read -r line <&"$from_desktop" && [ -n "$line" ]; do environment+=("$line"); done
[ ${#environment[@]} -gt 0 ] || { echo "$0: the private desktop did not come up: $(cat "$work/desktop.log")" >&2; exit 1; }
run_env() { env -i "${environment[@]}" "$@"; }
bus_call() {
    local destination=$1 path=$2 method=$3
    shift 3
    run_env gdbus call --session --dest "$destination" --object-path "$path" --method "$method" -- "$@"
}

run_env "$build/wrenly-notifier" -title "Backup finished" -subtitle "nightly · /home" \
    -message "412 files copied to backup.example.org in 3 min." </dev/null

displayed() {
    bus_call org.freedesktop.Notifications /org/freedesktop/Notifications org.freedesktop.DBus.Properties.Get \
        org.dunstproject.cmd0 displayedLength | grep -q 'uint32 1'
}
wait_for displayed
sleep 0.5  # dunst maps its window right after it counts the notification; let it draw

mkdir -p "$(dirname "$output")"
run_env import -window root "$output"
echo "wrote $output"
