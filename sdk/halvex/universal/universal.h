// Package universal: calls any open-API action of any cloud service by name,
// without a generated client: service name, action, API version, a method
// code and a content-type code, the parameters as a JSON object; the whole
// JSON answer comes back as an object.
#pragma once

#include <memory>
#include <string>

#include "base/core/error.h"
#include "base/core/json_library.h"
#include "sdk/halvex/client/client.h"
#include "sdk/halvex/request/value.h"
#include "sdk/halvex/session/session.h"

namespace halvex::universal {

// 0 GET, 1 HEAD, 2 POST, 3 PUT, 4 DELETE; any other value GET.
using HttpMethod = int;
inline constexpr HttpMethod GET = 0, HEAD = 1, POST = 2, PUT = 3, DELETE = 4;

// 1 "x-www-form-urlencoded", 2 "application/json"; any other value none.
using ContentType = int;
inline constexpr ContentType Default = 0, FormUrlencoded = 1, ApplicationJSON = 2;

struct RequestUniversal {
  std::string ServiceName;
  std::string Action;
  std::string Version;
  universal::HttpMethod HttpMethod = GET;
  universal::ContentType ContentType = Default;
};

std::string getMethod(HttpMethod m);
std::string getContentType(ContentType c);  // "" for none

// The output of a call, also on failure (then what was decoded, if anything).
struct CallResult {
  nlohmann::json Output;
  zarn::Error Error;
};

class Universal {
 public:
  explicit Universal(session::SessionPtr s) : Session(std::move(s)) {}

  // `input` null: an empty JSON object.
  CallResult DoCall(const RequestUniversal& req, const nlohmann::json* input = nullptr);
  // Input and output of any record or JSON type; an unset one stands for an
  // empty JSON object. Only the send's error is returned.
  zarn::Error DoCallWithType(const RequestUniversal& req, request::Value input, request::Value output);
  template <class In, class Out>
  zarn::Error DoCallWithType(const RequestUniversal& req, In* input, Out* output) {
    return DoCallWithType(req, input ? request::Value::Of(input) : request::Value(),
                          output ? request::Value::Of(output) : request::Value());
  }

  // A new client for the call's service (nothing is cached). A failure of
  // the session's client configuration is returned.
  zarn::Result<client::Client> newClient(const RequestUniversal& req);

  session::SessionPtr Session;
};

inline std::unique_ptr<Universal> New(session::SessionPtr s) { return std::make_unique<Universal>(std::move(s)); }

}  // namespace halvex::universal
