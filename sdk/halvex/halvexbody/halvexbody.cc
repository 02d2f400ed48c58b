/*
 * Writes a request's input into its HTTP request, as parameters or as JSON. Both encoders first
 * collect the caller's input, then let the configuration's hooks add to it, and encode last, so
 * that hook additions are part of what is sent. They share the request as their state: failures go
 * to its Error, and the copy meant for logging goes to its Input.
 */
#include "sdk/halvex/halvexbody/halvexbody.h"

#include <algorithm>
#include <cctype>

#include "base/core/strings.h"
#include "base/jsonx/json.h"
#include "sdk/halvex/halvexerr/halvexerr.h"
#include "sdk/halvex/halvexutil/halvexutil.h"
#include "sdk/private/protocol/protocol.h"
#include "sdk/private/protocol/query/queryutil/queryutil.h"

namespace halvex::halvexbody {

namespace {

using json = nlohmann::json;

std::string Upper(std::string s) {
  // The unsigned char parameter matters, since toupper is undefined for negative char values.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

std::vector<std::string> Sensitives(const request::Request& r) {
  return r.Config.LogSensitives ? *r.Config.LogSensitives : std::vector<std::string>{};
}

// RawQuery points at the encoder's own values and is not a copy, so a hook may use it during its
// call but must not keep it.
custom::RequestMetadata Meta(request::Request& r, const nethttp::Values& body) {
  custom::RequestMetadata m = r.Meta();
  m.Request = r.HTTPRequest;
  m.RawQuery = &body;
  return m;
}

// The text of one entry of a JSON-object parameter set.
std::string EntryText(const json& v) {
  // Strings go in without quotes and null becomes empty text. Integers are dumped directly, not by
  // way of a double, which keeps large 64-bit values exact. Arrays and objects end up as JSON text
  // in a single parameter.
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_number_integer()) return v.dump();
  if (v.is_number_float()) return zarn::jsonx::FormatFloat(v.get<double>());
  if (v.is_null()) return "";
  return zarn::jsonx::Write(v, {0, false, false});
}

void AddHookParameters(const std::optional<std::map<std::string, std::string>>& extra, nethttp::Values& params) {
  if (!extra) return;
  // Add keeps existing values, so a hook that reuses a parameter name contributes a further value.
  for (const auto& [k, v] : *extra) params.Add(k, v);
}

}  // namespace

bool LogInputEnabled(const request::Request& r) {
  return r.Config.LogLevelMatches(LogLevelDebugInput) || r.Config.LogLevelMatches(LogLevelDebugOutput);
}

void BodyParam(nethttp::Values& body, request::Request& r) {
  nethttp::Header& h = r.HTTPRequest->Header;
  bool has_type = h.Has("Content-Type");
  // POST is a form whatever its content type, and the type is overwritten below. Other methods
  // need a form type: PUT with x-www-form-urlencoded is a form, GET without a type uses the query,
  // and GET with text/plain is refused.
  bool form = Upper(r.HTTPRequest->Method) == "POST" ||
              (has_type && zarn::LowerASCII(h.Get("Content-Type")).find("x-www-form-urlencoded") != std::string::npos);
  if (!form && has_type) {
    r.Error = halvexerr::New("SerializationError", "not support such content-type");
    return;
  }
  nethttp::Values form_values;
  // For a form the parameters are kept apart, so that Action and Version alone go into the URL.
  // Otherwise params is body itself and everything lands in the query.
  nethttp::Values& params = form ? form_values : body;

  if (const json* obj = r.Params.JSONObject(); obj && obj->is_object()) {
    // Beside what is there already, not in its place.
    for (auto it = obj->begin(); it != obj->end(); ++it) params.Add(it.key(), EntryText(*it));
  } else if (shape::Any rec = r.Params.Shaped()) {
    if (zarn::Error e = queryutil::Parse(params, rec)) {
      r.Error = halvexerr::New("SerializationError", "failed encoding Query request", e);
      return;
    }
  }

  zarn::Ctx ctx = r.Context();
  if (r.Config.ExtraHttpParameters) AddHookParameters(r.Config.ExtraHttpParameters(ctx), params);
  if (r.Config.ExtraHttpParametersWithMeta) {
    // Runs second, so on the query path the RawQuery this hook sees already holds the first hook's
    // additions.
    AddHookParameters(r.Config.ExtraHttpParametersWithMeta(ctx, Meta(r, body)), params);
  }

  if (form) {
    r.HTTPRequest->Url.RawQuery = body.Encode();
    h.Set("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
    r.SetStringBody(params.Encode());
    return;
  }
  std::string encoded = body.Encode();
  auto input = halvexutil::ParameterToMap(encoded, Sensitives(r), LogInputEnabled(r));
  r.Input = input ? *input : json(nullptr);
  r.HTTPRequest->Url.RawQuery = encoded;
}

void BodyJson(nethttp::Values& body, request::Request& r) {
  nethttp::Header& h = r.HTTPRequest->Header;
  if (!h.Has("Content-Type")) h.Set("Content-Type", "application/json; charset=utf-8");
  // Returns without an error and without setting a body or query. Build does not run into this, as
  // it calls here with a JSON type and PUT, POST, DELETE or PATCH.
  if (zarn::LowerASCII(h.Get("Content-Type")).find("application/json") == std::string::npos ||
      Upper(r.HTTPRequest->Method) == "GET") {
    return;
  }

  std::string text;
  if (const json* obj = r.Params.JSONObject()) {
    text = zarn::jsonx::Marshal(*obj);
  } else if (shape::Any rec = r.Params.Shaped()) {
    // A missing idempotency token is filled in the caller's own record.
    for (const shape::Field& f : rec.shape->fields) {
      if (f.name != "ClientToken") continue;
      shape::Any field{f.get(rec.ptr), &f.shape()};
      // Applies to a reference to a string that is not set; a token given by the caller stays.
      // make has to come before target, which needs a string to point at.
      if (field.shape->kind == shape::Kind::kRef && field.shape->elem().kind == shape::Kind::kString &&
          !field.shape->present(field.ptr)) {
        field.shape->make(field.ptr);
        field.shape->elem().set_string(field.shape->target(field.ptr), protocol::GetIdempotencyToken());
      }
    }
    // Marshalled after the loop above so that a generated token is part of the text.
    text = zarn::jsonx::Marshal(r.Params.ToJSON());
  } else if (r.Params.Filled()) {
    text = zarn::jsonx::Marshal(r.Params.ToJSON());
  } else {
    text = "null";
  }

  // Stays an empty object when the text is not one. Without parameters the body is "null", but
  // with a hook that adds nothing it becomes "{}", because the text is then made from obj again.
  json obj = json::object();
  if (auto parsed = zarn::jsonx::Parse(text); parsed && parsed->is_object()) obj = std::move(*parsed);
  if (r.Config.ExtraHttpJsonBody) {
    r.Config.ExtraHttpJsonBody(r.Context(), obj, Meta(r, body));
    text = zarn::jsonx::Marshal(obj);
  }

  r.SetStringBody(text);
  r.HTTPRequest->Url.RawQuery = body.Encode();
  r.IsJsonBody = true;
  auto input = halvexutil::BodyToMap(obj, Sensitives(r), LogInputEnabled(r));
  r.Input = input ? *input : json(nullptr);
  // Cleared after the text has been made from it; from here on the encoded body carries the input.
  r.Params = request::Value();
  h.Set("Accept", "application/json");
}

}  // namespace halvex::halvexbody
