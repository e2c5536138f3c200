#!/usr/bin/env bash
# Writes wrenly-notifier/hot_functions.txt: the functions that the static tool's short runs call,
# which the linker places side by side (see
# wrenly_link_static_pie in CMakeLists.txt). Run it on a build of the static tool after changing
# what those runs call, and rebuild; a list that is out of date costs only start-up time.
#   scripts/hot-functions.sh [BUILD]   (BUILD defaults to build; needs valgrind and python3)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
tool="$build/wrenly-notifier"
output="$root/wrenly-notifier/hot_functions.txt"
[[ -x "$tool" ]] || { echo "hot-functions: $tool is not built" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "hot-functions: valgrind is missing (scripts/install-dependencies.sh --tests)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 700 "$work"
mkdir -m 700 "$work/home" "$work/runtime"
# A private world: no bus, no desktop, a centre of its own; the runs that stay in the centre.
run_environment=(env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime"
                 XDG_STATE_HOME="$work/home/state" XDG_CONFIG_HOME="$work/home/config"
                 XDG_DATA_HOME="$work/home/data" WRENLY_PRESENTER=none WRENLY_CENTRE_DIR="$work/centre")
"${run_environment[@]}" "$tool" -message "creates the store" -group hot >/dev/null

# Deliveries enough to pass the WAL's threshold once (its checkpoint), into groups old and new.
runs=()
for delivery in $(seq 1 20); do
    runs+=("-message|delivery $delivery|-group|group $((delivery % 4))")
done
runs+=("-message|without a group" "-list|ALL" "-list|group 1" "-remove|group 2")
index=0
for arguments in "${runs[@]}"; do
    IFS='|' read -r -a argv <<<"$arguments"
    index=$((index + 1))
    "${run_environment[@]}" valgrind --tool=callgrind --demangle=no --callgrind-out-file="$work/run.$index" \
        "$tool" "${argv[@]}" >/dev/null 2>"$work/valgrind.$index"
done

python3 - "$work" "$index" "$output" <<'PYTHON'
import re
import sys

work, count, output = sys.argv[1], int(sys.argv[2]), sys.argv[3]
order, seen = [], set()
for index in range(1, count + 1):
    names = {}
    for line in open(f"{work}/run.{index}", encoding="utf-8", errors="replace"):
        # A name is given once, where its number first appears, as a function or as one called.
        match = re.match(r"^(c?fn)=\((\d+)\)(?: (.*))?$", line.rstrip("\n"))
        if not match:
            continue
        kind, number, name = match.groups()
        if name:
            names[number] = name
        if kind != "fn":
            continue
        name = names.get(number, "")
        # Callgrind marks recursion levels and cycles after the name; addresses have no symbol.
        name = name.split("'")[0].split(" <cycle")[0]
        if name and not name.startswith("0x") and name not in seen:
            seen.add(name)
            order.append(name)
with open(output, "w", encoding="utf-8") as list_file:
    # In byte order: placed side by side, their order matters little, and a new list then differs
    # from the one before by what the runs call differently.
    list_file.write("# The functions that the static wrenly-notifier's short runs call (an embedded delivery,\n"
                    "# a listing, a removal): written by scripts/hot-functions.sh.\n")
    list_file.write("\n".join(sorted(order)) + "\n")
print(f"hot-functions: {len(order)} functions in {output}")
PYTHON
