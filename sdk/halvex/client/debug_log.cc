// Debug handlers of the client base: wire-form dumps of the signed request
// and of the response, and structured logs of input and output. Secrets
// never reach the log: credential headers, secret query values and secret
// fields of bodies are masked.
#include <memory>

#include "base/jsonx/json.h"
#include "sdk/halvex/client/client.h"
#include "sdk/halvex/client/debug_log.h"
#include "sdk/halvex/types.h"
#include "sdk/internal/redact/redact.h"

namespace halvex::client {
namespace {

std::string Svc(const request::Request& r) { return r.ClientInfo.ServiceName + "/" + r.Operation->Name; }

void RequestDumpError(request::Request& r, const std::string& what) {
  r.Config.Logger->Error({"[Request] " + Svc(r) + ":\n---[ REQUEST DUMP ERROR ]-----------------------------\n" +
                          what + "\n------------------------------------------------------"});
}

void ResponseDumpError(request::Request& r, const std::string& what) {
  r.Config.Logger->Error({"Response " + Svc(r) + ":\n---[ RESPONSE DUMP ERROR ]-----------------------------\n" +
                          what + "\n-----------------------------------------------------"});
}

// Masks the request line's query and the body of a wire-form dump.
std::string MaskDump(const std::string& dump) {
  // Example: in "GET /p?a=1 HTTP/1.1" the "?" is at 6 and the last space at 10, so the three
  // characters "a=1" are masked and the version is kept.
  size_t line_end = dump.find("\r\n");
  std::string line = dump.substr(0, line_end);
  size_t q = line.find('?');
  size_t sp = line.rfind(' ');
  if (q != std::string::npos && sp != std::string::npos && sp > q) {
    line = line.substr(0, q + 1) + redact::MaskQuery(line.substr(q + 1, sp - q - 1)) + line.substr(sp);
  }
  size_t head_end = dump.find("\r\n\r\n");
  // Without an empty line there is no body to mask, so the rest is returned as it is.
  if (head_end == std::string::npos) return line + (line_end == std::string::npos ? "" : dump.substr(line_end));
  // The 4 keeps the "\r\n\r\n" with the head. Finding it implies that line_end was found too, so
  // the subtraction is valid.
  std::string head = line + dump.substr(line_end, head_end + 4 - line_end);
  return head + redact::MaskBody(std::string_view(dump).substr(head_end + 4));
}

// Sits at the front of Send, when the request is already signed. Dumping with the body reads the
// body, so a stream that cannot be rewound has to be replaced before the send handler runs.
void LogRequest(request::Request& r) {
  if (!r.Config.Logger) return;
  bool with_body = r.Config.LogLevelMatches(LogLevelDebugRequestBody);
  static const std::set<std::string> kMaskedHeaders = {"Authorization", "X-Security-Token"};
  auto dump = nethttp::DumpRequestOut(*r.HTTPRequest, with_body, kMaskedHeaders);
  if (!dump) {
    RequestDumpError(r, dump.error().Text());
    return;
  }
  if (with_body && !r.IsBodySeekable()) {
    // The dump left a buffered copy of the body; it is what gets sent.
    r.SetReaderBody(ReadSeekCloser(r.HTTPRequest->Body));
    // SetReaderBody reports failure through r.Error, not by a return value.
    if (r.Error) {
      RequestDumpError(r, r.Error.Text());
      return;
    }
  }
  // The handler is installed for every debug level, so the level is checked again before anything
  // is written.
  if (r.Config.LogLevelMatches(LogLevelDebugRequest) || with_body) {
    r.Config.Logger->Debug({"[Request] " + Svc(r) + " " + (with_body ? "WithBody" : "NoBody") +
                            ":\n---[ REQUEST POST-SIGN ]-----------------------------\n" + MaskDump(*dump) +
                            "\n-----------------------------------------------------"});
  }
}

// Copies every byte the decoders read from the response body.
class TeeReader : public nethttp::Reader {
 public:
  // The buffer is shared with the handler that LogResponse registers, which reads it once decoding
  // is over. Only bytes really delivered are added; a failed read adds none.
  TeeReader(nethttp::ReaderPtr src, std::shared_ptr<std::string> buf) : src_(std::move(src)), buf_(std::move(buf)) {}
  zarn::Result<size_t> Read(char* p, size_t n) override {
    auto got = src_->Read(p, n);
    if (got) buf_->append(p, *got);
    return got;
  }
  bool CanClose() const override { return true; }
  // A source that cannot be closed counts as closed without error, which is why CanClose can be
  // true in either case.
  zarn::Error Close() override { return src_->CanClose() ? src_->Close() : zarn::Error{}; }

