#!/usr/bin/env bash
# A 1 GiB object upload (PutObjectV2 from a file) against curl -T of the same
# file to the same streaming sink on loopback: wall time and peak resident
# memory of each, and the ratio of the times. Goal: within 10 % of curl and
# under 40 MB resident. Run by hand, never by CI.
#
#   bash bench/upload.sh                     # builds the benchmarks (make bench)
#   SIZE_MIB=256 ROUNDS=3 bash bench/upload.sh
set -euo pipefail
cd "$(dirname "$0")/.."

SIZE_MIB=${SIZE_MIB:-1024}
ROUNDS=${ROUNDS:-3}
if [[ -z "${UPLOAD_BENCH_BIN:-}" ]]; then
  make bench >/dev/null 2>&1 || make bench
fi
BIN=$(realpath "${UPLOAD_BENCH_BIN:-build/bench/bench/upload_bench}")

. bench/sink.sh

FILE="$WORK/upload.bin"
head -c $((SIZE_MIB * 1024 * 1024)) /dev/urandom > "$FILE"

start_sink "$BIN"

best_ours=""
best_curl=""
for round in $(seq "$ROUNDS"); do
  ours=$(/usr/bin/time -f "%e %M" "$BIN" put "$HOSTPORT" "$FILE" 2>&1 >/dev/null | tail -n1)
  theirs=$(/usr/bin/time -f "%e %M" curl -s -o /dev/null -T "$FILE" "http://$HOSTPORT/bench/upload.bin" 2>&1 | tail -n1)
  echo "round $round: obx ${ours% *} s ${ours#* } KiB | curl ${theirs% *} s ${theirs#* } KiB"
  if [[ -z "$best_ours" ]] || awk "BEGIN{exit !(${ours% *} < ${best_ours% *})}"; then best_ours=$ours; fi
  if [[ -z "$best_curl" ]] || awk "BEGIN{exit !(${theirs% *} < ${best_curl% *})}"; then best_curl=$theirs; fi
done
exec 3>&-
awk -v o="${best_ours% *}" -v c="${best_curl% *}" -v m="${best_ours#* }" \
  'BEGIN { printf "best: obx %.2f s, curl %.2f s, ratio %.2f (goal <= 1.10); obx peak %.1f MB (goal < 40)\n", o, c, o / c, m / 1024 }'
