#include "sdk/service/zarnruntime/model/jsonrules/doc.h"

#include "base/jsonx/json.h"
#include "base/jsonx/scan.h"


namespace halvex::jsonrules {
namespace {

bool IsSpace(char c) { return zarn::jsonx::internal::IsSpace(c); }

// Lays the scanner's events out as the flat node vector.
class NodeBuilder {
 public:
  explicit NodeBuilder(std::vector<Node>& nodes) : nodes_(nodes) {}

  void BeginObject(size_t pos) { Open(Kind::kObject, pos); }
  void BeginArray(size_t pos) { Open(Kind::kArray, pos); }
  void EndObject(size_t end) { Close(end); }
  void EndArray(size_t end) { Close(end); }
  void Key(size_t b, size_t e, bool escaped) {
    ++nodes_[open_.back()].count;
    Leaf(Kind::kString, b, e, escaped);
  }
  void String(size_t b, size_t e, bool escaped) {
    Counted();
    Leaf(Kind::kString, b, e, escaped);
  }
  void Number(size_t b, size_t e) {
    Counted();
    Leaf(Kind::kNumber, b, e, false);
  }
  void Literal(zarn::jsonx::LiteralKind k, size_t b, size_t e) {
    Counted();
    Leaf(k == zarn::jsonx::LiteralKind::kNull ? Kind::kNull
         : k == zarn::jsonx::LiteralKind::kTrue ? Kind::kTrue
                                                : Kind::kFalse,
         b, e, false);
  }

 private:
  // An element of an array counts where it starts; a member of an object
  // counts at its key.
  void Counted() {
    if (!open_.empty() && nodes_[open_.back()].kind == Kind::kArray) ++nodes_[open_.back()].count;
  }
  void Leaf(Kind k, size_t b, size_t e, bool escaped) {
    auto next = static_cast<uint32_t>(nodes_.size() + 1);
    nodes_.push_back(Node{k, escaped, static_cast<uint32_t>(b), static_cast<uint32_t>(e), next, 0});
  }
  void Open(Kind k, size_t pos) {
    Counted();
    nodes_.push_back(Node{k, false, static_cast<uint32_t>(pos), 0, 0, 0});
    open_.push_back(static_cast<uint32_t>(nodes_.size() - 1));
  }
  void Close(size_t end) {
    Node& n = nodes_[open_.back()];
    open_.pop_back();
    n.end = static_cast<uint32_t>(end);
    n.next = static_cast<uint32_t>(nodes_.size());
  }

  std::vector<Node>& nodes_;
  std::vector<uint32_t> open_;
};

}  // namespace

std::string_view KindName(Kind k) {
  switch (k) {
    case Kind::kNull: return "null";
    case Kind::kFalse:
    case Kind::kTrue: return "bool";
    case Kind::kNumber: return "number";
    case Kind::kString: return "string";
    case Kind::kArray: return "array";
    case Kind::kObject: return "object";
  }
  return "value";
}

zarn::Result<Doc> Doc::Parse(std::string_view text) {
  Doc d;
  d.text_ = text;
  if (text.size() >= UINT32_MAX) return zarn::Fail("json: input too large");
  d.nodes_.reserve(text.size() / 6 + 4);
  NodeBuilder b(d.nodes_);
  const zarn::jsonx::ScanOptions opts{.max_depth = kMaxDepth, .bare_depth_error = true};
  if (auto e = zarn::jsonx::Scan(text, opts, b)) return zarn::Fail(e);
  return d;
}

void Doc::StrTo(uint32_t i, std::string* out) const {
  const Node& n = nodes_[i];
  zarn::jsonx::Unquote(text_.substr(n.begin + 1, n.end - n.begin - 2), out);
}

std::string Doc::Str(uint32_t i) const {
  std::string s;
  StrTo(i, &s);
  return s;
}

bool Doc::StrEquals(uint32_t i, std::string_view s, bool fold) const {
  const Node& n = nodes_[i];
  if (n.kind != Kind::kString) return false;
  std::string tmp;
  std::string_view v;
  if (n.escaped) {
    StrTo(i, &tmp);
    v = tmp;
  } else {
    v = text_.substr(n.begin + 1, n.end - n.begin - 2);
  }
  if (v.size() != s.size()) return false;
  if (!fold) return v == s;
  for (size_t k = 0; k < v.size(); ++k) {
    char a = v[k], b = s[k];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a | 0x20);
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b | 0x20);
    if (a != b) return false;
  }
  return true;
}

uint32_t Doc::Find(uint32_t obj, std::string_view key) const {
  uint32_t found = 0;
  if (nodes_[obj].kind != Kind::kObject) return 0;
  Members(obj, [&](uint32_t k, uint32_t v) {
    if (StrEquals(k, key) || StrEquals(k, key, true)) found = v;
  });
  return found;
}

std::string Doc::Compact(uint32_t i, bool escape_html) const {
  std::string_view s = Raw(i);
  std::string out;
  out.reserve(s.size());
  bool in_str = false;
  for (size_t k = 0; k < s.size(); ++k) {
    char c = s[k];
    if (in_str) {
      if (c == '\\') {
        out += c;
        out += s[++k];
        continue;
      }
      if (c == '"') in_str = false;
      if (escape_html) {
        if (c == '<') {
          out += "\\u003c";
          continue;
        }
        if (c == '>') {
          out += "\\u003e";
          continue;
        }
        if (c == '&') {
          out += "\\u0026";
          continue;
        }
        if (c == '\xE2' && k + 2 < s.size() && s[k + 1] == '\x80' && (s[k + 2] == '\xA8' || s[k + 2] == '\xA9')) {
          out += s[k + 2] == '\xA8' ? "\\u2028" : "\\u2029";
          k += 2;
          continue;
        }
      }
      out += c;
      continue;
    }
    if (IsSpace(c)) continue;
    if (c == '"') in_str = true;
    out += c;
  }
  return out;
}

std::string FormatFloat32(float f) { return zarn::jsonx::FormatFloat32(f); }

}  // namespace halvex::jsonrules
