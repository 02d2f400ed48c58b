#!/usr/bin/env bash
# A 1 GiB object read (GetObjectV2, CRC-64 checked) against curl -o /dev/null
# of the same URL, and a 1 GiB part upload (UploadPartFromFile) against
# curl -T of the same file, both with the streaming sink of the upload
# benchmark on loopback: wall time and peak resident memory of each, and the
# ratio of the times. Goal: within 10 % of curl and under 40 MB resident.
# Run by hand, never by CI.
#
#   bash bench/transfer.sh                    # builds the benchmarks (make bench)
#   SIZE_MIB=256 ROUNDS=3 bash bench/transfer.sh
set -euo pipefail
cd "$(dirname "$0")/.."

SIZE_MIB=${SIZE_MIB:-1024}
ROUNDS=${ROUNDS:-3}
if [[ -z "${UPLOAD_BENCH_BIN:-}" || -z "${TRANSFER_BENCH_BIN:-}" ]]; then
  make bench >/dev/null 2>&1 || make bench
fi
SINK=$(realpath "${UPLOAD_BENCH_BIN:-build/bench/bench/upload_bench}")
BIN=$(realpath "${TRANSFER_BENCH_BIN:-build/bench/bench/transfer_bench}")

. bench/sink.sh

SIZE=$((SIZE_MIB * 1024 * 1024))
FILE="$WORK/part.bin"
head -c "$SIZE" /dev/urandom > "$FILE"

start_sink "$SINK"
URL="http://$HOSTPORT/bench/$SIZE"
# The sink works out the generated object's CRC-64 on the first read.
curl -s -o /dev/null "$URL"

# compare NAME OURS_COMMAND... -- CURL_COMMAND...
compare() {
  local name=$1
  shift
  local ours=() theirs=()
  while [[ $1 != -- ]]; do ours+=("$1"); shift; done
  shift
  theirs=("$@")
  local best_ours="" best_curl=""
  for round in $(seq "$ROUNDS"); do
    local o c
    o=$(/usr/bin/time -f "%e %M" "${ours[@]}" 2>&1 >/dev/null | tail -n1)
    c=$(/usr/bin/time -f "%e %M" "${theirs[@]}" 2>&1 >/dev/null | tail -n1)
    echo "$name round $round: obx ${o% *} s ${o#* } KiB | curl ${c% *} s ${c#* } KiB"
    if [[ -z "$best_ours" ]] || awk "BEGIN{exit !(${o% *} < ${best_ours% *})}"; then best_ours=$o; fi
    if [[ -z "$best_curl" ]] || awk "BEGIN{exit !(${c% *} < ${best_curl% *})}"; then best_curl=$c; fi
  done
  awk -v n="$name" -v o="${best_ours% *}" -v c="${best_curl% *}" -v m="${best_ours#* }" \
    'BEGIN { printf "%s best: obx %.2f s, curl %.2f s, ratio %.2f (goal <= 1.10); obx peak %.1f MB (goal < 40)\n", n, o, c, o / c, m / 1024 }'
}

compare get "$BIN" get "$HOSTPORT" "$SIZE" -- curl -s -o /dev/null "$URL"
compare part "$BIN" part "$HOSTPORT" "$FILE" -- curl -s -o /dev/null -T "$FILE" "http://$HOSTPORT/bench/part.bin?partNumber=1&uploadId=bench-upload"
exec 3>&-
