// The multipart-form encoder: walks a record by its field table and writes
// one part per leaf value (plain fields for texts, numbers, booleans and
// times; file parts for File values, streamed from their source when the
// form is sent). Nested records, maps and lists become bracketed part
// names such as preprocess_configs[video][fps]. Parts follow the sorted
// field names at each record level, the sorted keys of each map and the
// order of each list.
//
// A field's part name is its key in the table; fields without one are left
// out. kOmitZero drops a zero member; kExtras marks a record's map of
// further parts, named like its fields; kDateOnly writes a time as its date.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"
#include "base/core/random.h"
#include "base/httpx/httpx.h"
#include "base/reflect/record.h"
#include "sdk/service/zarnruntime/pkg/param/param.h"

namespace halvex::apiform {

// A value read as a byte stream into a file part.
struct File {
  std::shared_ptr<const zarn::httpx::Body> body;  // null: no part
  std::string name;                               // a path; its last element is the file name
  std::optional<std::string> filename;            // the file name, when given outright
  std::optional<std::string> content_type;

  // The file at `path`, read when the form is sent.
  static File Open(std::string path);
};

// A multipart body under construction: parts in the order written, with a
// random boundary of 30 bytes in hexadecimal.
class Writer {
 public:
  explicit Writer(const zarn::RandomSource& random);

  void WriteField(std::string_view name, std::string_view value);
  // A part with the given headers (written sorted by name) and body.
  void CreatePart(std::vector<std::pair<std::string, std::string>> headers, std::shared_ptr<const zarn::httpx::Body> body);
  // Ends the form; nothing may be written after.
  void Close();

  const std::string& Boundary() const { return boundary_; }
  // "multipart/form-data; boundary=<boundary>".
  std::string FormDataContentType() const { return "multipart/form-data; boundary=" + boundary_; }
  // The whole form, streaming its file parts.
  std::shared_ptr<const zarn::httpx::Body> Body() const;

 private:
  void Text(std::string_view s);

  std::string boundary_;
  bool first_ = true;
  std::vector<std::shared_ptr<const zarn::httpx::Body>> segments_;
  std::string pending_;
};

// What MarshalMultipart gives the request builder.
struct Form {
  std::shared_ptr<const zarn::httpx::Body> body;
  std::string content_type;
};

namespace internal {

// a.b.c -> a[b][c].
std::string ConvertName(std::string_view key);
// Backslashes doubled, double quotes escaped.
std::string EscapeQuotes(std::string_view s);
std::string FormatFloat32(float v);
std::string FormatFloat64(double v);
std::string FormatTime(std::chrono::system_clock::time_point t, bool date_only);
zarn::Error WriteFile(const std::string& key, const File& f, Writer& w);

template <class T>
struct IsStringLike : std::bool_constant<std::is_convertible_v<const T&, std::string_view>> {};

class Encoder {
 public:
  explicit Encoder(std::string array_format) : array_fmt_(std::move(array_format)) {}

  template <class T>
  zarn::Error Encode(const std::string& key, const T& v, Writer& w, unsigned flags = 0) const {
    using U = std::remove_cv_t<T>;
    if constexpr (param::IsTimePoint<U>::value) {
      w.WriteField(ConvertName(key),
                   FormatTime(std::chrono::time_point_cast<std::chrono::system_clock::duration>(v),
                              flags & zarn::reflect::kDateOnly));
      return {};
    } else if constexpr (std::is_same_v<U, File>) {
      return WriteFile(key, v, w);
    } else if constexpr (zarn::reflect::IsOptional<U>::value || zarn::reflect::IsSharedPtr<U>::value) {
      if (!v) return {};
      return Encode(key, *v, w, flags);
    } else if constexpr (zarn::reflect::IsVector<U>::value) {
      return EncodeList(key, v, w);
    } else if constexpr (param::IsMap<U>::value) {
      return EncodeMap(key, v, w);
    } else if constexpr (param::IsUnion<U>()) {
      return EncodeUnion(key, v, w);
    } else if constexpr (zarn::reflect::IsRecord<U>) {
      return EncodeRecord(key, v, w);
    } else if constexpr (std::is_same_v<U, std::string>) {
      w.WriteField(ConvertName(key), v);
      return {};
    } else if constexpr (std::is_same_v<U, bool>) {
      w.WriteField(ConvertName(key), v ? "true" : "false");
      return {};
    } else if constexpr (std::is_integral_v<U> && sizeof(U) > 1) {
      w.WriteField(ConvertName(key), std::to_string(v));
      return {};
    } else if constexpr (std::is_same_v<U, float>) {
      w.WriteField(ConvertName(key), FormatFloat32(v));
      return {};
    } else if constexpr (std::is_same_v<U, double>) {
      w.WriteField(ConvertName(key), FormatFloat64(v));
      return {};
    } else {
      return zarn::Error::New("unknown type received at primitive encoder: " + zarn::reflect::GoTypeName<U>());
    }
  }

