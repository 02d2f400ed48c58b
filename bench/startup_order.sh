#!/usr/bin/env bash
# Writes cmake/startup/order.txt, the symbols that ld.lld places side by side
# at the front of their sections in the release binary (see
# cmake/static_deps.cmake): the functions (callgrind) and the data objects
# (lackey's trace of loads and stores) that `--version`, `config list` and a
# signed control-plane call touch, in that order, so that the shortest run
# touches the fewest 64 KB windows of the image; and cmake/startup/strings.ld,
# which gathers the string literals those runs read (bench/startup_strings.py).
# Run by hand after changes to start-up, on any release build of zarncli
# (names, not addresses, are kept):
#
#   bash bench/startup_order.sh build/release/zarncli
#
# Where the listed functions land moves with their order in the list, and a
# name that a library defines too drags that library's whole object along, so
# a fresh list can fault more than the one it replaces: compare the page
# faults of `--version` and `config list` (perf stat -e page-faults, a few
# hundred runs) with the old list and the new before keeping it.
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=$(realpath "${1:-build/release/zarncli}")
OUT=${OUT:-cmake/startup/order.txt}
STRINGS_OUT=${STRINGS_OUT:-cmake/startup/strings.ld}
source bench/loopback.sh
start_server
home=$work/home-signed
mkdir -p "$work/home" "$home/.zarncli"
printf 'HALVEX_STS_ACCESS_KEY="AKLTorder"\nHALVEX_STS_SECRET_KEY="SKordersecret"\n' >"$home/.zarncli/.env"
printf 'HALVEX_STS_SESSION_TOKEN="STSorder"\nHALVEX_STS_EXPIRES_AT_MS="%s"\n' \
  $((($(date +%s) + 86400) * 1000)) >>"$home/.zarncli/.env"
chmod 600 "$home/.zarncli/.env"

# run NAME ENV... -- ARGS...: callgrind's functions and lackey's data
# addresses of one run, in an environment of nothing but ENV.
run() {
  local name=$1
  shift
  local env=()
  while [[ $1 != -- ]]; do env+=("$1"); shift; done
  shift
  find "$work/home" -mindepth 1 -delete
  env -i PATH=/usr/bin:/bin "${env[@]}" valgrind --tool=callgrind --demangle=no --dump-instr=no \
    --compress-strings=no --callgrind-out-file="$work/$name.cg" "$BIN" "$@" >/dev/null 2>&1
  find "$work/home" -mindepth 1 -delete
  # Under lackey a call is slow enough to miss its deadline: what it touched
  # up to then is still what the list wants, so its failure does not count.
  { env -i PATH=/usr/bin:/bin "${env[@]}" valgrind --tool=lackey --trace-mem=yes --log-fd=9 "$BIN" "$@" \
      9>&1 >/dev/null 2>/dev/null || true; } |
    awk '$1 ~ /^[LSM]$/ { split($2, a, ","); if (!(a[1] in s)) { s[a[1]] = 1; print a[1] } }' >"$work/$name.mem"
}
run version HOME="$work/home" CI=true -- --version
run config HOME="$work/home" CI=true -- config list
run signed HOME="$home" CI=true ZARN_OPENKEL_HOST="http://127.0.0.1:$PORT" -- \
  api mediaasset.get_asset_quota --params '{}'
nm -S --defined-only "$BIN" >"$work/nm"

python3 - "$BIN" "$work" >"$OUT" <<'PY'
import bisect, os, sys
binary, work = sys.argv[1], sys.argv[2]
data = []
for line in open(os.path.join(work, "nm")):
    p = line.split()
    # Data objects only, the unique ones ("u": guard variables of inline
    # functions' statics, the locale facets' ids) among them; copies of a
    # shared library's variables (name@VERSION) are placed by the linker, not
    # by the list.
    if len(p) == 4 and p[2] in "bBdDrRuvV" and "@" not in p[3]:
        data.append((int(p[0], 16), int(p[1], 16), p[3]))
data.sort()
starts = [d[0] for d in data]
seen, out = set(), []
def add(name):
    if name not in seen:
        seen.add(name)
        out.append(name)
# What runs before main and callgrind does not name: the entry point and the
# C runtime's start-up helpers beside it, which every run touches.
for name in ("_start", "frame_dummy"):
    add(name)
for run in ("version", "config", "signed"):
    ob = None
    for line in open(os.path.join(work, run + ".cg"), errors="replace"):
        if line.startswith("ob="):
            ob = line[3:].strip()
        elif line.startswith("fn=") and ob == binary and not line.startswith("fn=0x"):
            # callgrind names a recursive call's deeper levels "name'2" and
            # what runs before main "(below main)": neither is a symbol.
            name = line[3:].strip().split("'")[0]
            if not name.startswith("("):
                add(name)
    for line in open(os.path.join(work, run + ".mem")):
        x = int(line, 16)
        i = bisect.bisect_right(starts, x) - 1
        if i >= 0 and data[i][0] <= x < data[i][0] + max(data[i][1], 1):
            add(data[i][2])
print("\n".join(out))
PY
echo "$OUT: $(wc -l <"$OUT") symbols" >&2

# The string literals those runs read, gathered by a linker script of their
# own (see the script's comment).
python3 bench/startup_strings.py "$BIN" "$OUT" "$work"/{version,config,signed}.mem >"$STRINGS_OUT"
echo "$STRINGS_OUT: $(grep -c '^ ' "$STRINGS_OUT") lines" >&2
