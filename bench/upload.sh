#!/usr/bin/env bash
# A 1 GiB object upload from a file against curl -T of the same file to the
# same streaming sink on loopback, by three roads: the client library's
# PutObjectFromFile ("put"), and the training-data upload service's Put by
# STS ("sts") and on the presigned road ("presigned"). Wall time and peak
# resident memory of each, and each road's ratio to curl's best time. Goal:
# within 10 % of curl and under 40 MB resident. Run by hand, never by CI.
#
#   bash bench/upload.sh                     # builds the benchmarks (make bench)
#   SIZE_MIB=256 ROUNDS=3 bash bench/upload.sh
#   ROADS="sts presigned" bash bench/upload.sh
set -euo pipefail
cd "$(dirname "$0")/.."

SIZE_MIB=${SIZE_MIB:-1024}
ROUNDS=${ROUNDS:-3}
ROADS=${ROADS:-put sts presigned}
if [[ -z "${UPLOAD_BENCH_BIN:-}" ]]; then
  make bench >/dev/null 2>&1 || make bench
fi
BIN=$(realpath "${UPLOAD_BENCH_BIN:-build/release/bench/upload_bench}")

. bench/sink.sh

FILE="$WORK/upload.bin"
head -c $((SIZE_MIB * 1024 * 1024)) /dev/urandom > "$FILE"

start_sink "$BIN"

# "seconds KiB" of one run of the command, its output discarded.
timed() { /usr/bin/time -f "%e %M" "$@" 2>&1 >/dev/null | tail -n1; }
# The smaller of two "seconds KiB" pairs by time ("" counts as none).
faster() {
  if [[ -z "$1" ]] || awk "BEGIN{exit !(${2% *} < ${1% *})}"; then echo "$2"; else echo "$1"; fi
}

declare -A best
best_curl=""
for round in $(seq "$ROUNDS"); do
  line="round $round:"
  for road in $ROADS; do
    got=$(timed "$BIN" "$road" "$HOSTPORT" "$FILE")
    best[$road]=$(faster "${best[$road]:-}" "$got")
    line+=" $road ${got% *} s ${got#* } KiB |"
  done
  theirs=$(timed curl -s -o /dev/null -T "$FILE" "http://$HOSTPORT/bench/upload.bin")
  best_curl=$(faster "$best_curl" "$theirs")
  echo "$line curl ${theirs% *} s ${theirs#* } KiB"
done
exec 3>&-
echo "best of $ROUNDS, $SIZE_MIB MiB: curl ${best_curl% *} s, peak $(awk -v m="${best_curl#* }" 'BEGIN{printf "%.1f", m/1024}') MB"
for road in $ROADS; do
  awk -v r="$road" -v o="${best[$road]% *}" -v c="${best_curl% *}" -v m="${best[$road]#* }" \
    'BEGIN { printf "  %-9s %.2f s, ratio %.2f (goal <= 1.10), peak %.1f MB (goal < 40)\n", r, o, o / c, m / 1024 }'
done
