// The body of one data-plane request, encoded afresh for every attempt. By
// the kind of value it holds (first match):
//   - none: no body;
//   - raw bytes or a byte stream: sent as they are, as "application/json";
//   - a record with MarshalMultipart(): a multipart form with the form's
//     content type (its boundary included);
//   - a record with URLQuery(): no body; the encoded query goes on the URL;
//   - a record with MarshalJSON(), or any record of the reflection
//     mechanism: compact JSON with <, > and & escaped, "application/json".
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/core/error.h"
#include "base/core/json_library.h"
#include "base/httpx/httpx.h"
#include "base/jsonx/json.h"
#include "base/reflect/record.h"
#include "base/url/url.h"
#include "sdk/service/zarnruntime/model/chat.h"

namespace halvex::zarnruntime {

class RequestBody {
 public:
  struct Encoded {
    std::shared_ptr<const zarn::httpx::Body> body;  // null: no body
    std::string content_type;                       // with a body only
    std::string query;                              // appended to the URL after "?" when not empty
  };
  using Encoder = std::function<zarn::Result<Encoded>()>;

  RequestBody() = default;
  static RequestBody Bytes(std::string raw);
  static RequestBody Stream(std::shared_ptr<const zarn::httpx::Body> body);
  // A body encoded by `encode` (for values outside the kinds above).
  static RequestBody FromEncoder(Encoder encode) { return RequestBody(std::move(encode), nullptr); }

  template <class T>
  static RequestBody Of(T value);

  bool empty() const { return !encode_; }
  zarn::Result<Encoded> Encode() const;
  // The chat request held, when the body is one.
  const model::ChatRequest* ChatRequest() const { return chat_.get(); }

 private:
  RequestBody(Encoder encode, std::shared_ptr<const model::ChatRequest> chat)
      : encode_(std::move(encode)), chat_(std::move(chat)) {}

  Encoder encode_;
  std::shared_ptr<const model::ChatRequest> chat_;
};

template <class T>
RequestBody RequestBody::Of(T value) {
  auto held = std::make_shared<const T>(std::move(value));
  Encoder encode = [held]() -> zarn::Result<Encoded> {
    if constexpr (requires { held->MarshalMultipart(); }) {
      auto form = held->MarshalMultipart();
      if (!form) return zarn::Fail(form.error());
      return Encoded{form->body, form->content_type, ""};
    } else if constexpr (requires { held->URLQuery(); }) {
      auto values = held->URLQuery();
      if (!values) return zarn::Fail(values.error());
      if constexpr (requires { values->Encode(); }) {
        return Encoded{nullptr, "", values->Encode()};
      } else {
        zarn::url::Values v;  // a plain map of key -> values
        for (const auto& [k, list] : *values) v.map()[k] = list;
        return Encoded{nullptr, "", v.Encode()};
      }
    } else {
      zarn::Result<std::string> json;
      if constexpr (requires { held->MarshalJSON(); }) {
        json = held->MarshalJSON();
      } else {
        json = zarn::jsonx::Encode(zarn::reflect::ToJSON(*held),
                                   {.indent = 0, .escape_html = true, .trailing_newline = false});
      }
      if (!json) return zarn::Fail(json.error());
      return Encoded{zarn::httpx::Body::FromString(std::move(*json)), "application/json", ""};
    }
  };
  std::shared_ptr<const model::ChatRequest> chat;
  if constexpr (std::is_base_of_v<model::ChatRequest, T>) chat = held;
  return RequestBody(std::move(encode), std::move(chat));
}

// The value as a JSON object: written as its JSON body would be, then read
// back (integers stay exact).
template <class T>
zarn::Result<nlohmann::json> StructToMap(const T& value) {
  zarn::Result<std::string> text;
  if constexpr (requires { value.MarshalJSON(); }) {
    text = value.MarshalJSON();
  } else {
    text = zarn::jsonx::Encode(zarn::reflect::ToJSON(value), {.indent = 0, .escape_html = true, .trailing_newline = false});
  }
  if (!text) return zarn::Fail(text.error());
  return zarn::jsonx::Parse(*text);
}

}  // namespace halvex::zarnruntime
