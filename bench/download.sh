#!/usr/bin/env bash
# A generated asset of SIZE_MIB (1 GiB by default) saved by `zarncli +gen
# --save-to` against `curl -o` of the same URL, both from one local peer on
# loopback (a small Python server: the image-generation answer that names the
# asset, and the asset itself sent with sendfile). The files are saved in
# memory (/dev/shm) when it has room. Rounds alternate the two clients and
# the best wall time of each counts. Goal: within 1.1x of curl.
# Run by hand, never by CI. Prints one result line on standard output:
#   download ZARNCLI_SECONDS CURL_SECONDS RATIO
# and the rounds (with CPU seconds) on standard error.
#
#   bash bench/download.sh                       # builds the release binary (make release)
#   ZARNCLI_BIN=path/to/zarncli SIZE_MIB=256 ROUNDS=5 bash bench/download.sh
set -euo pipefail
cd "$(dirname "$0")/.."

SIZE_MIB=${SIZE_MIB:-1024}
ROUNDS=${ROUNDS:-5}
if [[ -z "${ZARNCLI_BIN:-}" ]]; then
  make release >/dev/null 2>&1 || make release
fi
BIN=$(realpath "${ZARNCLI_BIN:-build/release/zarncli}")

WORK=$(mktemp -d)
PEER_PID=""
OUT_MADE=""
cleanup() {
  [[ -n "$PEER_PID" ]] && kill "$PEER_PID" 2>/dev/null || true
  rm -rf "$WORK"
  [[ -n "$OUT_MADE" ]] && rm -rf "$OUT_MADE"
  return 0
}
trap cleanup EXIT

head -c $((SIZE_MIB * 1024 * 1024)) /dev/urandom > "$WORK/asset.bin"
mkdir -p "$WORK/home"
# The saved files go to memory (/dev/shm) when it has room, so the disk's
# write-back does not hide what the clients themselves cost; OUT_DIR=folder
# saves them there instead.
OUT="${OUT_DIR:-}"
if [[ -z "$OUT" ]] && [[ -d /dev/shm && -w /dev/shm ]] &&
   (( $(df -Pk /dev/shm | awk 'NR == 2 { print $4 }') > 2 * SIZE_MIB * 1024 )); then
  OUT=$(mktemp -d /dev/shm/zarn-download-bench.XXXXXX)
  OUT_MADE=$OUT
fi
OUT=${OUT:-$WORK/out}
mkdir -p "$OUT"

python3 - "$WORK" <<'PY' &
import http.server, json, os, sys

work = sys.argv[1]
asset = os.path.join(work, "asset.bin")


class Peer(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length") or 0))
        if self.path != "/api/v3/images/generations":
            return self.answer(404, b"{}")
        url = "http://%s:%d/gen/asset.bin" % self.server.server_address
        self.answer(200, json.dumps({"created": 1, "data": [{"url": url}]}).encode())

    def do_GET(self):
        if self.path != "/gen/asset.bin":
            return self.answer(404, b"")
        with open(asset, "rb") as f:
            size = os.fstat(f.fileno()).st_size
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            self.wfile.flush()
            self.connection.sendfile(f)

    def answer(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Peer)
with open(os.path.join(work, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(work, "port.tmp"), os.path.join(work, "port"))
server.serve_forever()
PY
PEER_PID=$!
for _ in $(seq 100); do
  [[ -s "$WORK/port" ]] && break
  sleep 0.1
done
PORT=$(cat "$WORK/port")
URL="http://127.0.0.1:$PORT/gen/asset.bin"
cat "$WORK/asset.bin" > /dev/null  # the first round reads a warm cache too

# timed COMMAND...: "WALL CPU" seconds of one run (CPU: user + system, shown
# in the rounds: on a busy machine it is the steadier figure), the command's
# output dropped.
timed() {
  /usr/bin/time -f "%e %U %S" -o "$WORK/time" "$@" > /dev/null
  awk '{ printf "%.3f %.3f", $1, $2 + $3 }' "$WORK/time"
}

best_ours=""
best_curl=""
for round in $(seq "$ROUNDS"); do
  rm -f "$OUT"/*
  sync
  ours=$(HOME="$WORK/home" CI=true ZARNCLI_NO_UPDATE_NOTIFIER=1 timed "$BIN" +gen bench asset \
    --model olvista-5-0 --save-to "$OUT" --no-open --api-key k-bench --base-url "http://127.0.0.1:$PORT/api/v3")
  saved=$(cat "$OUT"/* 2>/dev/null | wc -c)
  [[ $saved == $((SIZE_MIB * 1024 * 1024)) ]] || { echo "zarncli saved $saved bytes" >&2; exit 1; }
  rm -f "$OUT"/*
  sync
  theirs=$(timed curl -s -o "$OUT/curl.bin" "$URL")
  echo "download round $round: zarncli ${ours% *} s (cpu ${ours#* } s), curl ${theirs% *} s (cpu ${theirs#* } s)" >&2
  ours=${ours% *}
  theirs=${theirs% *}
  if [[ -z "$best_ours" ]] || awk "BEGIN{exit !($ours < $best_ours)}"; then best_ours=$ours; fi
  if [[ -z "$best_curl" ]] || awk "BEGIN{exit !($theirs < $best_curl)}"; then best_curl=$theirs; fi
done
awk -v o="$best_ours" -v c="$best_curl" 'BEGIN { printf "download %.3f %.3f %.2f\n", o, c, o / c }'
