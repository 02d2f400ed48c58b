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
# The resumable transfers use PART_MIB parts with their checkpoint on, by
# default 20 MiB, the part size they take when given none; the checkpoint
# row uses CHECKPOINT_PART_MIB parts (5 MiB, the smallest part size and so
# the most writes). Then the checkpoint benchmarks: a 10,000-part record
# encoded (goal < 20 ms), and a write for each part of a 1 GiB upload in
# 5 MiB parts made one after another (what they would cost if each part
# waited for its write). Memory goals: 40 MB for get and part, 64 MB for
# the resumable transfers. Run by hand, never by CI.
#
# Fairness: the two sides of a line take turns going first, round by round,
# and before every timed run the files of the last one are removed and the
# dirty pages flushed (sync, outside the timing), so neither side starts
# while the kernel is still writing back the other's 1 GiB. A download ends,
# for both sides, when the file is complete in the page cache (no fsync).
# Each line also shows the CPU time (user + system) of each side's best run
# and the load average around it: on loopback both sides and the sink share
# the cores, so on a machine busy with other work the wall times of every
# line swing together by several times while the CPU times hold; a wall
# ratio counts only from a run whose load stays below the core count.
#
#   bash bench/transfer.sh                    # builds the benchmarks (make bench)
#   SIZE_MIB=256 ROUNDS=3 PART_MIB=5 bash bench/transfer.sh   # every transfer in 5 MiB parts
#
# With AB_TRANSFER_BENCH_BIN (another build's transfer_bench, say main's),
# only the one-worker upload runs (checkpoint on, as in its row above):
# this build's, the other's and the plain put, in turns whose order rotates
# round by round, AB_ROUNDS rounds (10).
# Each run prints its wall time, CPU time, voluntary context switches and
# the load; the end shows the medians and each upload's median wall over
# the put's. On a shared machine this is the fair way to tell two builds
# apart: both meet the same load, and medians shrug off the outliers.
#   AB_TRANSFER_BENCH_BIN=/path/to/main/transfer_bench bash bench/transfer.sh
set -euo pipefail
cd "$(dirname "$0")/.."

SIZE_MIB=${SIZE_MIB:-1024}
ROUNDS=${ROUNDS:-3}
PART_MIB=${PART_MIB:-20}
CHECKPOINT_PART_MIB=${CHECKPOINT_PART_MIB:-5}
if [[ -z "${UPLOAD_BENCH_BIN:-}" || -z "${TRANSFER_BENCH_BIN:-}" ]]; then
  make bench >/dev/null 2>&1 || make bench
fi
SINK=$(realpath "${UPLOAD_BENCH_BIN:-build/release/bench/upload_bench}")
BIN=$(realpath "${TRANSFER_BENCH_BIN:-build/release/bench/transfer_bench}")

. bench/sink.sh

SIZE=$((SIZE_MIB * 1024 * 1024))
FILE="$WORK/part.bin"
head -c "$SIZE" /dev/urandom > "$FILE"

start_sink "$SINK"
URL="http://$HOSTPORT/bench/$SIZE"
# The sink works out the generated object's CRC-64 on the first read.
curl -s -o /dev/null "$URL"

# compare NAME PEER GOAL_RATIO GOAL_MB OURS_COMMAND... -- PEER_COMMAND...
# Files the commands write under $WORK/out are removed before each run.
CORES=$(nproc)
# One timed run: "wall_s peak_kib cpu_s".
timed() {
  rm -rf "$WORK/out" && mkdir -p "$WORK/out"
  sync
  /usr/bin/time -f "%e %M %U %S" "$@" 2>&1 >/dev/null | tail -n1 | awk '{ printf "%s %s %.2f\n", $1, $2, $3 + $4 }'
}
load() { cut -d' ' -f1 /proc/loadavg; }

