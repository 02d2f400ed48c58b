/*
 * Implements the query protocol as request handlers. Build sets Action and Version and picks the
 * JSON or the parameter encoder by method and content type. Unmarshal reads the answer once,
 * checks its envelope for an error and then decodes the payload into the output. UnmarshalError
 * turns a failed answer into the request's error. Both answer paths meet in processUnmarshalError,
 * report through the request's Error and close the body when done.
 */
#include "sdk/halvex/halvexquery/halvexquery.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>

#include "base/jsonx/json.h"
#include "sdk/halvex/halvexbody/halvexbody.h"
#include "sdk/halvex/halvexerr/halvexerr.h"
#include "sdk/halvex/halvexutil/halvexutil.h"
#include "sdk/halvex/response/response.h"
#include "sdk/halvex/special/special.h"

namespace halvex::halvexquery {

namespace {

using json = nlohmann::json;

// Reading failures and decoding failures both print a note (to the
// configuration's note writer: standard error unless replaced) and become
// the request's error.
void ReadFailed(request::Request& r, const zarn::Error& e) {
  WriteNote(r.Config, "read halvexbody err, " + e.Text() + "\n");
  r.Error = e;
}

void DecodeFailed(request::Request& r, const zarn::Error& e) {
  WriteNote(r.Config, "Unmarshal err, " + e.Text() + "\n");
  r.Error = e;
}

void CloseBody(request::Request& r) {
  // The body has been read (or is given up); closing it can only release it.
  if (r.HTTPResponse && r.HTTPResponse->Body && r.HTTPResponse->Body->CanClose()) (void)r.HTTPResponse->Body->Close();
}

zarn::Result<std::string> ReadBody(request::Request& r) {
  // A missing response or body reads as empty text. The stream can be consumed once, so callers
  // pass the text on instead of reading again.
  if (!r.HTTPResponse || !r.HTTPResponse->Body) return std::string();
  return zarn::httpx::ReadAnswerOf(r.HTTPResponse->StatusCode, *r.HTTPResponse->Body, zarn::httpx::kMaxAnswerBytes,
                                   r.HTTPResponse->ContentLength);
}

// Zero stands for having no response.
int Status(const request::Request& r) { return r.HTTPResponse ? r.HTTPResponse->StatusCode : 0; }

zarn::Result<response::HalvexResponse> DecodeEnvelope(const std::string& body) {
  // Integers stay exact: the parser keeps them as 64-bit integers.
  auto parsed = zarn::jsonx::Parse(body);
  if (!parsed) return zarn::Fail(parsed.error());
  response::HalvexResponse env;
  if (auto ok = zarn::reflect::FromJSON(*parsed, env); !ok) return zarn::Fail(ok.error());
  return env;
}

// The output record's Metadata field, when it has one that holds a
// ResponseMetadata (directly or by reference).
shape::Any MetadataField(const request::Request& r) {
  shape::Any rec = r.Data.Shaped();
  if (!rec || rec.shape->kind != shape::Kind::kRecord) return {};
  const shape::Shape* rm = &shape::ShapeOf<response::ResponseMetadata>();
  for (const shape::Field& f : rec.shape->fields) {
    if (f.name != "Metadata") continue;
    const shape::Shape& fs = f.shape();
    // Types are compared by the address of their shape. A field named Metadata that holds another
    // type is passed over, and the output then counts as having none.
    if (&fs == rm || (fs.kind == shape::Kind::kRef && &fs.elem() == rm)) return shape::Any{f.get(rec.ptr), &fs};
  }
  return {};
}

// Points the output's Metadata at the answer's ResponseMetadata (empties it
// when the answer had none).
void SetOutputMetadata(shape::Any field, const std::optional<response::ResponseMetadata>& meta) {
  if (!field) return;
  if (field.shape->kind == shape::Kind::kRef) {
    if (!meta) {
      field.shape->reset(field.ptr);
      return;
    }
    // The reference needs an object before the copy below can be written through it.
    field.shape->make(field.ptr);
    *static_cast<response::ResponseMetadata*>(field.shape->target(field.ptr)) = *meta;
    return;
  }
  *static_cast<response::ResponseMetadata*>(field.ptr) = meta ? *meta : response::ResponseMetadata{};
}

bool ForceNumbers(request::Request& r) {
  if (!r.Config.ForceJsonNumberDecode) return false;
  return r.Config.ForceJsonNumberDecode(r.Context(), r.MergeRequestInfo());
}

void processUnmarshalError(request::Request& r, response::HalvexResponse* env, const std::string* body,
                           zarn::Error failure);

// Returns true when the request has ended in an error and false when env holds a usable answer. A
// body that cannot be decoded also gives true.
bool processBodyError(request::Request& r, response::HalvexResponse& env, const std::string& body, bool /*force*/) {
  auto decoded = DecodeEnvelope(body);
  if (!decoded) {
    DecodeFailed(r, decoded.error());
    return true;
  }
  env = std::move(*decoded);
  // An error object with an empty code counts as no error.
  if (!env.ResponseMetadata || !env.ResponseMetadata->Error || env.ResponseMetadata->Error->Code.empty()) {
    return false;
  }
  const response::ResponseMetadata& meta = *env.ResponseMetadata;
  // An error can arrive with a success status: status 200 with code "Throttled" and request id
  // "r1" becomes a request failure carrying all three.
  zarn::Error failure = halvexerr::NewRequestFailure(halvexerr::New(meta.Error->Code, meta.Error->Message),
                                                     Status(r), meta.RequestId);
  r.Error = failure;
  // Hands over the decoded envelope and its text, since the body stream is already used up. The
  // call may still replace the error just set, through the hook or the simple form.
  processUnmarshalError(r, &env, &body, failure);
  return true;
}

void processUnmarshalError(request::Request& r, response::HalvexResponse* env, const std::string* body,
                           zarn::Error failure) {
  // Declared at function level because env and body may be pointed at these two and are used to
  // the end.
  response::HalvexResponse own;
  std::string own_body;
  if (!env && !body) {
    // Without an output to fill, the body stays unread and the error is a generic one with the
    // status and the request id known so far.
    if (!r.DataFilled()) {
      r.Error = halvexerr::NewRequestFailure(
          halvexerr::New("ServiceUnavailableException", "service is unavailable"), Status(r), r.RequestID);
      return;
    }
    auto read = ReadBody(r);
    if (!read) {
      ReadFailed(r, read.error());
      return;
    }
    own_body = std::move(*read);
    auto decoded = DecodeEnvelope(own_body);
    if (!decoded) {
      DecodeFailed(r, decoded.error());
      return;
    }
    own = std::move(*decoded);
    env = &own;
    body = &own_body;
  }

  // The hook sees the envelope first. An error it returns is final; if it returns none, the
  // standard handling below goes on.
  if (r.Config.CustomerUnmarshalError) {
    custom::RequestMetadata meta = r.Meta();
    if (zarn::Error e = r.Config.CustomerUnmarshalError(r.Context(), meta, *env)) {
      r.Error = e;
      return;
    }
  }

  bool simple = r.Config.SimpleError.value_or(false);
  if (env->ResponseMetadata) {
    const response::ResponseMetadata& meta = *env->ResponseMetadata;
    // The failure passed in has the full text form, so with SimpleError set it is not used and the
    // error is built again with the simple flag.
    if (failure && !simple) {
      r.Error = failure;
    } else if (meta.Error) {
      r.Error = halvexerr::NewRequestFailure(halvexerr::New(meta.Error->Code, meta.Error->Message), Status(r),
                                             meta.RequestId, simple);
    } else {
      // An envelope without an error object still fails, with the generic
      // code the status check gave and the platform's request id.
      r.Error = halvexerr::NewRequestFailure(halvexerr::New("UnknownError", "unknown error"), Status(r),
                                             meta.RequestId, simple);
    }
    // A plain JSON output has no Metadata field to fill.
    if (r.Data.JSONObject()) return;
    if (shape::Any field = MetadataField(r)) {
      // Set before the two copies below, so that both carry the HTTP status.
      env->ResponseMetadata->HTTPCode = Status(r);
      r.Metadata = *env->ResponseMetadata;
      SetOutputMetadata(field, env->ResponseMetadata);
    }
    return;
  }

  // Without ResponseMetadata the body is tried as the simple error form, and failing to parse or
  // decode it replaces the request's error.
  auto parsed = zarn::jsonx::Parse(*body);
  response::HalvexSimpleError simple_error;
  if (!parsed) {
    DecodeFailed(r, parsed.error());
    return;
  }
  if (auto ok = zarn::reflect::FromJSON(*parsed, simple_error); !ok) {
    DecodeFailed(r, ok.error());
    return;
  }
  // The request keeps the generic failure of the status check.
}

}  // namespace

void Build(request::Request& r) {
  nethttp::Values body;
  body.Set("Action", r.Operation->Name);
  body.Set("Version", r.ClientInfo.APIVersion);

  if (r.Config.ExtraUserAgent && !r.Config.ExtraUserAgent->empty()) {
    const std::string& ua = *r.Config.ExtraUserAgent;
    // The addition gets a leading slash unless it has one: "tool" becomes "/tool" and "/tool"
    // stays. The check for empty text above makes reading ua[0] valid.
    request::AddToUserAgent(r, ua[0] == '/' ? ua : "/" + ua);
  }
  r.HTTPRequest->Host = r.HTTPRequest->Url.Host;

  std::string method = r.HTTPRequest->Method;
  std::transform(method.begin(), method.end(), method.begin(), [](unsigned char c) { return std::toupper(c); });
  std::string type = r.HTTPRequest->Header.Get("Content-Type");
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
  bool body_method = method == "PUT" || method == "POST" || method == "DELETE" || method == "PATCH";
  // JSON needs both a method with a body and a JSON type. POST without a type is sent as a form,
  // and PUT without one uses the query. GET with a JSON type goes to BodyParam, which refuses it.
  if (body_method && type.find("application/json") != std::string::npos) {
    r.HTTPRequest->Header.Set("Content-Type", "application/json; charset=utf-8");
    halvexbody::BodyJson(body, r);
  } else {
    halvexbody::BodyParam(body, r);
  }
}

// Does nothing, because the metadata is part of the body and Unmarshal reads it from there.
void UnmarshalMeta(request::Request&) {}

void Unmarshal(request::Request& r) {
  // The destructor closes the body on every return below, including the one for a request without
  // an output.
  struct Closer {
    request::Request& r;
    ~Closer() { CloseBody(r); }
  } closer{r};
  if (!r.DataFilled()) return;

  auto read = ReadBody(r);
  if (!read) {
    ReadFailed(r, read.error());
    return;
  }
  const std::string& body = *read;
  bool force = ForceNumbers(r);

  // A JSON output receives the whole answer, envelope included, before the error check. It
  // therefore holds the answer even when the request ends in an error.
  if (json* out = r.Data.JSONObject()) {
    auto parsed = zarn::jsonx::Parse(body);
    if (!parsed) {
      DecodeFailed(r, parsed.error());
      return;
    }
    *out = std::move(*parsed);
    auto code = halvexutil::ObtainSdkValue("ResponseMetadata.Error.Code", *out);
    if (!code) {
      r.Error = code.error();
      return;
    }
    if (!code->is_null()) {
      response::HalvexResponse env;
      // The result is not needed, since this branch returns either way; the call is made for the
      // error it sets.
      processBodyError(r, env, body, force);
    }
    return;
  }

  response::HalvexResponse env;
  // On true the error is already in place, and the output must not be filled from the answer.
  if (processBodyError(r, env, body, force)) return;
  if (shape::Any field = MetadataField(r)) {
    if (env.ResponseMetadata) {
      env.ResponseMetadata->HTTPCode = Status(r);
      r.Metadata = *env.ResponseMetadata;
    }
    SetOutputMetadata(field, env.ResponseMetadata);
  }

  json payload;
  // The order sets the precedence: the configuration's hook, then a special function registered
  // for the service, then the envelope's Result as it is.
  if (r.Config.CustomerUnmarshalData) {
    payload = r.Config.CustomerUnmarshalData(r.Context(), r.MergeRequestInfo(), env);
  } else if (const special::ResponseSpecial* fn = special::ResponseSpecialMapping(r.ClientInfo.ServiceName)) {
    payload = (*fn)(env.ResponseMetadata, env.Result, r.Data);
  } else {
    payload = env.Result;
  }
  // The payload is written out and parsed again before it is decoded, so values made by a hook or
  // special function pass through the same parser as a body. Each step can fail and reports
  // through DecodeFailed.
  auto text = zarn::jsonx::Encode(nlohmann::ordered_json(payload), {0, true, false});
  if (!text) {
    DecodeFailed(r, text.error());
    return;
  }
  auto reparsed = zarn::jsonx::Parse(*text);
  if (!reparsed) {
    DecodeFailed(r, reparsed.error());
    return;
  }
  if (auto ok = r.Data.FromJSON(*reparsed); !ok) DecodeFailed(r, ok.error());
}

void UnmarshalError(request::Request& r) {
  // Null arguments make the call read the body itself, so closing has to come afterwards.
  processUnmarshalError(r, nullptr, nullptr, {});
  CloseBody(r);
}

// The handler is a function-local static, built once on first use, so the returned reference stays
// valid for callers that keep it. The three functions below work the same way.
const request::NamedHandler& BuildHandler() {
  static const request::NamedHandler h{"halvexsdk.halvexquery.Build", Build};
  return h;
}
const request::NamedHandler& UnmarshalHandler() {
  static const request::NamedHandler h{"halvexsdk.halvexquery.Unmarshal", Unmarshal};
  return h;
}
const request::NamedHandler& UnmarshalMetaHandler() {
  static const request::NamedHandler h{"halvexsdk.halvexquery.UnmarshalMeta", UnmarshalMeta};
  return h;
}
const request::NamedHandler& UnmarshalErrorHandler() {
  static const request::NamedHandler h{"halvexsdk.halvexquery.UnmarshalError", UnmarshalError};
  return h;
}

}  // namespace halvex::halvexquery
