// What the configuration's hooks and interceptors receive: a snapshot of a
// request (RequestInfo) and the call's coordinates (RequestMetadata).
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "sdk/halvex/client/metadata/client_info.h"
#include "sdk/halvex/response/response.h"
#include "sdk/internal/nethttp/http.h"

namespace halvex::request {
class Value;
}

namespace halvex::custom {

struct RequestMetadata {
  std::string ServiceName;
  std::string Version;
  std::string Action;
  std::string HttpMethod;
  std::string Region;
  std::shared_ptr<nethttp::Request> Request;  // none where the caller has none
  const nethttp::Values* RawQuery = nullptr;  // none where the caller has none
};

struct RequestInfo {
  std::optional<zarn::Ctx> Context;  // none while no context is bound
  std::shared_ptr<nethttp::Request> Request;
  std::shared_ptr<nethttp::Response> Response;
  std::string Name;
  std::string Method;
  metadata::ClientInfo ClientInfo;
  std::string URI;
  const nethttp::Header* Header = nullptr;  // the request's own map
  nethttp::URL URL;
  const request::Value* Input = nullptr;
  const request::Value* Output = nullptr;
  response::ResponseMetadata Metadata;
  zarn::Error Error;
};

// Hooks run around every send: Before once per attempt, After once per send
// with the value that the last Before returned.
using BeforeCall = std::function<std::any(const RequestInfo&)>;
using AfterCall = std::function<void(const std::any&, const RequestInfo&)>;

struct SdkInterceptor {
  BeforeCall Before;
  AfterCall After;
};

}  // namespace halvex::custom