 private:
  zarn::Result<std::string> ElementKey(const std::string& key, size_t i) const;

  static std::string Join(const std::string& key, std::string_view name) {
    return key.empty() ? std::string(name) : key + "." + std::string(name);
  }

  template <class V>
  zarn::Error EncodeList(const std::string& key, const std::vector<V>& list, Writer& w) const {
    for (size_t i = 0; i < list.size(); ++i) {
      auto k = ElementKey(key, i);
      if (!k) return k.error();
      if (zarn::Error err = Encode(*k, list[i], w)) return err;
    }
    return {};
  }

  template <class M>
  zarn::Error EncodeMap(const std::string& key, const M& m, Writer& w) const {
    if constexpr (!IsStringLike<typename M::key_type>::value) {
      return zarn::Error::New("cannot encode a map with a non string key");
    } else {
      std::vector<std::pair<std::string, const typename M::mapped_type*>> entries;
      for (const auto& [k, v] : m) entries.push_back({std::string(std::string_view(k)), &v});
      std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      for (const auto& [k, v] : entries) {
        if (zarn::Error err = Encode(Join(key, k), *v, w)) return err;
      }
      return {};
    }
  }

  template <class R>
  zarn::Error EncodeRecord(const std::string& key, const R& r, Writer& w) const {
    struct Field {
      std::string name;
      std::function<zarn::Error(const std::string&)> write;
    };
    std::vector<Field> fields;
    std::function<zarn::Error()> extras;
    zarn::reflect::ApplyFields(
        [&](const auto&... f) {
          auto one = [&](const auto& fd) {
            using namespace zarn::reflect;
            const auto& member = r.*(fd.member);
            using M = std::remove_cvref_t<decltype(member)>;
            if constexpr (param::IsMap<M>::value) {
              if (fd.flags & kExtras) {
                extras = [this, &member, &key, &w] { return EncodeMap(key, member, w); };
                return;
              }
            }
            if ((fd.flags & kSkip) || fd.key.empty() || fd.key == "-") return;
            if ((fd.flags & kOmitZero) && param::IsZero(member)) return;
            unsigned flags = fd.flags;
            fields.push_back({std::string(fd.key), [this, &member, &w, flags](const std::string& k) {
                                return Encode(k, member, w, flags);
                              }});
          };
          (one(f), ...);
        },
        ZarnRecordFields(static_cast<const R*>(nullptr)));
    std::stable_sort(fields.begin(), fields.end(), [](const Field& a, const Field& b) { return a.name < b.name; });
    for (const auto& f : fields) {
      if (zarn::Error err = f.write(Join(key, f.name))) return err;
    }
    if (extras) return extras();
    return {};
  }

  template <class R>
  zarn::Error EncodeUnion(const std::string& key, const R& r, Writer& w) const {
    zarn::Error err;
    bool set = param::VisitUnionMember(r, [&](const auto& member, unsigned flags) {
      err = Encode(key, member, w, flags);
    });
    if (!set) return zarn::Error::New("apiform: union " + zarn::reflect::GoTypeName<R>() + " has no field set");
    return err;
  }

  std::string array_fmt_;
};

}  // namespace internal

// Writes the parts of `value` with list format `array_format` ("comma",
// "repeat", "brackets", "indices:dots", "indices:brackets").
template <class T>
zarn::Error Marshal(const T& value, Writer& w, const std::string& array_format = "brackets") {
  return internal::Encoder(array_format).Encode("", value, w);
}

// The record as a whole form with lists in brackets; the writer is closed
// also when encoding fails.
template <class T>
zarn::Result<Form> MarshalForm(const T& value, const zarn::RandomSource& random) {
  Writer w(random);
  zarn::Error err = Marshal(value, w);
  w.Close();
  if (err) return zarn::Fail(err);
  return Form{w.Body(), w.FormDataContentType()};
}

}  // namespace halvex::apiform
