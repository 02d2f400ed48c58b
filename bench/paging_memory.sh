#!/usr/bin/env bash
# Peak memory of every paging command against a peer that never stops
# paging (bench/endless_peer.py), once per way of not stopping: honest full
# pages, pages one row longer than asked, and the same page served again.
# Each run should end with its ceiling error or its rows, its peak resident
# memory under 100 MB. Then honest pages of fat rows (40 KB each): a listing
# printed whole ends at the byte budget ("paging held more than ..."), one
# whose output is the list itself streams its rows to the row ceiling; each
# under 150 MB. Then `docs search` against a documentation server
# whose one event never ends, also under `ulimit -v` of 1 GiB: exit 4 with
# the event-size message. Prints, per run: the command, the exit code,
# wall seconds, peak resident MB and the start of the error message.
# Run by hand, never by CI.
#
#   bash bench/paging_memory.sh              # builds what it runs (see bench/localplatform.sh)
#   ZARNCLI_BIN=build/release/zarncli LOCALPLATFORM_BIN=build/test/tests/zarn-localplatform bash bench/paging_memory.sh
#   MODES="honest" bash bench/paging_memory.sh   # the fat rows and the event stream run always
set -euo pipefail
cd "$(dirname "$0")/.."

MODES=${MODES:-"honest longer repeat"}
. bench/localplatform.sh

start_platform
# The detached refresh child writes only into the scope of the resolved
# configuration, which a refusal names ("profile/region/project").
scope=$("$BIN" models _refresh-cache --cache-profile "?" 2>&1 | sed -n 's|.*resolved configuration \\"\([^\\"]*\)\\".*|\1|p' | head -n 1 || true)
IFS=/ read -r CACHE_PROFILE CACHE_REGION CACHE_PROJECT <<<"$scope"
PEER_PID=""
stop_peer() {
  if [[ -n "$PEER_PID" ]]; then
    kill -TERM "$PEER_PID" 2>/dev/null || true
    wait "$PEER_PID" 2>/dev/null || true
    PEER_PID=""
  fi
}
trap 'stop_peer; cleanup' EXIT

start_peer() {
  rm -f "$WORK/peer.port"
  python3 bench/endless_peer.py "$1" "$WORK/peer.port" &
  PEER_PID=$!
  for _ in $(seq 1 100); do
    [[ -s "$WORK/peer.port" ]] && break
    sleep 0.1
  done
  PEER="http://127.0.0.1:$(cat "$WORK/peer.port")"
}

# measure LABEL CMD...: one run with the gateway pointed at the peer.
measure() {
  local label=$1 rc=0
  shift
  ZARN_OPENKEL_HOST=$PEER /usr/bin/time -f "%e %M" -o "$WORK/time" "$@" >"$WORK/out" 2>"$WORK/err" || rc=$?
  # The last line: a failed run's first line says so.
  read -r secs kb < <(tail -n 1 "$WORK/time") || true
  local msg
  msg=$(python3 -c '
import json, sys
text = open(sys.argv[1], encoding="utf-8", errors="replace").read()
try:
    print(json.loads(text[text.index("{"):])["error"]["message"][:90])
except Exception:
    print(text.strip().splitlines()[-1][:90] if text.strip() else "")' "$WORK/err")
  [[ -n "$msg" ]] || msg="$(head -c 60 "$WORK/out" | tr '\n' ' ')..."
  printf '%-8s %-44s exit %-3s %7ss %7.1f MB  %s\n' "$MODE" "$label" "$rc" "$secs" "$(awk -v k="$kb" 'BEGIN{print k/1024}')" "$msg"
}

for MODE in $MODES; do
  start_peer "$MODE"
  measure "train finetune list --page-all" "$BIN" train finetune list --page-all
  measure "infer endpoint list --page-all" "$BIN" infer endpoint list --page-all
  measure "infer endpoint list --page-all --page-size 3" "$BIN" infer endpoint list --page-all --page-size 3
  measure "models list --page-size 2" "$BIN" models list --page-size 2 --no-cache
  measure "models _refresh-cache (detached refresh)" "$BIN" models _refresh-cache --cache-profile "$CACHE_PROFILE" \
    --cache-region "$CACHE_REGION" --cache-project "$CACHE_PROJECT"
  measure "doctor model fm" "$BIN" doctor model fm
  measure "billing list" "$BIN" billing list --start 2026-01
  measure "billing list --output FILE" "$BIN" billing list --start 2026-01 --output "$WORK/bills.json"
  measure "billing list --output FILE (3 months)" "$BIN" billing list --start 2026-01 --end 2026-03 \
    --output "$WORK/bills.json"
  stop_peer
done

MODE=fat
ROW_BYTES=40000 start_peer honest
measure "infer endpoint list --page-all" "$BIN" infer endpoint list --page-all
measure "infer endpoint list --page-all --transform Items.#.Id" "$BIN" infer endpoint list --page-all \
  --transform Items.#.Id
measure "train finetune list --page-all" "$BIN" train finetune list --page-all
measure "models list --page-size 2" "$BIN" models list --page-size 2 --no-cache
stop_peer

MODE=sse
start_peer honest
measure "docs search (endless event)" "$BIN" docs search q --docs-mcp-url "$PEER/mcp"
measure "docs search (endless event, ulimit -v 1 GiB)" bash -c 'ulimit -v 1048576; exec "$@"' _ \
  "$BIN" docs search q --docs-mcp-url "$PEER/mcp"
stop_peer
