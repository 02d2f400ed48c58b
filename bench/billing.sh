#!/usr/bin/env bash
# `billing list --mine` over the caller's 4 endpoints x 24 months, one page
# each, against the local platform holding every answer 50 ms: all 96 month
# pieces may be in flight at once, so the goal is a wall time of at most
# 1.3 x (one answer + the endpoint listing). Beside it, curl makes the same
# 96 requests (taken from a traced run, signed again here with the local
# platform's fixed account) one after another on one connection. Where
# `perf trace` runs, a timeline of the requests follows: when the first and
# the last bill request left and the last answer came, after the endpoint
# listing's answer.
# Run by hand, never by CI.
#
#   bash bench/billing.sh                     # builds what it runs (see bench/localplatform.sh)
#   ZARNCLI_BIN=path/to/zarncli LOCALPLATFORM_BIN=path/to/zarn-localplatform RUNS=10 bash bench/billing.sh
#   ENDPOINTS=2 MONTHS=12 DELAY_MS=20 bash bench/billing.sh
set -euo pipefail
cd "$(dirname "$0")/.."

ENDPOINTS=${ENDPOINTS:-4}
MONTHS=${MONTHS:-24}
DELAY_MS=${DELAY_MS:-50}
RUNS=${RUNS:-5}
. bench/localplatform.sh

start_platform --own-endpoints "$ENDPOINTS" --bill-months "$MONTHS" --delay-ms "$DELAY_MS"

this_month=$(date -u +%Y-%m)
first_month=$(date -u -d "$this_month-01 -$((MONTHS - 1)) months" +%Y-%m)
cmd=("$BIN" billing list --mine --start "$first_month" --end "$this_month")

# One untimed run: two charge items a month for every endpoint.
"${cmd[@]}" 2>/dev/null | python3 -c '
import json, sys
want = int(sys.argv[1])
got = json.load(sys.stdin)["returned"]
if got != want:
    sys.exit(f"expected {want} bill rows, got {got}")' $((2 * ENDPOINTS * MONTHS))
traced_requests "${cmd[@]}" >"$WORK/requests"
read -r bills other < <(awk 'NR % 2 == 1 { if ($1 == "ListSplitBillDetail") b++; else o++ } END { print b + 0, o + 0 }' \
  "$WORK/requests")

# The same bill requests for curl, signed as the tool signs them (HMAC-SHA256
# over the canonical request, the credential scope ending in "request"), with
# the keys the local platform's sign-in hands out.
mkdir "$WORK/bodies"
python3 - "$WORK/requests" "$WORK/bodies" >"$WORK/curl.config" <<'PY'
import datetime, hashlib, hmac, sys, urllib.parse

ACCESS_KEY = "AKLTlocalplatform0001"
SECRET_KEY = "SKlocalplatformSecret0001"
SESSION_TOKEN = "STSlocalplatformSession0001"
REGION = "cn-beijing"
SERVICE = "billing"

def sha256(data):
    return hashlib.sha256(data).hexdigest()

def mac(key, text):
    return hmac.new(key, text.encode(), hashlib.sha256).digest()

def escape(s):
    return urllib.parse.quote(s, safe="-_.~")

lines = open(sys.argv[1], encoding="utf-8").read().splitlines()
now = datetime.datetime.now(datetime.timezone.utc)
x_date, date = now.strftime("%Y%m%dT%H%M%SZ"), now.strftime("%Y%m%d")
replayed = 0
for n in range(0, len(lines), 2):
    action, url = lines[n].split(" ", 1)
    if action != "ListSplitBillDetail":
        continue
    body = lines[n + 1].encode()
    parts = urllib.parse.urlsplit(url)
    query = "&".join(f"{escape(k)}={escape(v)}" for k, v in sorted(urllib.parse.parse_qsl(parts.query)))
    body_hash = sha256(body)
    signed = "content-type;host;x-content-sha256;x-date"
    canonical = "\n".join(["POST", urllib.parse.unquote(parts.path or "/"), query,
                           "content-type:application/json", "host:" + parts.netloc,
                           "x-content-sha256:" + body_hash, "x-date:" + x_date, "", signed, body_hash])
    scope = f"{date}/{REGION}/{SERVICE}/request"
    key = SECRET_KEY.encode()
    for part in (date, REGION, SERVICE, "request"):
        key = mac(key, part)
    signature = hmac.new(key, "\n".join(["HMAC-SHA256", x_date, scope, sha256(canonical.encode())]).encode(),
                         hashlib.sha256).hexdigest()
    path = f"{sys.argv[2]}/{n // 2}.json"
    open(path, "wb").write(body)
    if replayed:
        print("next")
    replayed += 1
    print(f'url = "{url}"')
    for header in ("Content-Type: application/json", f"X-Date: {x_date}", f"X-Content-Sha256: {body_hash}",
                   f"X-Security-Token: {SESSION_TOKEN}",
                   f"Authorization: HMAC-SHA256 Credential={ACCESS_KEY}/{scope}, SignedHeaders={signed}, "
                   f"Signature={signature}"):
        print(f'header = "{header}"')
    print(f'data-binary = "@{path}"')
    print('output = "/dev/null"')
    print('write-out = "%{http_code}\\n"')
PY
curl_cmd=(curl -s --config "$WORK/curl.config")
# The replayed requests must all be accepted before they are timed.
statuses=$("${curl_cmd[@]}" | sort | uniq -c | xargs)
[[ "$statuses" == "$bills 200" ]] || { echo "curl replay: expected $bills answers 200, got: $statuses" >&2; exit 1; }

