# Sourced by the benchmarks that need the local platform: a scratch folder
# WORK removed at exit with the platform, and start_platform SWITCH..., which
# starts zarn-localplatform (LOCALPLATFORM_BIN, else the demo build's, else
# the test build's) with the switches, waits until it serves, exports the
# variables that point the tool at it and sets PLATFORM_BIN, PLATFORM_PID
# and OBX_HOSTPORT (its object storage).
WORK=$(mktemp -d)
PLATFORM_PID=""
cleanup() {
  [[ -n "$PLATFORM_PID" ]] && kill "$PLATFORM_PID" 2>/dev/null && wait "$PLATFORM_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

start_platform() {
  local bin=${LOCALPLATFORM_BIN:-}
  if [[ -z "$bin" ]]; then
    for bin in build/demo/tests/zarn-localplatform build/test/tests/zarn-localplatform; do
      [[ -x "$bin" ]] && break
    done
  fi
  if [[ ! -x "$bin" ]]; then
    echo "no zarn-localplatform: build it (make demo) or set LOCALPLATFORM_BIN" >&2
    exit 1
  fi
  PLATFORM_BIN=$(realpath "$bin")
  echo "local platform: $bin $*"
  "$bin" --env-file "$WORK/platform.env" "$@" >/dev/null 2>"$WORK/platform.log" &
  PLATFORM_PID=$!
  for _ in $(seq 300); do
    [[ -s "$WORK/platform.env" ]] && grep -q "object storage on" "$WORK/platform.log" && break
    sleep 0.1
  done
  if [[ ! -s "$WORK/platform.env" ]]; then
    echo "the local platform did not start:" >&2
    cat "$WORK/platform.log" >&2
    exit 1
  fi
  while IFS='=' read -r name value; do export "$name=$value"; done <"$WORK/platform.env"
  OBX_HOSTPORT=$(sed -n 's|.*object storage on http://||p' "$WORK/platform.log")
}
