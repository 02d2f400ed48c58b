#!/usr/bin/env bash
# How soon a streamed delta reaches standard output: `zarncli +chat --stream`
# against `curl -N` of the same event stream from one local source on
# loopback (a small Python program that is also the reader of the client's
# standard output). The source writes one text-delta event, waits until the
# delta shows on the client's output, then writes the next, so every delta
# is timed on its own from the write of its event to its arrival on the
# pipe. Rounds alternate the two clients; the median of every round's deltas
# counts, the best round of each client is kept. Goal: within 1.1x of curl -N.
# Run by hand, never by CI. Prints result lines on standard output:
#   stream_delta ZARNCLI_SECONDS CURL_SECONDS RATIO    (median per delta)
#   stream_first ZARNCLI_SECONDS CURL_SECONDS RATIO    (start of the process to its first delta)
# and the rounds on standard error.
#
#   bash bench/stream.sh                          # builds the release binary (make release)
#   ZARNCLI_BIN=path/to/zarncli DELTAS=2000 ROUNDS=5 bash bench/stream.sh
set -euo pipefail
cd "$(dirname "$0")/.."

ROUNDS=${ROUNDS:-5}
DELTAS=${DELTAS:-1000}
if [[ -z "${ZARNCLI_BIN:-}" ]]; then
  make release >/dev/null 2>&1 || make release
fi
BIN=$(realpath "${ZARNCLI_BIN:-build/release/zarncli}")

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/home"

python3 - "$BIN" "$WORK/home" "$ROUNDS" "$DELTAS" <<'PY'
import json, os, socket, statistics, subprocess, sys, threading, time

bin_path, home, rounds, deltas = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])


def event(kind, data):
    return ("event: %s\ndata: %s\n\n" % (kind, json.dumps(data, separators=(",", ":")))).encode()


def marker(i):
    return "<%07d>" % i


class Source:
    """One event stream per accepted connection; an event goes out when the
    reader asks for it, and the time of its write is kept."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]

    def accept(self):
        conn, _ = self.listener.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(65536)
            if not chunk:
                raise SystemExit("client closed before its request")
            data += chunk
        head, body = data.split(b"\r\n\r\n", 1)
        length = 0
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value.strip())
        while len(body) < length:
            body += conn.recv(65536)
        if not head.startswith(b"POST /api/v3/responses "):
            conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            conn.close()
            raise SystemExit("unexpected request: %r" % head.split(b"\r\n")[0])
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                     b"Connection: close\r\n\r\n")
        return conn


def delta(i):
    return event("response.output_text.delta",
                 {"type": "response.output_text.delta", "item_id": "msg_1", "output_index": 0,
                  "content_index": 0, "delta": marker(i) + " ", "sequence_number": i + 1})


def run(source, argv):
    """Runs one client; returns (seconds to the first delta, [seconds per later delta])."""
    env = {"HOME": home, "CI": "true", "ZARNCLI_NO_UPDATE_NOTIFIER": "1", "PATH": os.environ.get("PATH", "")}
    started = time.perf_counter()
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, bufsize=0)
    conn = source.accept()
    out = proc.stdout.fileno()
    seen = b""
    first = None
    times = []
    for i in range(deltas + 1):
        want = marker(i).encode()
        conn.sendall(delta(i))
        sent = time.perf_counter()
        while want not in seen:
            chunk = os.read(out, 65536)
            if not chunk:
                raise SystemExit("%s ended before delta %d" % (argv[0], i))
            seen += chunk
        now = time.perf_counter()
        if first is None:
            first = now - started
        else:
            times.append(now - sent)
        seen = seen[seen.index(want) + len(want):]
    conn.sendall(event("response.completed",
                       {"type": "response.completed", "sequence_number": deltas + 2,
                        "response": {"id": "resp_1", "object": "response", "status": "completed", "model": "m1"}}))
    conn.close()
    while os.read(out, 65536):
        pass
    if proc.wait() != 0:
        raise SystemExit("%s exited with %d" % (argv[0], proc.returncode))
    return first, times


source = Source()
base = "http://127.0.0.1:%d/api/v3" % source.port
clients = {
    "zarncli": [bin_path, "+chat", "bench", "--model", "m1", "--stream", "--api-key", "k-bench", "--base-url", base],
    "curl": ["curl", "-s", "-N", "-X", "POST", "-H", "Content-Type: application/json", "-H",
             "Authorization: Bearer k-bench", "--data", '{"model":"m1","input":"bench","stream":true}',
             base + "/responses"],
}
best = {name: {"delta": None, "first": None} for name in clients}
for r in range(1, rounds + 1):
    for name, argv in clients.items():
        first, times = run(source, argv)
        median = statistics.median(times)
        print("stream round %d: %s first %.6f s, median delta %.6f s (p90 %.6f s)"
              % (r, name, first, median, statistics.quantiles(times, n=10)[-1]), file=sys.stderr)
        for key, value in (("delta", median), ("first", first)):
            if best[name][key] is None or value < best[name][key]:
                best[name][key] = value
for key in ("delta", "first"):
    ours, theirs = best["zarncli"][key], best["curl"][key]
    print("stream_%s %.6f %.6f %.2f" % (key, ours, theirs, ours / theirs))
PY
