# The loopback server of the bench scripts (bench/loopback.sh starts it):
# GET /NAME serves WWW/NAME, POST answers every control-plane call with one
# fixed JSON answer. It writes its port to PORTFILE once it listens.
#
#   python3 bench/loopback_server.py WWW PORTFILE
import http.server, os, sys
www, portfile = sys.argv[1], sys.argv[2]
ANSWER = (b'{"ResponseMetadata":{"RequestId":"rq-1","Action":"GetAssetQuota"},'
          b'"Result":{"quota":{"tier":"free","max_assets":100}}}')
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a): pass
    def do_GET(self):
        path = os.path.join(www, os.path.basename(self.path.split("?")[0]))
        try:
            data = open(path, "rb").read()
        except OSError:
            self.send_response(404); self.send_header("Content-Length", "0"); self.end_headers(); return
        self.send_response(200)
        self.send_header("Content-Type", "application/gzip")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length") or 0))
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(ANSWER)))
        self.end_headers()
        self.wfile.write(ANSWER)
s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
with open(portfile + ".tmp", "w") as f: f.write(str(s.server_address[1]))
os.rename(portfile + ".tmp", portfile)
s.serve_forever()
