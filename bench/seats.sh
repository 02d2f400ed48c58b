#!/usr/bin/env bash
# `usage seats --product agent-plan-team --with-usage` over a team of 200
# sub-users, each holding a seat of its own, one --user-id each, against the
# local platform holding every answer 20 ms: the per-user listings run at
# most eight at a time, the usage pages one after another. Goal: wall time
# at most 1.2 x (ceil(users / 8) x delay + the other pages x delay), the
# pages counted from one traced run. Run by hand, never by CI.
#
#   bash bench/seats.sh                       # builds what it runs (see bench/localplatform.sh)
#   ZARNCLI_BIN=path/to/zarncli LOCALPLATFORM_BIN=path/to/zarn-localplatform RUNS=10 bash bench/seats.sh
#   USERS=500 DELAY_MS=50 bash bench/seats.sh
set -euo pipefail
cd "$(dirname "$0")/.."

USERS=${USERS:-200}
DELAY_MS=${DELAY_MS:-20}
RUNS=${RUNS:-5}
. bench/localplatform.sh

start_platform --team-users "$USERS" --delay-ms "$DELAY_MS"

# The members' user ids, as the identity service lists them, one --user-id
# each.
cmd=("$BIN" usage seats --product agent-plan-team --with-usage)
while read -r id; do
  cmd+=(--user-id "$id")
done < <("$BIN" api iam.list_users --params "{\"Limit\":$USERS,\"Query\":\"member-\"}" |
  python3 -c 'import json, sys; print("\n".join(str(u["Id"]) for u in json.load(sys.stdin)["Result"]["UserMetadata"]))')

# One untimed run: every user's seat comes back with its usage, and the
# requests are counted by action.
"${cmd[@]}" | python3 -c '
import json, sys
rows = json.load(sys.stdin)["items"]
want = int(sys.argv[1])
if len(rows) != want or any("afp_usage" not in r for r in rows):
    sys.exit(f"expected {want} seats with usage, got {len(rows)}")' "$USERS"
read -r per_user other < <(traced_requests "${cmd[@]}" | awk 'NR % 2 == 1 { if ($1 == "ListSeatInfos") u++; else o++ }
  END { print u + 0, o + 0 }')

one_request_cmd
time_turns "$RUNS" ONE_REQUEST cmd >"$WORK/turns"
read -r median best < <(cut -d' ' -f2 "$WORK/turns" | summarize)
read -r ref_median ref_best < <(cut -d' ' -f1 "$WORK/turns" | summarize)
read -r excess_median excess_best < <(summarize_excess <"$WORK/turns")
awk -v u="$per_user" -v o="$other" -v d="$DELAY_MS" -v m="$median" -v b="$best" -v n="$RUNS" \
  -v rm="$ref_median" -v rb="$ref_best" -v em="$excess_median" -v eb="$excess_best" 'BEGIN {
  floor = (int((u + 7) / 8) + o) * d
  printf "usage seats --with-usage: %d per-user listings, %d other requests, %d ms per answer\n", u, o, d
  printf "wall: median %d ms, best %d ms of %d runs; goal <= %.0f ms (1.2 x %d ms); median/goal %.2f\n",
    m, b, n, 1.2 * floor, floor, m / (1.2 * floor)
  printf "one-request command in turns with it (start-up + 1 answer): median %d ms, best %d ms\n", rm, rb
  printf "seats minus it, per turn: median %d ms, best %d ms; against the %d ms of answers beyond the first: %.2f\n",
    em, eb, floor - d, em / (floor - d)
}'
load_note
