#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while, as many side by side as there
# are cores, starting from the seed corpus in fuzz/corpus; fails when one finds an input that breaks it.
#   scripts/fuzz.sh [SECONDS_EACH] [BUILD_DIRECTORY]     (defaults: 30, build-fuzz)
# What a run learns stays in BUILD_DIRECTORY/fuzz-corpus (the checked-in seeds are only read);
# an input that broke a target is saved in BUILD_DIRECTORY/fuzz-findings, with the target's output.
set -euo pipefail
source_directory="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-30}"
build_directory="${2:-$source_directory/build-fuzz}"

CC=clang CXX=clang++ cmake -S "$source_directory" -B "$build_directory" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DWRENLY_TESTS=OFF -DWRENLY_WERROR=ON -DWRENLY_FUZZ=ON >/dev/null
cmake --build "$build_directory" --target fuzzers -j2

export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
mkdir -p "$build_directory/fuzz-findings"
# Each target runs on one core: as many run side by side as there are cores, each for its full time.
side_by_side=$(nproc)
fuzz_target() {
    local seeds=$1 target corpus log status=0
    target="$(basename "$seeds")"
    corpus="$build_directory/fuzz-corpus/$target"
    log="$build_directory/fuzz-findings/$target.log"
    mkdir -p "$corpus"
    # 60000 bytes: standard input's target writes an input into a pipe, which holds 64 KiB.
    "$build_directory/fuzz/${target}_fuzzer" -max_total_time="$seconds" -max_len=60000 -timeout=10 \
        -artifact_prefix="$build_directory/fuzz-findings/$target-" "$corpus" "$seeds" >"$log" 2>&1 || status=$?
    echo "$status" >"$build_directory/fuzz-findings/$target.status"
}
for seeds in "$source_directory"/fuzz/corpus/*/; do
    while (($(jobs -rp | wc -l) >= side_by_side)); do wait -n || true; done
    fuzz_target "$seeds" &
done
wait

failed=()
for seeds in "$source_directory"/fuzz/corpus/*/; do
    target="$(basename "$seeds")"
    log="$build_directory/fuzz-findings/$target.log"
    if [[ $(cat "$build_directory/fuzz-findings/$target.status") == 0 ]]; then
        echo "$target: no finding in $seconds s ($(grep -o 'Done [0-9]* runs' "$log" | tail -1 | cut -d' ' -f2) runs)"
    else
        echo "$target: FINDING (output and input in $build_directory/fuzz-findings):"
        grep -E -A30 'property violated|ERROR:|runtime error' "$log" | head -60 || true  # a target may fail without one
        failed+=("$target")
    fi
done
[[ ${#failed[@]} -eq 0 ]] || { echo "fuzzing found inputs that break: ${failed[*]}"; exit 1; }