# One timed run of an A/B turn: "wall_s cpu_s voluntary_switches", the wall
# time as the program measured its transfer (to the millisecond, without
# its start).
ab_timed() {
  sync
  /usr/bin/time -o "$WORK/ab.time" -f "%U %S %w" "$@" >"$WORK/ab.out"
  local wall
  wall=$(sed -n 's/^wall_s=\([0-9.]*\).*/\1/p' "$WORK/ab.out")
  awk -v w="$wall" '{ printf "%s %.2f %s\n", w, $1 + $2, $3 }' "$WORK/ab.time"
}
if [[ -n "${AB_TRANSFER_BENCH_BIN:-}" ]]; then
  OTHER=$(realpath "$AB_TRANSFER_BENCH_BIN")
  sides=(this other put)
  declare -A cmd=(
    [this]="$BIN upload-file $HOSTPORT $FILE 1 $PART_MIB"
    [other]="$OTHER upload-file $HOSTPORT $FILE 1 $PART_MIB"
    [put]="$SINK put $HOSTPORT $FILE"
  )
  for round in $(seq "${AB_ROUNDS:-10}"); do
    for i in 0 1 2; do
      side=${sides[$(((round + i) % 3))]}
      read -r -a argv <<<"${cmd[$side]}"
      line="$side $(ab_timed "${argv[@]}") $(load)"
      echo "round $round: $line"
      echo "$line" >>"$WORK/ab.txt"
    done
  done
  python3 - "$WORK/ab.txt" "$CORES" <<'PY'
import statistics, sys
runs = {}
for line in open(sys.argv[1]):
    side, wall, cpu, vol, load = line.split()
    runs.setdefault(side, []).append((float(wall), float(cpu), int(vol), float(load)))
med = {side: [statistics.median(col) for col in zip(*rows)] for side, rows in runs.items()}
loads = [r[3] for rows in runs.values() for r in rows]
for side in ("this", "other", "put"):
    wall, cpu, vol, _ = med[side]
    ratio = f", {wall / med['put'][0]:.3f} of the put" if side != "put" else ""
    print(f"upload-file x1 A/B {side}: median {wall:.3f} s wall{ratio}, {cpu:.2f} s CPU, {vol:.0f} voluntary switches")
print(f"upload-file x1 A/B: {len(runs['put'])} rounds, load {min(loads)} to {max(loads)} on {sys.argv[2]} cores")
PY
  exit 0
fi
compare() {
  local name=$1 peer=$2 goal=$3 goal_mb=$4
  shift 4
  local ours=() theirs=()
  while [[ $1 != -- ]]; do ours+=("$1"); shift; done
  shift
  theirs=("$@")
  local best_ours="" best_peer="" cpu_ours="" cpu_peer="" load_from load_to
  load_from=$(load)
  for round in $(seq "$ROUNDS"); do
    local o c
    if ((round % 2)); then
      o=$(timed "${ours[@]}")
      c=$(timed "${theirs[@]}")
    else
      c=$(timed "${theirs[@]}")
      o=$(timed "${ours[@]}")
    fi
    read -r o_s o_kib o_cpu <<<"$o"
    read -r c_s c_kib c_cpu <<<"$c"
    echo "$name round $round: obx $o_s s ${o_kib} KiB ${o_cpu} s CPU | $peer $c_s s ${c_kib} KiB ${c_cpu} s CPU"
    if [[ -z "$best_ours" ]] || awk "BEGIN{exit !($o_s < ${best_ours%% *})}"; then best_ours=$o; fi
    if [[ -z "$best_peer" ]] || awk "BEGIN{exit !($c_s < ${best_peer%% *})}"; then best_peer=$c; fi
    if [[ -z "$cpu_ours" ]] || awk "BEGIN{exit !($o_cpu < $cpu_ours)}"; then cpu_ours=$o_cpu; fi
    if [[ -z "$cpu_peer" ]] || awk "BEGIN{exit !($c_cpu < $cpu_peer)}"; then cpu_peer=$c_cpu; fi
  done
  load_to=$(load)
  read -r o_s o_kib _ <<<"$best_ours"
  read -r c_s _ _ <<<"$best_peer"
  awk -v n="$name" -v p="$peer" -v o="$o_s" -v c="$c_s" -v m="$o_kib" -v g="$goal" -v gm="$goal_mb" -v s="$SIZE_MIB" \
    -v oc="$cpu_ours" -v cc="$cpu_peer" -v l1="$load_from" -v l2="$load_to" -v cores="$CORES" \
    'BEGIN { printf "%s best: obx %.2f s (%.0f MiB/s), %s %.2f s (%.0f MiB/s), ratio %.2f (goal <= %s); obx peak %.1f MB (goal < %s); CPU obx %.2f s, %s %.2f s; load %s to %s on %d cores%s\n",
             n, o, s / o, p, c, s / c, o / c, g, m / 1024, gm, oc, p, cc, l1, l2, cores,
             (l1 >= cores || l2 >= cores) ? " (loaded: the wall ratio does not count)" : "" }'
  if [[ $name == "upload-file checkpoint" ]]; then UPLOAD_CHECKPOINT_S=$o_s; fi
}
mkdir -p "$WORK/out"

