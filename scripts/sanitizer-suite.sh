#!/usr/bin/env bash
# The whole test suite, desktop tests included, once more in a build with AddressSanitizer and
# UndefinedBehaviorSanitizer. The harness passes the options below on to every program the tests
# start, so that a finding in the tool, in wrenly-centre or in the agent ends that process and
# fails its test.
#   scripts/sanitizer-suite.sh [BUILD_DIRECTORY]     (default: build-sanitize)
set -euo pipefail
source_directory="$(cd "$(dirname "$0")/.." && pwd)"
build_directory="${1:-$source_directory/build-sanitize}"

cmake -S "$source_directory" -B "$build_directory" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWRENLY_TESTS=ON \
    -DWRENLY_WERROR=ON -DWRENLY_SANITIZE=ON
cmake --build "$build_directory" -j2

# A finding ends the process with 86, a status that none of the programs uses, so that a test that
# expects a failure cannot mistake one for it.
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:exitcode=86
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=86
ctest --test-dir "$build_directory" --output-on-failure -j2
