#!/usr/bin/env bash
# Measures the built programs against notify-send and sqlite3 on a private desktop, and prints
# each figure beside its goal, as a table and as JSON.
#   scripts/benchmark.sh [BUILD] [--quick] [--json FILE]   (BUILD defaults to build)
# --quick: a few runs on 1,000 stored notifications, to check that the benchmark works.
exec python3 "$(dirname "$0")/benchmark.py" "$@"
