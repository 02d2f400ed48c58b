/*
 * Flattens a record into dotted query names by a recursive walk. Parse starts ParseValue with an
 * empty prefix; ParseValue strips references and picks a handler from the field's type tag or,
 * without one, from the value's kind. The record, list and map handlers call it again for their
 * children with a longer name, until ParseScalar writes one text value. The prefix and the shared
 * Values object carry everything down, as QueryParser holds no state. Absent values end their
 * branch without an error.
 */
#include "sdk/private/protocol/query/queryutil/queryutil.h"

#include <charconv>

#include "base/gofmt/gofmt.h"
#include "sdk/private/protocol/protocol.h"

namespace halvex::queryutil {

namespace {

using shape::Any;
using shape::Field;
using shape::Kind;

std::string Base64(const std::string& in) {
  static const char* tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    // Three bytes form one 24-bit number, cut into four 6-bit indexes: "abc" is 0x616263, giving
    // 24, 22, 9 and 35, so "YWJj". The uint8_t casts keep bytes above 0x7f from sign-extending
    // into their neighbours.
    uint32_t n = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    out += {tbl[n >> 18], tbl[(n >> 12) & 63], tbl[(n >> 6) & 63], tbl[n & 63]};
  }
  // One or two bytes may be left over and are padded to four characters: "a" gives "YQ==" and "ab"
  // gives "YWI=".
  if (i + 1 == in.size()) {
    uint32_t n = uint8_t(in[i]) << 16;
    out += {tbl[n >> 18], tbl[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    uint32_t n = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
    out += {tbl[n >> 18], tbl[(n >> 12) & 63], tbl[(n >> 6) & 63], '='};
  }
  return out;
}

// Plain decimal notation with the fewest digits that read back the same at
// the value's own width.
std::string FormatFloat(double d, int bits) {
  // Fixed notation can be long: the largest double takes 309 digits, and the smallest ones have
  // over 300 zeros after the point.
  char buf[512];
  // A float is narrowed back first; 0.1f formatted as a double would show the digits of its
  // widening error instead of "0.1".
  std::to_chars_result r = bits == 32 ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(d), std::chars_format::fixed)
                                      : std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string Join(const std::string& prefix, const std::string& name) {
  return prefix.empty() ? name : prefix + "." + name;
}

// %v of a value no rule covers.
std::string FormatV(Any v) {
  switch (v.shape->kind) {
    case Kind::kUint:
      return std::to_string(v.shape->get_uint(v.ptr));
    case Kind::kAny:
      return zarn::gofmt::FormatV(*v.shape->json(v.ptr));
    case Kind::kStream: {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%p", v.shape->stream_id(v.ptr));
      return buf;
    }
    default:
      return "{}";
  }
}

class QueryParser {
 public:
  zarn::Error ParseValue(nethttp::Values& v, Any value, const std::string& prefix, const Field* tag) {
    value = shape::Deref(value);
    if (!value) return {};
    std::string type = tag ? tag->Tag("type") : "";
    if (type.empty()) {
      switch (value.shape->kind) {
        case Kind::kRecord:
          type = "structure";
          break;
        case Kind::kList:
          type = "list";
          break;
        case Kind::kMap:
          type = "map";
          break;
        default:
          break;
      }
    }
    // The tag decides only where the kind agrees with it. Any other pairing, such as type "string"
    // on a record, falls through to ParseScalar, which returns an error for records, lists and
    // maps.
    if (type == "structure" && value.shape->kind == Kind::kRecord) return ParseStruct(v, value, prefix);
    if (type == "list" && (value.shape->kind == Kind::kList || value.shape->kind == Kind::kBytes)) {
      return ParseList(v, value, prefix, tag);
    }
    if (type == "map" && value.shape->kind == Kind::kMap) return ParseMap(v, value, prefix, tag);
    return ParseScalar(v, value, prefix, tag);
  }

 private:
  zarn::Error ParseStruct(nethttp::Values& v, Any value, const std::string& prefix) {
    for (const Field& f : value.shape->fields) {
      if (!f.Public() || !f.Tag("ignore").empty()) continue;
      Any elem{f.get(value.ptr), &f.shape()};
      std::string name;
      // locationNameList counts only together with flattened; otherwise locationName and then the
      // field's own name apply.
      if (!f.Tag("locationNameList").empty() && !f.Tag("flattened").empty()) {
        name = f.Tag("locationNameList");
      } else if (!f.Tag("locationName").empty()) {
        name = f.Tag("locationName");
      } else {
        name = std::string(f.name);
      }
      // This must look at the raw reference, since ParseValue would drop a missing one. The empty
      // prefix identifies the outermost record, and a token set to "" counts as present and is
      // sent as it is.
      if (prefix.empty() && f.name == "ClientToken" && elem.shape->kind == Kind::kRef &&
          elem.shape->elem().kind == Kind::kString && !elem.shape->present(elem.ptr)) {
        v.Set(name, protocol::GetIdempotencyToken());
        continue;
      }
      if (zarn::Error e = ParseValue(v, elem, Join(prefix, name), &f)) return e;
    }
    return {};
  }

  zarn::Error ParseList(nethttp::Values& v, Any value, const std::string& prefix, const Field* tag) {
    if (value.shape->IsAbsent(value.ptr)) return {};
    if (value.shape->kind == Kind::kBytes) return ParseScalar(v, value, prefix, tag);
    size_t n = value.shape->len(value.ptr);
    // An absent list writes nothing, but an empty one sends its bare name with empty text, so the
    // two stay distinct.
    if (n == 0) {
      v.Set(prefix, "");
      return {};
    }
    for (size_t i = 0; i < n; ++i) {
      Any elem{value.shape->at(value.ptr, i), &value.shape->elem()};
      std::string name = prefix.empty() ? std::to_string(i + 1) : prefix + "." + std::to_string(i + 1);
      // Elements get no tag, so a timestampFormat on the list field does not reach times held
      // directly in it. A null element writes nothing yet uses up its number, leaving a gap.
      if (zarn::Error e = ParseValue(v, elem, name, nullptr)) return e;
    }
    return {};
  }

  zarn::Error ParseMap(nethttp::Values& v, Any value, const std::string& prefix, const Field* tag) {
    if (value.shape->IsAbsent(value.ptr)) return {};
    std::vector<std::string> keys = value.shape->keys(value.ptr);
    if (keys.empty()) {
      v.Set(prefix, "");
      return {};
    }
    std::string base = prefix;
    // A map named M yields "M.entry.1.key", or "M.1.key" when flattened.
    if (!tag || tag->Tag("flattened").empty()) base += ".entry";
    std::string key_name = tag && !tag->Tag("locationNameKey").empty() ? tag->Tag("locationNameKey") : "key";
    std::string value_name = tag && !tag->Tag("locationNameValue").empty() ? tag->Tag("locationNameValue") : "value";
    // keys() comes in ascending order (std::map).
    for (size_t i = 0; i < keys.size(); ++i) {
      std::string n = base + "." + std::to_string(i + 1) + ".";
      // The key is written before the value is examined, so an entry with a null value still sends
      // its key.
      v.Set(n + key_name, keys[i]);
      Any elem{value.shape->entry(value.ptr, keys[i]), &value.shape->elem()};
      if (zarn::Error e = ParseValue(v, elem, n + value_name, nullptr)) return e;
    }
    return {};
  }

  zarn::Error ParseScalar(nethttp::Values& v, Any value, const std::string& name, const Field* tag) {
    const shape::Shape& s = *value.shape;
    switch (s.kind) {
      case Kind::kString:
        v.Set(name, s.get_string(value.ptr));
        return {};
      case Kind::kBytes:
        // Bytes without a "list" tag come here straight from ParseValue, so absence has to be
        // tested here as well as in ParseList.
        if (s.IsAbsent(value.ptr)) return {};
        v.Set(name, Base64(s.get_string(value.ptr)));
        return {};
      case Kind::kBool:
        v.Set(name, s.get_bool(value.ptr) ? "true" : "false");
        return {};
      case Kind::kInt:
        v.Set(name, std::to_string(s.get_int(value.ptr)));
        return {};
      case Kind::kFloat:
        v.Set(name, FormatFloat(s.get_float(value.ptr), s.bits));
        return {};
      case Kind::kTime: {
        std::string format = tag ? tag->Tag("timestampFormat") : "";
        if (format.empty()) format = std::string(protocol::kISO8601TimeFormatName);
        v.Set(name, protocol::FormatTime(format, s.get_time(value.ptr)));
        return {};
      }
      default:
        // Unsigned integers end here too, as the switch has no case for them.
        return zarn::Error::New("unsupported value for param " + name + ": " + FormatV(value) + " (" + s.type_name +
                                ")");
    }
  }
};

}  // namespace

zarn::Error Parse(nethttp::Values& v, Any record) {
  QueryParser q;
  return q.ParseValue(v, record, "", nullptr);
}

}  // namespace halvex::queryutil
