/*
 * Turns doubles, times and codec-written values into query text, and walks JSON values whose type
 * is known only at run time. EncodeJSON writes scalars straight to the output and passes arrays
 * and objects to EncodeList and EncodeMap, which come back to it for each nested value.
 */
#include "sdk/service/zarnruntime/pkg/apiquery/apiquery.h"

#include <charconv>

#include "base/core/json_library.h"
#include "base/gofmt/gofmt.h"

namespace halvex::apiquery::internal {

std::string FormatFloat(double v) {
  // Fixed notation can run long, as 1e300 alone takes 301 digits, so the buffer is far larger than
  // exponent form would need.
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (r.ec != std::errc()) return zarn::jsonx::FormatFloat(v);
  return std::string(buf, r.ptr);
}

std::string FormatTime(std::chrono::system_clock::time_point t, bool date_only) {
  std::string s = zarn::gofmt::RFC3339(t);
  return date_only ? s.substr(0, s.find('T')) : s;
}

std::string JSONText(const zarn::reflect::Value& v) { return zarn::jsonx::Marshal(v.ToJSON()); }

zarn::Error Encoder::EncodeJSON(const std::string& key, const nlohmann::json& v, std::vector<Pair>& out) const {
  switch (v.type()) {
    case nlohmann::json::value_t::string: out.push_back({key, v.get<std::string>()}); return {};
    case nlohmann::json::value_t::boolean: out.push_back({key, v.get<bool>() ? "true" : "false"}); return {};
    case nlohmann::json::value_t::number_integer: out.push_back({key, std::to_string(v.get<int64_t>())}); return {};
    case nlohmann::json::value_t::number_unsigned: out.push_back({key, std::to_string(v.get<uint64_t>())}); return {};
    case nlohmann::json::value_t::number_float: out.push_back({key, FormatFloat(v.get<double>())}); return {};
    case nlohmann::json::value_t::array: {
      // Copied into a vector because EncodeList takes only vectors; the object case likewise
      // builds a map for EncodeMap.
      std::vector<nlohmann::json> items(v.begin(), v.end());
      return EncodeList(key, items, out);
    }
    case nlohmann::json::value_t::object: {
      std::map<std::string, nlohmann::json> m;
      for (auto it = v.begin(); it != v.end(); ++it) m[it.key()] = it.value();
      return EncodeMap(key, m, out);
    }
    // A JSON null lands here and gives neither a pair nor an error.
    default: return {};
  }
}

}  // namespace halvex::apiquery::internal
