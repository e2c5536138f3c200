#!/usr/bin/env bash
# A delivery, a listing, a click and a removal under valgrind's memcheck, in a private centre
# with no desktop: fails on any memory error or definite leak, and prints nothing else.
#   scripts/valgrind-runs.sh [BUILD_DIRECTORY]     (default: build; a build without sanitizers)
set -euo pipefail
source_directory="$(cd "$(dirname "$0")/.." && pwd)"
build_directory="${1:-$source_directory/build}"
notifier="$build_directory/wrenly-notifier"
centre="$build_directory/wrenly-centre"
# memcheck cannot follow the heap of a static program, whose malloc it cannot replace: where the
# tool is built static, its runs are checked in wrenly-notifier-session, the same code linked as
# the other programs are, which the static tool becomes for the runs that reach the desktop.
session="$build_directory/lib/wrenly-notifier/wrenly-notifier-session"
tool=("$notifier")
skipped='/bin/*,/usr/bin/*'
if [[ -x $session ]]; then
    tool=("$session" "$build_directory")
    skipped+=",$notifier"
fi

sandbox="$(mktemp -d)"
trap 'rm -rf "$sandbox"' EXIT
mkdir -p "$sandbox/home" "$sandbox/runtime"
chmod 700 "$sandbox/runtime"
# GLib hands its slices back to malloc, so that memcheck sees every block; no bus, no desktop.
environment=(env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME="$sandbox/home" XDG_RUNTIME_DIR="$sandbox/runtime"
             XDG_STATE_HOME="$sandbox/state" WRENLY_CENTRE_DIR="$sandbox/centre" WRENLY_PRESENTER=none
             G_SLICE=always-malloc G_DEBUG=gc-friendly)
# The click's shell command is /bin/sh's business, not ours: memcheck follows only our programs.
memcheck=(valgrind -q --error-exitcode=99 --leak-check=full --show-leak-kinds=definite
          --errors-for-leak-kinds=definite --trace-children=yes --trace-children-skip="$skipped")

# step NAME [VARIABLE=VALUE...] PROGRAM [ARGUMENT...]
step() {
    local name="$1" variables=()
    shift
    while [[ $1 == *=* ]]; do
        variables+=("$1")
        shift
    done
    if ! "${environment[@]}" "${variables[@]}" "${memcheck[@]}" "$@" </dev/null >"$sandbox/output" 2>"$sandbox/errors"; then
        echo "valgrind: $name failed or memcheck found an error:"
        cat "$sandbox/output" "$sandbox/errors"
        exit 1
    fi
}

step "a delivery" "${tool[@]}" -title T -message "a message" -group clicked -execute "true"
step "a second delivery" "${tool[@]}" -message "another" -group removed
step "a listing" "${tool[@]}" -list ALL
step "wrenly-centre's listing" "$centre" list
identifier="$("${environment[@]}" "$centre" list | sed -n 's/^ *"id": \([0-9]*\),$/\1/p' | head -1)"
step "a click" "$centre" click "$identifier"
if [[ -x $session ]]; then
    # wrenly-centre started the static tool for that click, unchecked: the tool's part of a click
    # is checked here, as the launch for a click starts it.
    step "a delivery to click" "${tool[@]}" -message "clicked in the tool" -group clicked -execute "true"
    identifier="$("${environment[@]}" "$centre" list | sed -n 's/^ *"id": \([0-9]*\),$/\1/p' | tail -1)"
    step "the tool's click" WRENLY_ACTIVATED_NOTIFICATION="$identifier" "${tool[@]}"
fi
step "a removal" "${tool[@]}" -remove removed
# (Without a terminal, -remove also posts standard input as a message: here an empty one.)
if "${environment[@]}" "$centre" list | grep -q '"groupID": "\(clicked\|removed\)"'; then
    echo "valgrind: the click or the removal left its notification in the centre"
    exit 1
fi
echo "valgrind: a delivery, a listing, a click and a removal without a memory error or leak"
