// The reply headers that every result record of the data-plane client
// keeps beside its decoded body.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/core/error.h"
#include "base/reflect/value.h"
#include <nlohmann/json_fwd.hpp>

namespace halvex::zarnruntime::model {

// Header name -> values in order, names as the reply gave them.
using HeaderMap = std::map<std::string, std::vector<std::string>>;

// Held by every result record under the field name "HttpHeader"; null in
// JSON until a reply has stored its headers.
class ReplyHeader {
 public:
  void SetHeader(HeaderMap h) { h_ = std::move(h); }
  const HeaderMap* GetHeader() const { return h_ ? &*h_ : nullptr; }
  const HeaderMap* Header() const { return GetHeader(); }
  // The first value of `name` (exact name first, then without regard to
  // letter case); "" when absent.
  std::string Get(std::string_view name) const;

 private:
  std::optional<HeaderMap> h_;
};

zarn::reflect::Value ZarnEncode(const ReplyHeader& h);
zarn::Error ZarnDecode(const nlohmann::json& j, ReplyHeader& h);

// The ReplyHeader of a result record: its member HttpHeader, or that of the
// answer it carries at its own level (a bot answer's Chat); null for a
// record without one.
template <class T>
ReplyHeader* ReplyHeaderOf(T& record) {
  if constexpr (requires { record.HttpHeader.SetHeader(HeaderMap{}); }) {
    return &record.HttpHeader;
  } else if constexpr (requires { record.Chat; }) {
    return ReplyHeaderOf(record.Chat);
  } else {
    return nullptr;
  }
}

}  // namespace halvex::zarnruntime::model
