# Sourced by the benchmarks that time the tool against the local platform
# (tests/localplatform). It picks the binaries:
#   ZARNCLI_BIN        the tool (default: the release build, made with `make release`)
#   LOCALPLATFORM_BIN  zarn-localplatform (default: the demo build, made here)
# makes a scratch folder WORK (removed at exit), and offers
#   start_platform FLAG...   starts zarn-localplatform with the flags, points
#                            the tool at it, signs the tool in through the
#                            platform's browser flow in a fresh HOME under WORK
#   time_runs N CMD...       runs CMD N times (output dropped, a failure ends
#                            the benchmark) and prints each wall time in ms
#   cpu_runs N CMD...        the same, printing each run's CPU time in ms
#                            (user + system, every thread)
#   time_turns N A B         runs the commands held in the arrays named A and
#                            B (names, not values) N times each, in turns,
#                            and prints "<A ms> <B ms>" a line: on a machine
#                            others load, the two see the same load
#   traced_requests CMD...   runs CMD once with --debug and prints one line
#                            per request it sent: "<Action> <url>", then the
#                            JSON body on the next line
# and sets PLATFORM_BIN (the platform) and OBX_HOSTPORT (its object storage).
# A benchmark that does not run the tool sets NEEDS_TOOL=0 before sourcing:
# no release build, no sign-in. The platform is stopped by its pid at exit.
JOBS=${JOBS:-3}
NEEDS_TOOL=${NEEDS_TOOL:-1}
if [[ "$NEEDS_TOOL" == 1 && -z "${ZARNCLI_BIN:-}" ]]; then
  make release JOBS="$JOBS" >/dev/null 2>&1 || make release JOBS="$JOBS"
fi
if [[ -z "${LOCALPLATFORM_BIN:-}" ]]; then
  make build/demo/build.ninja >/dev/null
  cmake --build build/demo --target zarn-localplatform -j "$JOBS" >/dev/null
fi
BIN=""
[[ "$NEEDS_TOOL" == 1 ]] && BIN=$(realpath "${ZARNCLI_BIN:-build/release/zarncli}")
PLATFORM=$(realpath "${LOCALPLATFORM_BIN:-build/demo/tests/zarn-localplatform}")
PLATFORM_BIN=$PLATFORM

WORK=$(mktemp -d "${TMPDIR:-/tmp}/zarn-bench.XXXXXX")
PLATFORM_PID=""
cleanup() {
  if [[ -n "$PLATFORM_PID" ]]; then
    kill -TERM "$PLATFORM_PID" 2>/dev/null || true
    wait "$PLATFORM_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

start_platform() {
  # Nothing from the caller's environment may point the tool elsewhere.
  while IFS= read -r name; do
    unset "$name"
  done < <(compgen -e | grep -E '^(ZARN|HALVEX_)' || true)

  "$PLATFORM" --env-file "$WORK/platform.env" "$@" >/dev/null 2>"$WORK/platform.log" &
  PLATFORM_PID=$!
  for _ in $(seq 1 300); do
    [[ -s "$WORK/platform.env" ]] && break
    if ! kill -0 "$PLATFORM_PID" 2>/dev/null; then
      echo "the local platform did not start:" >&2
      cat "$WORK/platform.log" >&2
      exit 1
    fi
    sleep 0.1
  done
  [[ -s "$WORK/platform.env" ]] || { echo "the local platform did not start within 30 seconds" >&2; exit 1; }
  while IFS='=' read -r name value; do
    export "$name=$value"
  done <"$WORK/platform.env"
  for _ in $(seq 1 50); do
    grep -q "object storage on" "$WORK/platform.log" && break
    sleep 0.1
  done
  OBX_HOSTPORT=$(sed -n 's|.*object storage on http://||p' "$WORK/platform.log")

  [[ "$NEEDS_TOOL" == 1 ]] || return 0
  export HOME="$WORK/home"
  mkdir -m 700 "$HOME"
  printf '#!/bin/sh\nexec %q browse "$1"\n' "$PLATFORM" >"$WORK/browser"
  chmod 755 "$WORK/browser"
  export BROWSER="$WORK/browser"
  if ! "$PLATFORM" terminal "$BIN" auth login halv-sso >"$WORK/login.log" 2>&1; then
    echo "signing in to the local platform failed:" >&2
    cat "$WORK/login.log" >&2
    exit 1
  fi
  # No update check and no questions from here on.
  export CI=true
}

time_runs() {
  local n=$1 t0 t1
  shift
  for ((i = 0; i < n; i++)); do
    t0=${EPOCHREALTIME/./}
    if ! "$@" >/dev/null 2>"$WORK/run.err"; then
      echo "\`$*\` failed:" >&2
      cat "$WORK/run.err" >&2
      exit 1
    fi
    t1=${EPOCHREALTIME/./}
    echo $(((t1 - t0) / 1000))
  done
}

cpu_runs() {
  local n=$1 i t TIMEFORMAT='%3U %3S'
  shift
  for ((i = 0; i < n; i++)); do
    t=$({ time "$@" >/dev/null 2>"$WORK/run.err"; } 2>&1) || {
      echo "\`$*\` failed:" >&2
      cat "$WORK/run.err" >&2
      exit 1
    }
    awk '{ printf "%d\n", ($1 + $2) * 1000 }' <<<"$t"
  done
}

time_turns() {
  local n=$1 i a
  local -n first_cmd=$2 second_cmd=$3
  for ((i = 0; i < n; i++)); do
    a=$(time_runs 1 "${first_cmd[@]}")
    echo "$a $(time_runs 1 "${second_cmd[@]}")"
  done
}

traced_requests() {
  "$@" --debug >/dev/null 2>"$WORK/trace.err" || { cat "$WORK/trace.err" >&2; exit 1; }
  python3 - "$WORK/trace.err" <<'PY'
import json, sys, urllib.parse
text = open(sys.argv[1], encoding="utf-8").read()
decoder = json.JSONDecoder()
at = 0
while True:
    at = text.find("[debug] ", at)
    if at < 0:
        break
    end = text.find("\n", at)
    words = text[at:end].split()
    at = end + 1
    if len(words) < 4 or words[2] != "request":
        continue
    url = words[3]
    body, at = decoder.raw_decode(text, at)
    action = urllib.parse.parse_qs(urllib.parse.urlsplit(url).query).get("Action", ["?"])[0]
    print(action, url)
    print(json.dumps(body, separators=(",", ":"), ensure_ascii=False))
PY
}

# "median best" of wall times in ms, one a line on standard input.
summarize() {
  sort -n | awk '{ t[NR] = $1 } END { printf "%d %d\n", t[int((NR + 1) / 2)], t[1] }'
}

# The tool's floor on this machine at this moment: a command making one
# request (the endpoint listing, held like every answer), so start-up,
# sign-in state and one round trip. Timed in turns with the benchmark's
# command, it tells what the fan-out itself adds.
one_request_cmd() {
  ONE_REQUEST=("$BIN" api infer_online.list_endpoints --params '{}')
}

# "median best" of the second column minus the first, one pair a line.
summarize_excess() {
  awk '{ print $2 - $1 }' | summarize
}

# The machine's load, for the figures' record.
load_note() {
  echo "load (1/5/15 min): $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
}
