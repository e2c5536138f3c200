#!/usr/bin/env bash
# Builds the Debian package and tries it as a user of it would, on this machine: lints it and its
# manual pages, installs it with apt-get, posts, lists and clicks a notification with the
# installed programs, and removes it again, checking that its files went with it.
#   scripts/package-check.sh [BUILD_DIR]   (default: build-package)
# It installs and removes the package wrenly-notifier system-wide: run it as root (CI does) or
# where sudo may, and not where the package is installed for use.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-package}
as_root=()
[[ $(id -u) -eq 0 ]] || as_root=(sudo)

step() { printf '\n== %s\n' "$*"; }
fail() { echo "package-check: $*" >&2; exit 1; }

step "The package built with the README's commands"
# Run as the README has them (into BUILD_DIR when another is given), so that the package checked
# is the one that users build: Debian's hardening and the stripping come from the build itself.
command=$(grep -m1 -x '\./scripts/install-dependencies\.sh --package && cmake .*cpack -G DEB)' README.md) ||
    fail "the README has no command line that builds the package"
# Configured afresh: a cache from an earlier configuration would keep flags that the README's
# command does not give.
rm -f "$build"/wrenly-notifier_*.deb "$build"/CMakeCache.txt
output=$(mktemp)
bash -c "${command//build-package/$build}" 2>&1 | tee "$output"
# The build sets no -Werror of its own; it must still be warning-free.
! grep -q 'warning:' "$output" || fail "the package's build warns: $(grep 'warning:' "$output" | head -n 5)"
rm -f "$output"
package=$(realpath "$build"/wrenly-notifier_*.deb)

step "Manual pages render without a warning"
./scripts/lint-manual-pages.sh

step "lintian"
lintian --allow-root -I --pedantic --fail-on error,warning,info "$package"

step "Install"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "$package"
installed=$(dpkg-deb --fsys-tarfile "$package" | tar -t | sed -n 's|^\./|/|p' | grep -v '/$')
while IFS= read -r file; do
    [[ -e $file ]] || fail "$file is not installed"
done <<<"$installed"

step "Post, list and click with the installed programs"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WRENLY_CENTRE_DIR="$work/centre" WRENLY_PRESENTER=none
unset WRENLY_NOTIFIER DBUS_SESSION_BUS_ADDRESS
/usr/bin/wrenly-notifier -message "Installed from the package" -group package-check -execute "touch '$work/clicked'"
/usr/bin/wrenly-notifier -list package-check </dev/null | grep -q $'^package-check\tWrenly\t(null)\tInstalled from the package\t' ||
    fail "-list does not show the notification"
identifier=$(/usr/bin/wrenly-centre list --group package-check | sed -n 's/^    "id": \([0-9]*\),$/\1/p')
[[ -n $identifier ]] || fail "wrenly-centre list does not show the notification"
# The click starts the wrenly-notifier beside /usr/bin/wrenly-centre.
/usr/bin/wrenly-centre click "$identifier"
[[ -e $work/clicked ]] || fail "the click did not run the notification's command"
[[ $(/usr/bin/wrenly-centre list) == "[]" ]] || fail "the clicked notification is still in the centre"
/usr/bin/wrenly-centre --version
/usr/bin/wrenly-notifier -message "Completed" -group completed
offered=$(bash -c 'source /usr/share/bash-completion/completions/wrenly-notifier
    COMP_WORDS=(wrenly-notifier -list ""); COMP_CWORD=2; _wrenly_notifier; printf "%s\n" "${COMPREPLY[@]}"')
[[ $offered == $'ALL\ncompleted' ]] || fail "bash completes -list with: $offered"

step "Remove"
# Purged: the autostart entry in /etc is a configuration file, which a plain removal keeps.
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get purge -y wrenly-notifier
while IFS= read -r file; do
    [[ ! -e $file ]] || fail "$file is left after the removal"
done <<<"$installed"
echo "package-check: $(basename "$package") builds, installs, works and uninstalls"
