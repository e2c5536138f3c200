#!/usr/bin/env bash
# Takes docs/notification.png: a notification posted by the built tool, as dunst shows it.
#
#   scripts/screenshot.sh BUILD_DIR [OUTPUT]
#
# Builds nothing. Starts a private desktop of its own (Xvfb, a session bus whose only service is
# the built agent, dunst), posts one notification, photographs the screen with imagemagick's
# import, and stops exactly the processes that it started. Needs what
# `scripts/install-dependencies.sh --tests` installs, and imagemagick.
set -euo pipefail

usage() { echo "usage: $0 BUILD_DIR [OUTPUT]" >&2; exit 2; }
[ $# -ge 1 ] && [ $# -le 2 ] || usage
build=$(realpath "$1")
output=${2:-$(dirname "$0")/../docs/notification.png}
for program in "$build/wrenly-notifier" "$build/wrenly-centre"; do
    [ -x "$program" ] || { echo "$0: $program is not built" >&2; exit 1; }
done
for program in Xvfb dbus-daemon dunst gdbus import; do
    command -v "$program" >/dev/null || { echo "$0: $program is not installed" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/wrenly-screenshot-XXXXXX")
pids=()
environment=()
stop() {
    # The agent was started by the bus, not by us: find it as the owner of its name.
    local agent
    agent=$(bus_call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.GetConnectionUnixProcessID \
        org.wrenly.NotificationCentre 2>/dev/null | sed -n 's/^(uint32 \([0-9]*\),)$/\1/p') || true
    [ -z "$agent" ] || kill "$agent" 2>/dev/null || true
    local index
    for ((index = ${#pids[@]} - 1; index >= 0; index--)); do
        kill "${pids[index]}" 2>/dev/null || true
        wait "${pids[index]}" 2>/dev/null || true
    done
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

mkdir -p "$work/services" "$work/runtime" "$work/home" "$work/centre"
chmod 700 "$work/runtime"
bus="unix:path=$work/runtime/bus"
cat > "$work/services/org.wrenly.NotificationCentre.service" <<EOF
[D-BUS Service]
Name=org.wrenly.NotificationCentre
Exec=$build/wrenly-centre serve
EOF
sed -e "s|@SOCKET@|$work/runtime/bus|" -e "s|@SERVICES@|$work/services|" \
    "$(dirname "$0")/../tests/e2e/session-bus.conf.in" > "$work/bus.conf"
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

# Everything below runs with this environment only: a private centre, home and XDG folders.
environment=(PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime"
    XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config"
    XDG_STATE_HOME="$work/home/.local/state" XDG_CACHE_HOME="$work/home/.cache"
    WRENLY_CENTRE_DIR="$work/centre" DBUS_SESSION_BUS_ADDRESS="$bus")
run_env() { env -i "${environment[@]}" "$@"; }
bus_call() {
    local destination=$1 path=$2 method=$3
    shift 3
    run_env gdbus call --session --dest "$destination" --object-path "$path" --method "$method" -- "$@"
}

# Started as simple commands, so that $! is the daemon itself.
env -i "${environment[@]}" Xvfb -displayfd 3 -nolisten tcp -screen 0 800x200x24 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
wait_for grep -q . "$work/display"
environment+=(DISPLAY=":$(head -n 1 "$work/display")")

env -i "${environment[@]}" dbus-daemon --nofork --print-address=3 --config-file="$work/bus.conf" 3>"$work/address" 2>"$work/bus.log" &
pids+=($!)
wait_for grep -q . "$work/address"

env -i "${environment[@]}" dunst -config "$work/dunstrc" >"$work/dunst.log" 2>&1 &
pids+=($!)
server_ready() {
    bus_call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner \
        org.freedesktop.Notifications | grep -q true
}
wait_for server_ready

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
