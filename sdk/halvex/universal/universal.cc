/*
 * Turns a service name, an action and a version into a signed call. Both public calls end in Send,
 * which makes a fresh client through newClient, describes the operation, sets the content type and
 * sends the request. The client combines the session's configuration with handlers for building,
 * signing and decoding. Inputs and outputs travel as request::Value objects pointing at storage
 * owned by the caller or by the calling method, which must outlive the send.
 */
#include "sdk/halvex/universal/universal.h"

#include "sdk/halvex/corehandlers/handlers.h"
#include "sdk/halvex/halvexquery/halvexquery.h"
#include "sdk/halvex/signer/halv/sign.h"

namespace halvex::universal {

std::string getMethod(HttpMethod m) {
  switch (m) {
    case HEAD:
      return "HEAD";
    case POST:
      return "POST";
    case PUT:
      return "PUT";
    case DELETE:
      return "DELETE";
    // Unknown codes fall through to GET instead of failing.
    default:
      return "GET";
  }
}

std::string getContentType(ContentType c) {
  switch (c) {
    case FormUrlencoded:
      return "x-www-form-urlencoded";
    case ApplicationJSON:
      return "application/json";
    default:
      return "";
  }
}

zarn::Result<client::Client> Universal::newClient(const RequestUniversal& req) {
  auto cc = Session->ClientConfig(req.ServiceName);
  if (!cc) return zarn::Fail(cc.error());
  metadata::ClientInfo info;
  info.ServiceName = req.ServiceName;
  // The signer falls back to ServiceID when SigningName is empty, so the service name is stored
  // here too.
  info.ServiceID = req.ServiceName;
  info.APIVersion = req.Version;
  info.Endpoint = cc->Endpoint;
  info.SigningName = cc->SigningName;
  info.SigningRegion = cc->SigningRegion;
  client::Client c = client::New(*cc->Config, info, cc->Handlers);
  // After the session's handlers, which therefore run first.
  c.Handlers.Build.PushBackNamed(corehandlers::SDKVersionUserAgentHandler());
  c.Handlers.Sign.PushBackNamed(signer::halv::SignRequestHandler());
  // Within the Build list this comes after the user-agent handler, following the order of the
  // pushes.
  c.Handlers.Build.PushBackNamed(halvexquery::BuildHandler());
  c.Handlers.Unmarshal.PushBackNamed(halvexquery::UnmarshalHandler());
  c.Handlers.UnmarshalMeta.PushBackNamed(halvexquery::UnmarshalMetaHandler());
  c.Handlers.UnmarshalError.PushBackNamed(halvexquery::UnmarshalErrorHandler());
  return c;
}

namespace {

// Shared by the typed and untyped calls. A client configuration failure is returned before any
// request is made.
zarn::Error Send(Universal& u, const RequestUniversal& req, request::Value input, request::Value output) {
  auto c = u.newClient(req);
  if (!c) return c.error();
  request::Operation op;
  op.Name = req.Action;
  op.HTTPMethod = getMethod(req.HttpMethod);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"  // GCC 12 false positive in std::string at -O3
  op.HTTPPath = "/";
#pragma GCC diagnostic pop
  request::RequestPtr r = c->NewRequest(op, std::move(input), std::move(output));
  // For the default code the header is left unset, not set to an empty value. It has to be in
  // place before Send, which runs the handlers.
  if (std::string type = getContentType(req.ContentType); !type.empty()) {
    r->HTTPRequest->Header.Set("Content-Type", type);
  }
  return r->Send();
}

}  // namespace

CallResult Universal::DoCall(const RequestUniversal& req, const nlohmann::json* input) {
  // A copy, so the caller's JSON is never handed to the handlers; null becomes {}.
  nlohmann::json in = input ? *input : nlohmann::json::object();
  CallResult out;
  out.Output = nlohmann::json::object();
  // The output is decoded straight into the result, so whatever was decoded survives an error.
  out.Error = Send(*this, req, request::Value::JSON(&in), request::Value::JSON(&out.Output));
  return out;
}

zarn::Error Universal::DoCallWithType(const RequestUniversal& req, request::Value input, request::Value output) {
  // Declared at function scope because the values below keep pointers to them until Send returns.
  nlohmann::json empty_in = nlohmann::json::object();
  nlohmann::json empty_out = nlohmann::json::object();
  if (!input.Filled()) input = request::Value::JSON(&empty_in);
  // The answer then goes into a local object and is dropped; the caller learns only whether the
  // call failed.
  if (!output.Filled()) output = request::Value::JSON(&empty_out);
  return Send(*this, req, std::move(input), std::move(output));
}

}  // namespace halvex::universal
