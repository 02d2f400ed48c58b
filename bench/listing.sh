#!/usr/bin/env bash
# ListObjectsType2 of KEYS keys (100,000 by default) from the local
# platform's object storage, whose bucket "generated" lists made-up keys at
# no memory cost: wall time, peak resident memory (goal: under 64 MB) and
# the keys returned, best of ROUNDS; then the decoding benchmark of recorded
# pages (goal: at least 50 MB/s of JSON). Run by hand, never by CI.
#
#   bash bench/listing.sh                  # builds the benchmarks (make bench)
#   KEYS=100000 ROUNDS=3 LOCALPLATFORM_BIN=build/test/tests/zarn-localplatform bash bench/listing.sh
set -euo pipefail
cd "$(dirname "$0")/.."

KEYS=${KEYS:-100000}
ROUNDS=${ROUNDS:-3}
if [[ -z "${LISTING_BENCH_BIN:-}" ]]; then
  make bench >/dev/null 2>&1 || make bench
fi
BIN=$(realpath "${LISTING_BENCH_BIN:-build/release/bench/listing_bench}")
NEEDS_TOOL=0
. bench/localplatform.sh

start_platform --generated-keys "$KEYS"
best=""
for round in $(seq "$ROUNDS"); do
  r=$(/usr/bin/time -f "%e %M" "$BIN" list "$OBX_HOSTPORT" generated "$KEYS" 2>&1 | tr '\n' ' ')
  echo "round $round: $r"
  m=$(awk '{print $NF}' <<<"$r")
  if [[ -z "$best" ]] || (( m < best )); then best=$m; fi
done
awk -v m="$best" -v k="$KEYS" 'BEGIN { printf "ListObjectsType2 of %d keys: peak %.1f MB (goal < 64)\n", k, m / 1024 }'
"$BIN" --benchmark_filter=BM_DecodeListingPage
