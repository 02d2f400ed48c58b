#!/usr/bin/env bash
# `zarncli doctor metrics request.rpm.by_api --format table` over a day
# against the local platform answering 50 series × 1,440 points, beside curl
# making the same two requests (ListTelemetryConfigs, QueryRange) in one
# run, timed on this machine:
#   zarncli   resolves the workspace, queries, decodes, reduces, prints the table
#   curl      sends the two recorded requests and drops the answers
# Goal: the tool within 2× curl's wall time. The ratio is printed at the end.
# Run by hand, never by CI.
#
#   bash bench/doctor_metrics.sh        # builds the release zarncli and the local platform
#   ZARNCLI_BIN=... LOCALPLATFORM_BIN=... RUNS=30 bash bench/doctor_metrics.sh
#
# The two requests are the tool's own, recorded once through a small loopback
# proxy (headers, signature and body as sent) and replayed by curl straight
# to the platform while their signature is fresh.
set -euo pipefail
cd "$(dirname "$0")/.."

RUNS=${RUNS:-20}
JOBS=${JOBS:-3}
SERIES=${SERIES:-50}
if [[ -z "${ZARNCLI_BIN:-}" ]]; then
  make release JOBS="$JOBS" >/dev/null 2>&1 || make release JOBS="$JOBS"
fi
if [[ -z "${LOCALPLATFORM_BIN:-}" ]]; then
  make build/demo/build.ninja >/dev/null
  cmake --build build/demo --target zarn-localplatform -j "$JOBS" >/dev/null
fi
zarncli=$(realpath "${ZARNCLI_BIN:-build/release/zarncli}")
platform=$(realpath "${LOCALPLATFORM_BIN:-build/demo/tests/zarn-localplatform}")
command -v curl >/dev/null || { echo "curl is needed for the baseline" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zarn-metrics-bench.XXXXXX")
platform_pid=""
proxy_pid=""
cleanup() {
  for pid in "$proxy_pid" "$platform_pid"; do
    if [[ -n "$pid" ]]; then
      kill -TERM "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  rm -rf "$work"
}
trap cleanup EXIT

while IFS= read -r name; do unset "$name"; done < <(compgen -e | grep -E '^(ZARN|HALVEX_)' || true)

"$platform" --env-file "$work/platform.env" --metric-series "$SERIES" >/dev/null 2>"$work/platform.log" &
platform_pid=$!
for _ in $(seq 1 300); do
  [[ -s "$work/platform.env" ]] && break
  kill -0 "$platform_pid" 2>/dev/null || { cat "$work/platform.log" >&2; exit 1; }
  sleep 0.1
done
while IFS='=' read -r name value; do export "$name=$value"; done <"$work/platform.env"
gateway=$ZARN_OPENKEL_HOST

export HOME="$work/home" CI=true
mkdir -m 700 "$HOME"
printf '#!/bin/sh\nexec %q browse "$1"\n' "$platform" >"$work/browser"
chmod 755 "$work/browser"
export BROWSER="$work/browser"
"$platform" terminal "$zarncli" auth login halv-sso >"$work/login.log" 2>&1 || { cat "$work/login.log" >&2; exit 1; }

args=(doctor metrics request.rpm.by_api --format table --window 24h)

# Record the tool's two requests through a loopback proxy that forwards to
# the gateway and keeps each request whole.
python3 - "$gateway" "$work" >"$work/proxy.port" 2>"$work/proxy.log" <<'PY' &
import http.client, http.server, json, sys, urllib.parse
gateway = urllib.parse.urlsplit(sys.argv[1])
work = sys.argv[2]
count = 0

class Forward(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_POST(self):
        global count
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        count += 1
        json.dump({"method": "POST", "path": self.path, "headers": list(self.headers.items())},
                  open(f"{work}/request-{count}.json", "w"))
        open(f"{work}/request-{count}.body", "wb").write(body)
        upstream = http.client.HTTPConnection(gateway.hostname, gateway.port)
        upstream.request("POST", self.path, body, dict(self.headers.items()))
        answer = upstream.getresponse()
        data = answer.read()
        self.send_response(answer.status)
        for k, v in answer.getheaders():
            if k.lower() not in ("transfer-encoding", "content-length", "connection"):
                self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    do_GET = do_POST
    def log_message(self, *a):
        pass

server = http.server.HTTPServer(("127.0.0.1", 0), Forward)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
proxy_pid=$!
for _ in $(seq 1 100); do [[ -s "$work/proxy.port" ]] && break; sleep 0.1; done
ZARN_OPENKEL_HOST="http://127.0.0.1:$(cat "$work/proxy.port")" "$zarncli" "${args[@]}" >"$work/table.txt"
kill -TERM "$proxy_pid"
wait "$proxy_pid" 2>/dev/null || true
proxy_pid=""
printf '%s\n' "$(head -n 5 "$work/table.txt")" "... $(($(wc -l <"$work/table.txt") - 5)) more lines"

# One curl run making both requests, as the tool made them.
python3 - "$work" "$gateway" >"$work/curl.cfg" <<'PY'
import glob, json, sys
work, gateway = sys.argv[1], sys.argv[2]
first = True
for meta in sorted(glob.glob(f"{work}/request-*.json"), key=lambda p: int(p.rsplit("-", 1)[1].split(".")[0])):
    r = json.load(open(meta))
    if "ListTelemetryConfigs" not in r["path"] and "QueryRange" not in r["path"]:
        continue
    if not first:
        print("next")
    first = False
    print(f'url = "{gateway}{r["path"]}"')
    print(f'request = "{r["method"]}"')
    for k, v in r["headers"]:
        if k.lower() not in ("content-length", "connection", "accept-encoding"):
            print(f'header = "{k}: {v}"')
    print(f'data-binary = "@{meta[:-5]}.body"')
    print('output = "/dev/null"')
    print("silent")
PY
[[ $(grep -c '^url' "$work/curl.cfg") == 2 ]] || { echo "did not record both requests" >&2; cat "$work/curl.cfg" >&2; exit 1; }

tool_cmd=("$zarncli" "${args[@]}")
curl_cmd=(curl --fail -K "$work/curl.cfg")
"${curl_cmd[@]}" || { echo "the replayed requests were refused" >&2; exit 1; }

t() {
  local s e n
  s=$(date +%s%N)
  for ((n = 0; n < RUNS; n++)); do "$@" >/dev/null; done
  e=$(date +%s%N)
  echo $(((e - s) / RUNS / 1000))
}
tool_us=$(t "${tool_cmd[@]}")
curl_us=$(t "${curl_cmd[@]}")
python3 -c 'import sys; t, c = map(float, sys.argv[1:]); print(f"doctor metrics {t / 1000:.1f} ms   curl {c / 1000:.1f} ms   ratio {t / c:.2f}x (goal <= 2)")' "$tool_us" "$curl_us"
