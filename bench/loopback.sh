# Sourced by the bench scripts (run from the source root): $work, a scratch
# folder removed on exit, and start_server, which starts the loopback server
# (bench/loopback_server.py, serving $work/www) once, sets PORT, and leaves it
# to the exit to stop it by its pid.
work=$(mktemp -d)
server_pid=""
cleanup() {
  if [[ -n "$server_pid" ]]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/www"
start_server() {
  [[ -n "$server_pid" ]] && return
  python3 bench/loopback_server.py "$work/www" "$work/port" >/dev/null 2>&1 &
  server_pid=$!
  for _ in $(seq 100); do [[ -s "$work/port" ]] && break; sleep 0.05; done
  PORT=$(cat "$work/port")
}
