#!/usr/bin/env bash
# `train finetune trajectory list j1 --all --output f` over PAGES pages of
# 1,000 entries (100 by default) from the local platform's log service,
# signed as the tool always signs, against curl fetching the same pages in
# one run from the platform's unsigned bench route: wall time of each, the
# ratio (goal: at most 1.5x curl), and the tool's peak resident memory
# against the file it writes (goal: under 4x). Best of ROUNDS. Run by hand,
# never by CI.
#
#   ZARNCLI_BIN=build/release/zarncli bash bench/trajectory.sh
#   PAGES=100 ROUNDS=3 LOCALPLATFORM_BIN=build/demo/tests/zarn-localplatform bash bench/trajectory.sh
set -euo pipefail
cd "$(dirname "$0")/.."

PAGES=${PAGES:-100}
ROUNDS=${ROUNDS:-3}
. bench/localplatform.sh
ZARNCLI=$BIN

start_platform --rollouts $((PAGES * 1000)) --unsigned-log-search

# The pages as the tool asks for them, one request each, in one curl run.
now_ms=$(($(date +%s) * 1000))
for ((p = 0; p < PAGES; p++)); do
  context=""
  if ((p > 0)); then context=$((p * 1000)); fi
  printf 'url = "%s/bench/SearchLogs"\n' "$ZARNCLI_LOG_URL"
  printf 'header = "Content-Type: application/json"\n'
  printf 'data = "{\\"TopicId\\":\\"topic-trajectory-j1\\",\\"Query\\":\\"*\\",\\"StartTime\\":%d,\\"EndTime\\":%d,\\"Limit\\":1000,\\"Sort\\":\\"desc\\",\\"Context\\":\\"%s\\",\\"HighLight\\":false}"\n' \
    $((now_ms - 86400000)) "$now_ms" "$context"
  if ((p + 1 < PAGES)); then printf 'next\n'; fi
done >"$WORK/pages.curl"

best_ours="" best_curl=""
cd "$WORK"
for round in $(seq "$ROUNDS"); do
  rm -f t.json pages.json
  o=$(/usr/bin/time -f "%e %M" "$ZARNCLI" train finetune trajectory list j1 --all --output t.json 2>&1 >ours.out | tail -n1)
  c=$(/usr/bin/time -f "%e %M" curl -s -K pages.curl 2>&1 >pages.json | tail -n1)
  count=$(python3 -c 'import json,sys; print(json.load(open("ours.out"))["count"])')
  file_kib=$(($(stat -c %s t.json) / 1024))
  echo "round $round: zarncli ${o% *} s ${o#* } KiB ($count entries, file $file_kib KiB) | curl ${c% *} s ${c#* } KiB ($(($(stat -c %s pages.json) / 1024)) KiB)"
  if [[ -z "$best_ours" ]] || awk "BEGIN{exit !(${o% *} < ${best_ours% *})}"; then best_ours=$o; fi
  if [[ -z "$best_curl" ]] || awk "BEGIN{exit !(${c% *} < ${best_curl% *})}"; then best_curl=$c; fi
done
awk -v o="${best_ours% *}" -v c="${best_curl% *}" -v m="${best_ours#* }" -v f="$file_kib" \
  'BEGIN { printf "best: zarncli %.2f s, curl %.2f s, ratio %.2f (goal <= 1.5); zarncli peak %.1f MB, %.2fx the %.1f MB file (goal < 4)\n",
           o, c, o / c, m / 1024, m / f, f / 1024 }'
