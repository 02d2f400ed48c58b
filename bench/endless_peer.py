# A peer whose listings never end, for bench/paging_memory.sh. Every
# control-plane listing claims a total of a thousand million million rows
# and pages by MODE:
#   honest   every page holds the rows asked, each page new rows
#   longer   every page holds one row more than asked
#   repeat   every page after the first serves page 2 again
# The split-bill listing pages by MODE too: honest says Total 600 on its
# first page and then sends full pages for ever; longer sends no Total and
# one row more than asked for ever (the cap of pages is what ends it); repeat
# sends no Total and serves its second page again. POST /mcp answers the documentation client:
# its tool call gets an event stream whose one event never ends. Any other
# action answers an empty Result (the telemetry listing names a bound
# metrics workspace, so diagnoses get past their precheck). It writes its port to PORTFILE once it
# listens. With ROW_BYTES set, every control-plane listing row carries a
# description that long (fat rows).
#
#   python3 bench/endless_peer.py MODE PORTFILE
#   ROW_BYTES=40000 python3 bench/endless_peer.py honest PORTFILE
import http.server, json, os, sys, urllib.parse

mode, portfile = sys.argv[1], sys.argv[2]
ROW_BYTES = int(os.environ.get("ROW_BYTES") or 0)
ENDLESS = 10**18
LISTINGS = {"ListFoundationModels", "ListEndpoints", "ListModelEndpoints", "ListModelCustomizationJobs"}


def rows_for(action, page, size):
    n = size + 1 if mode == "longer" else size
    served = 2 if mode == "repeat" and page > 2 else page
    out = []
    for i in range(n):
        name = "m-%d-%d" % (served, i)
        if action == "ListFoundationModels":
            out.append({"Name": name, "DisplayName": name, "Description": "a model " * 8})
        elif action == "ListModelCustomizationJobs":
            out.append({"Id": "job-" + name, "Name": name, "Description": "a job " * 8})
        else:
            out.append({"Id": "ep-" + name, "Name": name, "Status": "Running", "FoundationModelName": "fm"})
        if ROW_BYTES:
            out[-1]["Description"] = "d" * ROW_BYTES
    return out


class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def reply(self, obj):
        data = json.dumps(obj).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        try:
            req = json.loads(body or b"{}")
        except ValueError:
            req = {}
        if self.path.startswith("/mcp"):
            return self.mcp(req)
        action = urllib.parse.parse_qs(urllib.parse.urlparse(self.path).query).get("Action", [""])[0]
        meta = {"RequestId": "rq", "Action": action}
        if action in LISTINGS:
            size = int(req.get("PageSize") or 100)
            page = int(req.get("PageNumber") or 1)
            items = rows_for(action, page, size)
            return self.reply({"ResponseMetadata": meta,
                               "Result": {"TotalCount": ENDLESS, "PageNumber": page, "PageSize": size, "Items": items}})
        if action == "ListSplitBillDetail":
            limit = int(req.get("Limit") or 300)
            offset = int(req.get("Offset") or 0)
            first = limit if mode == "repeat" and offset > limit else offset
            n = limit + 1 if mode == "longer" else limit
            rows = [{"BillPeriod": "2026-01", "Product": "zarn", "InstanceNo": "i-%d" % (first + i),
                     "PayableAmount": "1.00"} for i in range(n)]
            result = {"Limit": limit, "Offset": offset, "List": rows}
            if req.get("NeedRecordNum") and mode == "honest":
                result["Total"] = 600
            return self.reply({"ResponseMetadata": meta, "Result": result})
        if action == "ListTelemetryConfigs":
            return self.reply({"ResponseMetadata": meta,
                               "Result": {"List": [{"Id": "t-1", "Monitoring": {"MtwWorkspaceId": "w-1"}}]}})
        if action == "ZarnModels":
            return self.reply({"ResponseMetadata": meta, "Result": {"data": []}})
        return self.reply({"ResponseMetadata": meta, "Result": {}})

    def mcp(self, req):
        rid = req.get("id")
        method = req.get("method", "")
        if rid is None:  # a notification
            self.send_response(202)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if method != "tools/call":
            return self.reply({"jsonrpc": "2.0", "id": rid,
                               "result": {"protocolVersion": "2025-11-25", "capabilities": {},
                                          "serverInfo": {"name": "endless", "version": "1"}}})
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.end_headers()
        line = b"data: " + b"x" * 1000 + b"\n"
        try:
            while True:
                self.wfile.write(line * 64)
        except (BrokenPipeError, ConnectionResetError):
            pass


class Server(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        # A run that stops reading (it met its ceiling) is not the peer's fault.
        if not isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError)):
            super().handle_error(request, client_address)


s = Server(("127.0.0.1", 0), H)
s.daemon_threads = True
with open(portfile + ".tmp", "w") as f:
    f.write(str(s.server_address[1]))
import os
os.rename(portfile + ".tmp", portfile)
s.serve_forever()