 private:
  nethttp::ReaderPtr src_;
  std::shared_ptr<std::string> buf_;
};

// Runs after the send but before the body is decoded, so it logs only the summary at once. The
// head and body wait for a handler at the back of both Unmarshal and UnmarshalError, so that
// successful and failed responses are both logged.
void LogResponse(request::Request& r) {
  if (!r.Config.Logger) return;
  // Held by the tee and by the handler below, so it outlives this call.
  auto buf = std::make_shared<std::string>();
  if (!r.HTTPResponse) {
    ResponseDumpError(r, "request's HTTPResponse is nil");
    return;
  }
  if (r.Config.LogLevelMatches(LogLevelDebugResponseSummary)) {
    r.Config.Logger->Debug({"[Response] " + Svc(r) + " RequestID: " + r.HTTPResponse->Header.Get("X-Qvz-Logid")});
  }
  bool with_body = r.Config.LogLevelMatches(LogLevelDebugResponseBody);
  bool no_body = r.Config.LogLevelMatches(LogLevelDebugResponseDump);
  // The body is wrapped only when it will be logged; otherwise decoders read the source directly
  // and nothing is copied.
  if (with_body && r.HTTPResponse->Body) {
    r.HTTPResponse->Body = std::make_shared<TeeReader>(r.HTTPResponse->Body, buf);
  }
  request::NamedHandler body_handler{kLogResponseBodyHandlerName, [buf, with_body, no_body](request::Request& req) {
                                       if (!req.HTTPResponse) {
                                         ResponseDumpError(req, "request's HTTPResponse is nil");
                                         return;
                                       }
                                       std::string head = nethttp::DumpResponseHead(*req.HTTPResponse);
                                       // With both levels set, the body form wins and the head is
                                       // logged once.
                                       if (with_body) {
                                         req.Config.Logger->Debug({"[Response] " + Svc(req) + " WithBody:  " + head +
                                                                   redact::MaskBody(*buf)});
                                       } else if (no_body) {
                                         req.Config.Logger->Debug({"[Response] " + Svc(req) + " NoBody:  " + head});
                                       }
                                     }};
  r.Handlers.Unmarshal.SetBackNamed(body_handler);
  r.Handlers.UnmarshalError.SetBackNamed(body_handler);
}

// Builds one JSON entry for either direction. The caller passes null for the side it lacks, and
// null or empty parts are left out rather than written as empty fields.
void LogStructLog(request::Request& r, const std::string& level, const std::string& type, nlohmann::ordered_json request,
                  nlohmann::ordered_json response) {
  nlohmann::ordered_json entry;
  entry["Level"] = level;
  entry["OperationName"] = r.Operation->Name;
  if (!request.is_null() && !request.empty()) entry["Request"] = std::move(request);
  const std::string& op = r.Operation->Name;
  // Example: "ListRequest" has 11 characters, so the comparison starts at 4. The size check comes
  // first because the subtraction is unsigned and would wrap for shorter names.
  if (r.IsJsonBody && op.size() >= 7 && op.compare(op.size() - 7, 7, "Request") == 0) {
    auto body = r.Params.ToJSON();
    if (!body.is_null() && !body.empty()) entry["Body"] = std::move(body);
  }
  if (!response.is_null() && !response.empty()) entry["Response"] = std::move(response);
  entry["Type"] = type;
  if (r.Config.LogAccount) {
    auto account = r.Config.LogAccount(r.Context());
    // A null or empty account is omitted.
    if (account && !account->empty()) entry["AccountId"] = *account;
  }
  // Masking must stay after the last field is added, since it works on the finished entry:
  // Request, Body and Response all pass through it.
  redact::MaskJSON(entry);
  r.Config.Logger->Debug({"[" + type + " Struct]", zarn::jsonx::Write(entry, {.indent = 0, .trailing_newline = false})});
}

// Either level switches on both directions. LogOutput can be called outside the handler lists, so
// the logger and level are tested here and not only at installation.
bool StructLogOn(const request::Request& r) {
  return r.Config.Logger &&
         (r.Config.LogLevelMatches(LogLevelDebugInput) || r.Config.LogLevelMatches(LogLevelDebugOutput));
}

void LogInput(request::Request& r) {
  if (!StructLogOn(r)) return;
  LogStructLog(r, "DEBUG", "Request", nlohmann::ordered_json(r.Input), nullptr);
}

}  // namespace

namespace internal {
// The functions above are local to this source file; these forwarders give AddDebugHandlers
// something it can link to.
void LogRequestHandler(request::Request& r) { LogRequest(r); }
void LogInputHandler(request::Request& r) { LogInput(r); }
void LogResponseHandler(request::Request& r) { LogResponse(r); }
}  // namespace internal

// Installed at the back of Complete, where r.Data holds whatever the request ended with; empty
// data simply leaves Response out.
void LogOutput(request::Request& r) {
  if (!StructLogOn(r)) return;
  LogStructLog(r, "DEBUG", "Response", nullptr, r.Data.ToJSON());
}

}  // namespace halvex::client