one_request_cmd
time_turns "$RUNS" ONE_REQUEST cmd >"$WORK/turns"
read -r median best < <(cut -d' ' -f2 "$WORK/turns" | summarize)
read -r ref_median ref_best < <(cut -d' ' -f1 "$WORK/turns" | summarize)
read -r excess_median excess_best < <(summarize_excess <"$WORK/turns")
read -r curl_median curl_best < <(time_runs "$RUNS" "${curl_cmd[@]}" | summarize)
# The same requests all at once, each on a connection of its own: what the
# local platform does with a whole fan-out held together. Each request's
# hold (first byte of the answer less the moment the request was sent) stays
# near one answer's delay when the platform holds them all at once, and
# grows by whole rounds when it serves only so many together.
sed 's/^write-out = .*/write-out = "%{time_pretransfer} %{time_starttransfer}\\n"/' "$WORK/curl.config" \
  >"$WORK/curl-parallel.config"
parallel_cmd=(curl -s --parallel --parallel-immediate --parallel-max "$bills" --config "$WORK/curl-parallel.config")
read -r parallel_median parallel_best < <(time_runs "$RUNS" "${parallel_cmd[@]}" | summarize)
read -r hold_median hold_max < <("${parallel_cmd[@]}" | awk '{ printf "%d\n", ($2 - $1) * 1000 }' | sort -n |
  awk '{ t[NR] = $1 } END { printf "%d %d\n", t[int((NR + 1) / 2)], t[NR] }')

# CPU time shows what the fan-out itself costs (its threads, connections,
# answers) where wall time mostly shows the wait for a core on a loaded machine.
read -r cpu_median cpu_best < <(cpu_runs "$RUNS" "${cmd[@]}" | summarize)
# When the requests leave and the answers come, from `perf trace` where it
# runs: from the endpoint listing's answer, the first and the last bill
# request sent and the last answer in, and the threads the run started.
# Load stretches these less than the wall time, and they tell the start of
# the fan-out (threads, connections) from its end (answers, output).
timeline=""
if perf trace -e sendto -- true >/dev/null 2>&1; then
  for ((i = 0; i < RUNS; i++)); do
    perf trace -o "$WORK/trace.$i" -e clone3,sendto,recvfrom -- "${cmd[@]}" >/dev/null 2>&1 || true
  done
  timeline=$(python3 - "$other" "$WORK"/trace.* <<'PY'
import re, statistics, sys

other = int(sys.argv[1])
line = re.compile(r"\s*([\d.]+) \(\s*([\d.]*) ms\): \S+/(\d+) (\w+)\(.*\)\s+= (-?\w+)")
runs = []
for path in sys.argv[2:]:
    sends, answers, threads, waiting = [], [], 0, {}
    for text in open(path, encoding="utf-8", errors="replace"):
        m = line.match(text)
        if not m:
            continue
        t, took, tid, call, ret = float(m[1]), float(m[2] or 0), m[3], m[4], m[5]
        if call == "sendto":
            sends.append(t)
            waiting[tid] = True
        elif call == "recvfrom" and ret.isdigit() and int(ret) > 0 and waiting.pop(tid, False):
            answers.append(t + took)
        elif call == "clone3" and ret.isdigit() and int(ret) > 0:
            threads += 1
    if len(answers) <= other:
        continue
    listed = answers[other - 1] if other else 0.0
    bills = sorted(sends[other:])
    runs.append((bills[0] - listed, bills[-1] - listed, max(answers) - listed, threads))
if runs:
    print(" ".join(f"{statistics.median(r[k] for r in runs):.0f}" for k in range(4)))
PY
  )
fi
awk -v b="$bills" -v o="$other" -v d="$DELAY_MS" -v m="$median" -v mb="$best" -v c="$curl_median" -v cb="$curl_best" \
  -v n="$RUNS" -v um="$cpu_median" -v ub="$cpu_best" -v rm="$ref_median" -v rb="$ref_best" -v em="$excess_median" -v eb="$excess_best" 'BEGIN {
  floor = (1 + o) * d
  printf "billing list --mine: %d month pieces, %d other requests, %d ms per answer\n", b, o, d
  printf "zarncli wall: median %d ms, best %d ms of %d runs; goal <= %.0f ms (1.3 x %d ms); median/goal %.2f\n",
    m, mb, n, 1.3 * floor, floor, m / (1.3 * floor)
  printf "one-request command in turns with it (start-up + 1 answer): median %d ms, best %d ms\n", rm, rb
  printf "billing minus it, per turn: median %d ms, best %d ms; against one round of %d ms: %.2f\n", em, eb, d, em / d
  printf "zarncli CPU (user + system): median %d ms, best %d ms\n", um, ub
  printf "curl, the same %d requests one after another: median %d ms, best %d ms; curl/zarncli %.1f\n", b, c, cb, c / m
}'
printf "curl, the same %d requests all at once: median %d ms, best %d ms; each held by the platform: median %d ms, most %d ms\n" \
  "$bills" "$parallel_median" "$parallel_best" "$hold_median" "$hold_max"
if [[ -n "$timeline" ]]; then
  read -r first_sent last_sent last_answer threads <<<"$timeline"
  printf "from the endpoint listing's answer (perf trace, medians): first bill request %d ms, last %d ms, last answer %d ms; threads started %d\n" \
    "$first_sent" "$last_sent" "$last_answer" "$threads"
fi
load_note
