#!/usr/bin/env bash
# Renders the manual pages with groff's every warning on, and lints them with mandoc when it is
# installed; ends with status 1 and what they said when either says anything.
#   scripts/lint-manual-pages.sh [PAGE...]   (default: man/*.1)
# Ends with status 77 when groff is missing (scripts/install-dependencies.sh --tests installs it).
set -euo pipefail
cd "$(dirname "$0")/.."
command -v groff >/dev/null || { echo "lint-manual-pages: groff is missing"; exit 77; }
(($# > 0)) || set -- man/*.1
status=0
for page in "$@"; do
    report=$(groff -man -ww -z "$page" 2>&1)
    # Style notes (lines over 80 bytes) are not findings: the sources wrap at 100 as the code does.
    if command -v mandoc >/dev/null; then report+=$(mandoc -T lint -W warning "$page" 2>&1 || true); fi
    if [[ -n $report ]]; then
        printf '%s:\n%s\n' "$page" "$report"
        status=1
    fi
done
exit $status