compare get curl 1.10 40 "$BIN" get "$HOSTPORT" "$SIZE" -- curl -s -o /dev/null "$URL"
compare part curl 1.10 40 "$BIN" part "$HOSTPORT" "$FILE" -- \
  curl -s -o /dev/null -T "$FILE" "http://$HOSTPORT/bench/part.bin?partNumber=1&uploadId=bench-upload"
compare "upload-file x1" PutObjectV2 1.10 64 "$BIN" upload-file "$HOSTPORT" "$FILE" 1 "$PART_MIB" -- \
  "$SINK" put "$HOSTPORT" "$FILE"
compare "upload-file checkpoint" "no checkpoint" 1.05 64 "$BIN" upload-file "$HOSTPORT" "$FILE" 1 "$CHECKPOINT_PART_MIB" -- \
  "$BIN" upload-file "$HOSTPORT" "$FILE" 1 "$CHECKPOINT_PART_MIB" --no-checkpoint
compare "upload-file x8" curl 0.67 64 "$BIN" upload-file "$HOSTPORT" "$FILE" 8 "$PART_MIB" -- \
  curl -s -o /dev/null -T "$FILE" "http://$HOSTPORT/bench/upload.bin"
compare "download-file x1" curl 1.10 64 "$BIN" download-file "$HOSTPORT" "$SIZE" "$WORK/out/obx.bin" 1 "$PART_MIB" -- \
  curl -s -o "$WORK/out/curl.bin" "$URL"
compare "download-file x8" curl 0.67 64 "$BIN" download-file "$HOSTPORT" "$SIZE" "$WORK/out/obx.bin" 8 "$PART_MIB" -- \
  curl -s -o "$WORK/out/curl.bin" "$URL"
exec 3>&-

# The checkpoint benchmarks write where the transfers wrote.
BENCH_CHECKPOINT_DIR="$WORK" "$BIN" checkpoint --benchmark_out="$WORK/checkpoint.json" --benchmark_out_format=json
python3 - "$WORK/checkpoint.json" "$UPLOAD_CHECKPOINT_S" "$SIZE_MIB" "$CHECKPOINT_PART_MIB" <<'PY'
import json, sys
runs = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
encode = runs["BM_EncodeUploadRecord10000Parts"]["real_time"]
writes = runs["BM_CheckpointWritesOf1GiBUpload"]["real_time"] / 1000
upload_s, size_mib, part_mib = float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
print(f"checkpoint: a 10,000-part record encodes in {encode:.2f} ms (goal < 20)")
print(f"checkpoint: a write for each of the 205 parts of a 1 GiB upload in 5 MiB parts, one after another, takes "
      f"{writes:.3f} s ({1000 * writes / 205:.1f} ms each); the one-worker upload of {size_mib:.0f} MiB in {part_mib:.0f} MiB parts took "
      f"{upload_s:.2f} s with its checkpoint: the upload writes beside its parts, the parts recorded since the last "
      "write at most every 100 ms, so its own cost is the 'upload-file checkpoint' row")
PY
