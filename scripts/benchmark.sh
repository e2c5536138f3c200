#!/usr/bin/env bash
# Measures the tool's common jobs on a private centre: how long deliveries and listings take,
# that a delivery makes no fsync, and time and peak memory of listing and removing a centre of
# 100,000 notifications next to sqlite3 doing the same job.
#   scripts/benchmark.sh [BUILD_DIR] [--smoke]   (default: build)
# --smoke runs every step once on small counts, to check the script and the fsync count: it
# ends with status 1 when a delivery makes an fsync. Needs sqlite3, hyperfine and strace
# (scripts/install-dependencies.sh --tests); ends with status 77 when one is missing.
set -euo pipefail
build=${1:-build}
smoke=false
[[ "${2:-}" == "--smoke" ]] && smoke=true
tool="$build/wrenly-notifier"
centre="$build/wrenly-centre"
for program in sqlite3 hyperfine strace bc; do
    command -v "$program" >/dev/null || { echo "benchmark: $program is missing (scripts/install-dependencies.sh --tests)"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WRENLY_CENTRE_DIR="$work/centre" WRENLY_PRESENTER=none
unset DBUS_SESSION_BUS_ADDRESS
store="$WRENLY_CENTRE_DIR/centre.db"

if $smoke; then deliveries=10 concurrent=5 filled=1000 runs=1; else deliveries=200 concurrent=50 filled=100000 runs=5; fi

milliseconds() { date +%s%3N; }
measure() {  # measure LABEL COUNT COMMAND...
    local label=$1 count=$2
    shift 2
    local start end
    start=$(milliseconds)
    "$@"
    end=$(milliseconds)
    printf '%-52s %8d ms  %8.2f ms each\n' "$label" $((end - start)) "$(echo "($end - $start) / $count" | bc -l)"
}

deliver_sequentially() { for i in $(seq "$deliveries"); do "$tool" -message "message $i" -group "g$((i % 20))" </dev/null >/dev/null; done; }
deliver_concurrently() {
    for i in $(seq "$concurrent"); do "$tool" -message "message $i" -group same </dev/null >/dev/null & done
    wait
}
fill() {  # fill COUNT: adds COUNT notifications of the tool, in 100 groups
    sqlite3 "$store" "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $1)
  INSERT INTO notifications (sender, group_id, title, message, user_info, delivered_at)
  SELECT 'org.wrenly.notifier', 'bulk' || (i % 100), 'Title', 'Message ' || i,
         json_object('groupID', 'bulk' || (i % 100), 'command', 'echo ' || i), 1797440964000000 + i FROM n;"
}
list_all() { "$tool" -list ALL </dev/null >/dev/null; }
list_group() { for i in $(seq 100); do "$tool" -list bulk7 </dev/null >/dev/null; done; }

# The number of fsync and fdatasync calls of ten deliveries into a store that exists, in a
# centre of their own. The first delivery creates the store and its WAL, which then stays; only
# the delivery that takes the WAL past SQLite's checkpoint threshold (1000 pages, some hundred
# deliveries) syncs.
fsync_calls() {
    WRENLY_CENTRE_DIR="$work/fsync-centre" "$tool" -message "creates the store" </dev/null >/dev/null
    WRENLY_CENTRE_DIR="$work/fsync-centre" strace -f -c -e trace=fdatasync,fsync -o "$work/strace" \
        bash -c 'for i in $(seq 10); do "$0" -message "counted $i" -group counted </dev/null >/dev/null; done' "$tool"
    awk '$NF == "fsync" || $NF == "fdatasync" { calls += $4 } END { print calls + 0 }' "$work/strace"
}

peak_kib() {  # peak_kib COMMAND...: the command's peak resident memory, in KiB
    /usr/bin/time -f %M -o "$work/peak" "$@" </dev/null >/dev/null
    cat "$work/peak"
}

# compare LABEL PREPARE OURS THEIRS: mean times of both and their ratio, and peak memory.
compare() {
    local label=$1 prepare=$2 ours=$3 theirs=$4
    hyperfine --style none --warmup "$((runs > 1 ? 1 : 0))" --runs "$runs" --prepare "$prepare" \
        --export-json "$work/times.json" "$ours" "$theirs" >/dev/null
    local ours_mean theirs_mean
    # The results' means, in the order of the commands, in seconds.
    ours_mean=$(grep -o '"mean": *[0-9.e+-]*' "$work/times.json" | sed -n '1s/.*: *//p')
    theirs_mean=$(grep -o '"mean": *[0-9.e+-]*' "$work/times.json" | sed -n '2s/.*: *//p')
    bash -c "$prepare"
    local ours_peak theirs_peak
    ours_peak=$(peak_kib bash -c "$ours")
    bash -c "$prepare"
    theirs_peak=$(peak_kib bash -c "$theirs")
    printf '%-52s %8.1f ms (sqlite3 %.1f ms, %.2fx)  peak %6d KiB (sqlite3 %d KiB)\n' "$label" \
        "$(echo "$ours_mean * 1000" | bc -l)" "$(echo "$theirs_mean * 1000" | bc -l)" \
        "$(echo "$ours_mean / $theirs_mean" | bc -l)" "$ours_peak" "$theirs_peak"
}

measure "$deliveries deliveries, one after another" "$deliveries" deliver_sequentially
measure "$concurrent deliveries into one group at once" "$concurrent" deliver_concurrently

fsyncs=$(fsync_calls)
printf '%-52s %8d\n' "fsync and fdatasync calls of 10 deliveries" "$fsyncs"

fill "$filled"
measure "list ALL of $filled notifications" 1 list_all
measure "list one group among $filled, x100" 100 list_group

# The centre of $filled notifications, kept aside so that every removal starts from it.
sqlite3 "$store" "PRAGMA wal_checkpoint(TRUNCATE)" >/dev/null
cp "$store" "$work/filled.db"
restore="rm -f '$store-wal' '$store-shm' && cp '$work/filled.db' '$store'"
compare "wrenly-centre list of $filled" "$restore" "'$centre' list >/dev/null" \
    "sqlite3 -json '$store' 'SELECT * FROM notifications ORDER BY id' >/dev/null"
compare "-remove ALL of $filled" "$restore" "'$tool' -remove ALL </dev/null >/dev/null" \
    "sqlite3 '$store' \"DELETE FROM notifications WHERE sender = 'org.wrenly.notifier' RETURNING id, delivered_at\" >/dev/null"

if [[ $fsyncs -ne 0 ]]; then
    echo "benchmark: 10 deliveries made $fsyncs fsync calls; they should make none"
    exit 1
fi
