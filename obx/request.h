// The request and answer of one object-storage exchange, as the signer and
// the status check see them.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/httpx/httpx.h"
#include "base/url/url.h"

namespace zarn::obx {

// Canonical header name -> values.
using HeaderMap = std::map<std::string, std::vector<std::string>>;

// `path` (an escaped URL path) with every "." and ".." segment written as
// "%2E" and "%2E%2E".
std::string EscapeDotSegments(std::string_view path);

struct Request {
  std::string Scheme = "https";
  std::string Method = "GET";
  std::string Host;  // host, with the port when the endpoint has one
  std::string Path = "/";  // unescaped, begins with "/"
  // The path as sent and signed, already escaped, when a segment of it holds
  // a "/" of its own; empty otherwise.
  std::string RawPath;
  std::optional<int64_t> ContentLength;
  // The body as it is sent (possibly framed with a CRC trailer); null: none.
  std::shared_ptr<httpx::Reader> Content;
  url::Values Query;
  HeaderMap Header;
  // A fixed signing time; none means the signer's clock.
  std::optional<std::chrono::system_clock::time_point> RequestDate;
  // Signed in place of Host when non-empty.
  std::string RequestHost;
  std::string Key;
  // Asks the transport to time the body for the slow-transfer log.
  bool enableSlowLog = false;
  // The body and its length as the operation gave them, before framing.
  std::shared_ptr<httpx::Reader> rawContent;
  std::optional<int64_t> rawContentLen;

  // The URL text: the path escaped as a URL path, the query form-encoded
  // with names sorted; "?" only with a query. Segments "." and ".." of an
  // object key are escaped, so that nothing on the way folds them into
  // another object's path.
  std::string URL() const;
};

// A byte range, both ends inclusive.
struct Range {
  int64_t Start = 0;
  int64_t End = 0;
  // "bytes=<start>-<end>", the value of a "Range" header.
  std::string String() const { return "bytes=" + std::to_string(Start) + "-" + std::to_string(End); }
};

struct RequestInfo {
  std::string RequestID;  // "X-Obx-Request-Id"
  std::string ID2;        // "X-Obx-Id-2"
  int StatusCode = 0;
  std::string EcCode;  // "X-Obx-Ec"
  httpx::Header Header;
};

struct Response {
  int StatusCode = 0;
  int64_t ContentLength = -1;
  httpx::Header Header;
  std::unique_ptr<httpx::Reader> Body;  // null: none, or closed
  std::string RequestUrl;
  std::string Key;
  std::string Method;  // the request's, for messages that name the exchange

  RequestInfo Info() const;
  void Close() { Body.reset(); }
};

}  // namespace zarn::obx
