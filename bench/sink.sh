# Sourced by the transfer benchmarks: a scratch folder WORK removed at exit
# with the sink, and start_sink BIN, which starts `BIN sink` (the streaming
# sink of upload_bench) with its standard input on descriptor 3, so it ends
# when the script closes that or exits, and sets SINK_PID and HOSTPORT.
WORK=$(mktemp -d)
SINK_PID=""
cleanup() {
  [[ -n "$SINK_PID" ]] && kill "$SINK_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

start_sink() {
  mkfifo "$WORK/sink.in"
  "$1" sink < "$WORK/sink.in" > "$WORK/sink.out" &
  SINK_PID=$!
  exec 3> "$WORK/sink.in"
  for _ in $(seq 50); do
    [[ -s "$WORK/sink.out" ]] && break
    sleep 0.1
  done
  HOSTPORT=$(head -n1 "$WORK/sink.out")
}
