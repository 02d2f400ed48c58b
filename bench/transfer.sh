#!/usr/bin/env bash
# Object transfers against their obvious peers on loopback, all against the
# streaming sink of the upload benchmark, wall time and peak resident memory
# of each and the ratio of the times (best of ROUNDS each), CRC-64 on:
#   get     a 1 GiB GetObjectV2 against curl -o /dev/null of the same URL
#   part    a 1 GiB UploadPartFromFile against curl -T of the same file
#   upload-file x1   UploadFile, one worker, against a plain PutObjectV2 of the
#                    same file (upload_bench put): within 10 %
#   upload-file x8   UploadFile, eight workers, against curl -T: at least 1.5x
#                    curl's throughput (time ratio <= 0.67)
#   download-file x1 DownloadFile, one worker, against curl -o of the same
#                    object to a file: within 10 %
#   download-file x8 DownloadFile, eight workers, against curl -o: at least 1.5x
#   upload-file checkpoint  UploadFile, one worker, checkpoint on against off:
#                    what the checkpoint writes cost in wall time (goal <= 5 %)
# The resumable transfers use PART_MIB parts with their checkpoint on. Then
# the checkpoint benchmarks: a 10,000-part record encoded (goal < 20 ms), and
# a write for each part of a 1 GiB upload in 5 MiB parts made one after
# another (what they would cost if each part waited for its write). Memory goals: 40 MB for get and part, 64 MB
# for the resumable transfers. Run by hand, never by CI.
#
#   bash bench/transfer.sh                    # builds the benchmarks (make bench)
#   SIZE_MIB=256 ROUNDS=3 PART_MIB=5 bash bench/transfer.sh
set -euo pipefail
cd "$(dirname "$0")/.."

SIZE_MIB=${SIZE_MIB:-1024}
ROUNDS=${ROUNDS:-3}
PART_MIB=${PART_MIB:-5}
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

# compare NAME PEER GOAL_RATIO GOAL_MB OURS_COMMAND... -- PEER_COMMAND...
# Files the commands write under $WORK/out are removed after each run.
compare() {
  local name=$1 peer=$2 goal=$3 goal_mb=$4
  shift 4
  local ours=() theirs=()
  while [[ $1 != -- ]]; do ours+=("$1"); shift; done
  shift
  theirs=("$@")
  local best_ours="" best_peer=""
  for round in $(seq "$ROUNDS"); do
    local o c
    o=$(/usr/bin/time -f "%e %M" "${ours[@]}" 2>&1 >/dev/null | tail -n1)
    rm -rf "$WORK/out" && mkdir -p "$WORK/out"
    c=$(/usr/bin/time -f "%e %M" "${theirs[@]}" 2>&1 >/dev/null | tail -n1)
    rm -rf "$WORK/out" && mkdir -p "$WORK/out"
    echo "$name round $round: obx ${o% *} s ${o#* } KiB | $peer ${c% *} s ${c#* } KiB"
    if [[ -z "$best_ours" ]] || awk "BEGIN{exit !(${o% *} < ${best_ours% *})}"; then best_ours=$o; fi
    if [[ -z "$best_peer" ]] || awk "BEGIN{exit !(${c% *} < ${best_peer% *})}"; then best_peer=$c; fi
  done
  awk -v n="$name" -v p="$peer" -v o="${best_ours% *}" -v c="${best_peer% *}" -v m="${best_ours#* }" \
    -v g="$goal" -v gm="$goal_mb" -v s="$SIZE_MIB" \
    'BEGIN { printf "%s best: obx %.2f s (%.0f MiB/s), %s %.2f s (%.0f MiB/s), ratio %.2f (goal <= %s); obx peak %.1f MB (goal < %s)\n",
             n, o, s / o, p, c, s / c, o / c, g, m / 1024, gm }'
  if [[ $name == "upload-file x1" ]]; then UPLOAD_X1_S=${best_ours% *}; fi
}
mkdir -p "$WORK/out"

compare get curl 1.10 40 "$BIN" get "$HOSTPORT" "$SIZE" -- curl -s -o /dev/null "$URL"
compare part curl 1.10 40 "$BIN" part "$HOSTPORT" "$FILE" -- \
  curl -s -o /dev/null -T "$FILE" "http://$HOSTPORT/bench/part.bin?partNumber=1&uploadId=bench-upload"
compare "upload-file x1" PutObjectV2 1.10 64 "$BIN" upload-file "$HOSTPORT" "$FILE" 1 "$PART_MIB" -- \
  "$SINK" put "$HOSTPORT" "$FILE"
compare "upload-file checkpoint" "no checkpoint" 1.05 64 "$BIN" upload-file "$HOSTPORT" "$FILE" 1 "$PART_MIB" -- \
  "$BIN" upload-file "$HOSTPORT" "$FILE" 1 "$PART_MIB" --no-checkpoint
compare "upload-file x8" curl 0.67 64 "$BIN" upload-file "$HOSTPORT" "$FILE" 8 "$PART_MIB" -- \
  curl -s -o /dev/null -T "$FILE" "http://$HOSTPORT/bench/upload.bin"
compare "download-file x1" curl 1.10 64 "$BIN" download-file "$HOSTPORT" "$SIZE" "$WORK/out/obx.bin" 1 "$PART_MIB" -- \
  curl -s -o "$WORK/out/curl.bin" "$URL"
compare "download-file x8" curl 0.67 64 "$BIN" download-file "$HOSTPORT" "$SIZE" "$WORK/out/obx.bin" 8 "$PART_MIB" -- \
  curl -s -o "$WORK/out/curl.bin" "$URL"
exec 3>&-

# The checkpoint benchmarks write where the transfers wrote.
BENCH_CHECKPOINT_DIR="$WORK" "$BIN" checkpoint --benchmark_out="$WORK/checkpoint.json" --benchmark_out_format=json
python3 - "$WORK/checkpoint.json" "$UPLOAD_X1_S" "$SIZE_MIB" <<'PY'
import json, sys
runs = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
encode = runs["BM_EncodeUploadRecord10000Parts"]["real_time"]
writes = runs["BM_CheckpointWritesOf1GiBUpload"]["real_time"] / 1000
upload_s, size_mib = float(sys.argv[2]), float(sys.argv[3])
print(f"checkpoint: a 10,000-part record encodes in {encode:.2f} ms (goal < 20)")
print(f"checkpoint: a write for each of the 205 parts of a 1 GiB upload in 5 MiB parts, one after another, takes "
      f"{writes:.3f} s ({1000 * writes / 205:.1f} ms each); the one-worker upload of {size_mib:.0f} MiB took "
      f"{upload_s:.2f} s with its checkpoint: the upload writes beside its parts, the parts recorded since the last "
      "write at most every 100 ms, so its own cost is the 'upload-file checkpoint' row")
PY
