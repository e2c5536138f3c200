#!/usr/bin/env bash
# Prints how long the tool takes for its common jobs, on a private centre.
#   scripts/benchmark.sh [BUILD_DIR]   (default: build)
set -euo pipefail
build=${1:-build}
tool="$build/wrenly-notifier"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WRENLY_CENTRE_DIR="$work/centre" WRENLY_PRESENTER=none
unset DBUS_SESSION_BUS_ADDRESS

milliseconds() { date +%s%3N; }
measure() {  # measure LABEL COUNT COMMAND...
    local label=$1 count=$2
    shift 2
    local start end
    start=$(milliseconds)
    "$@"
    end=$(milliseconds)
    printf '%-44s %8d ms  %8.2f ms each\n' "$label" $((end - start)) "$(echo "($end - $start) / $count" | bc -l)"
}

deliver_sequentially() { for i in $(seq 200); do "$tool" -message "message $i" -group "g$((i % 20))" </dev/null >/dev/null; done; }
deliver_concurrently() {
    for i in $(seq 50); do "$tool" -message "message $i" -group same </dev/null >/dev/null & done
    wait
}
fill() { sqlite3 "$WRENLY_CENTRE_DIR/centre.db" "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)
  INSERT INTO notifications (sender, group_id, title, message, user_info, delivered_at)
  SELECT 'org.wrenly.notifier', 'bulk' || (i % 100), 'Title', 'Message ' || i, json_object('groupID', 'bulk' || (i % 100)), 0 FROM n;"; }
list_all() { "$tool" -list ALL </dev/null >/dev/null; }
list_group() { for i in $(seq 100); do "$tool" -list bulk7 </dev/null >/dev/null; done; }

measure "200 deliveries, one after another" 200 deliver_sequentially
measure "50 deliveries into one group at once" 50 deliver_concurrently
fill
measure "list ALL of 10,000 notifications" 1 list_all
measure "list one group of 100 among 10,000, x100" 100 list_group
