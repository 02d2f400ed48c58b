/*
 * Builds a multipart form as a chain of body segments. Writer gathers boundaries, headers and
 * in-memory values as text in pending_; a body without bytes at hand closes that text off as a
 * segment and follows as its own, so its contents are not copied here. Parts must come before
 * Close, and Body joins the segments with the remaining text. The internal helpers turn the
 * encoder's dotted keys into bracketed part names and format the leaf values.
 */
#include "sdk/service/zarnruntime/pkg/apiform/apiform.h"

#include <array>
#include <charconv>

#include "base/gofmt/gofmt.h"

namespace halvex::apiform {

File File::Open(std::string path) {
  File f;
  f.body = zarn::httpx::Body::FromFile(path);
  f.name = std::move(path);
  return f;
}

Writer::Writer(const zarn::RandomSource& random) {
  std::array<uint8_t, 30> b{};
  // A source that cannot fill leaves zeros: still a valid boundary.
  (void)random.Fill(b);
  static constexpr char kHex[] = "0123456789abcdef";
  // High half first, two characters a byte: 0xa3 becomes a3, and 30 bytes give 60 characters.
  for (uint8_t c : b) {
    boundary_.push_back(kHex[c >> 4]);
    boundary_.push_back(kHex[c & 15]);
  }
}

void Writer::Text(std::string_view s) { pending_ += s; }

void Writer::CreatePart(std::vector<std::pair<std::string, std::string>> headers,
                        std::shared_ptr<const zarn::httpx::Body> body) {
  // The line break before a delimiter belongs to the delimiter, so the first part goes without it.
  Text(first_ ? "--" : "\r\n--");
  first_ = false;
  Text(boundary_);
  Text("\r\n");
  std::stable_sort(headers.begin(), headers.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [k, v] : headers) {
    Text(k);
    Text(": ");
    Text(v);
    Text("\r\n");
  }
  Text("\r\n");
  if (body && body->Bytes()) {
    Text(*body->Bytes());
  } else if (body) {
    // The text so far must become a segment before the body to keep the form's order; clear() is
    // needed since a moved-from string has unspecified contents.
    segments_.push_back(zarn::httpx::Body::FromString(std::move(pending_)));
    pending_.clear();
    segments_.push_back(std::move(body));
  }
}

void Writer::WriteField(std::string_view name, std::string_view value) {
  CreatePart({{"Content-Disposition", "form-data; name=\"" + internal::EscapeQuotes(name) + "\""}},
             zarn::httpx::Body::FromString(std::string(value)));
}

void Writer::Close() {
  Text("\r\n--");
  Text(boundary_);
  Text("--\r\n");
}

std::shared_ptr<const zarn::httpx::Body> Writer::Body() const {
  std::vector<std::shared_ptr<const zarn::httpx::Body>> parts = segments_;
  parts.push_back(zarn::httpx::Body::FromString(pending_));
  if (parts.size() == 1) return parts[0];
  return zarn::httpx::Body::Concat(std::move(parts));
}

namespace internal {

std::string ConvertName(std::string_view key) {
  size_t dot = key.find('.');
  if (dot == std::string_view::npos) return std::string(key);
  std::string out(key.substr(0, dot));
  while (dot != std::string_view::npos) {
    size_t next = key.find('.', dot + 1);
    out += '[';
    // The last name has no dot after it, and a count of npos takes the rest of the key.
    out += key.substr(dot + 1, next == std::string_view::npos ? next : next - dot - 1);
    out += ']';
    dot = next;
  }
  return out;
}

std::string EscapeQuotes(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string FormatFloat32(float v) {
  // Large enough for any float: fixed notation gives at most 39 digits before the point, and
  // to_chars writes the shortest text that reads back the same.
  char buf[128];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string FormatFloat64(double v) {
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string FormatTime(std::chrono::system_clock::time_point t, bool date_only) {
  std::string s = zarn::gofmt::RFC3339(t);
  return date_only ? s.substr(0, s.find('T')) : s;
}

zarn::Error WriteFile(const std::string& key, const File& f, Writer& w) {
  if (!f.body) return {};
  std::string filename = "anonymous_file";
  // An explicit filename is used as given, but a path loses its directories: dir/a.png becomes
  // a.png.
  if (f.filename) {
    filename = *f.filename;
  } else if (!f.name.empty()) {
    size_t slash = f.name.find_last_of('/');
    filename = slash == std::string::npos ? f.name : f.name.substr(slash + 1);
  }
  std::string name = ConvertName(EscapeQuotes(key));
  w.CreatePart({{"Content-Disposition",
                 "form-data; name=\"" + name + "\"; filename=\"" + EscapeQuotes(filename) + "\""},
                {"Content-Type", f.content_type.value_or("application/octet-stream")}},
               f.body);
  return {};
}

}  // namespace internal

zarn::Result<std::string> internal::Encoder::ElementKey(const std::string& key, size_t i) const {
  if (array_fmt_ == "comma" || array_fmt_ == "repeat") return key;
  if (array_fmt_ == "brackets") return key + "[]";
  // With key images and index 2 this gives images.2, which ConvertName later writes as images[2];
  // an empty key gives just 2.
  if (array_fmt_ == "indices:dots") return key.empty() ? std::to_string(i) : key + "." + std::to_string(i);
  if (array_fmt_ == "indices:brackets") {
    return key.empty() ? std::to_string(i) : key + "[" + std::to_string(i) + "]";
  }
  return zarn::Fail("apiform: unsupported array format");
}

}  // namespace halvex::apiform
