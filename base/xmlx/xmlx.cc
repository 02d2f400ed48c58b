/*
 * Reads a small XML document into a root element and a flat list of its children, each a local
 * name with the text found anywhere beneath it. One cursor moves forward through the input: Root
 * skips the prolog, reads the start tag, hands the body to Content and then requires that nothing
 * but comments, processing instructions and space follows. Content calls itself for nested
 * elements and passes down the string that collects their text. The first error ends the parse and
 * is returned with the cursor's offset.
 */
#include "base/xmlx/xmlx.h"

#include <cstdint>

#include "base/text/utf8.h"

namespace zarn::xmlx {
namespace {

// Bounds the recursion of Content, and so the stack that nested input can use. The root's content
// is depth 1; an element written as "<a/>" does not recurse and is not counted.
constexpr int kMaxDepth = 64;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// A name is whatever lies between delimiters, so ":" and the bytes of UTF-8 sequences belong to
// it.
bool IsNameChar(char c) {
  return !IsSpace(c) && c != '>' && c != '/' && c != '=' && c != '<' && c != '"' && c != '\'' && c != '&';
}

// "s:Body" gives "Body". Only stored names are shortened; end tags are matched on the full name.
std::string_view LocalName(std::string_view name) {
  auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Holds a view, so the document must outlive the parser. Methods that succeed leave pos_ just past
// what they read, and the next one relies on that.
class Parser {
 public:
  explicit Parser(std::string_view doc) : s_(doc) {}

  Result<Element> Root() {
    if (Error err = Misc(true)) return Fail(err);
    if (!At("<")) return Fail(Err("no root element"));
    Element root;
    std::string name;
    bool empty = false;
    if (Error err = StartTag(name, empty)) return Fail(err);
    root.name = std::string(LocalName(name));
    if (!empty) {
      // The null text pointer drops character data directly inside the root; only text within its
      // children is kept.
      if (Error err = Content(name, 1, &root.children, nullptr)) return Fail(err);
    }
    if (Error err = Misc(false)) return Fail(err);
    if (pos_ != s_.size()) return Fail(Err("content after the root element"));
    return root;
  }

 private:
  Error Err(std::string_view what) const {
    return Error::New("xml: " + std::string(what) + " at offset " + std::to_string(pos_));
  }
  // Needs pos_ <= s_.size(), as substr throws beyond that. At the very end the view is empty and
  // this is false.
  bool At(std::string_view p) const { return s_.substr(pos_).starts_with(p); }
  void SkipSpace() {
    while (pos_ < s_.size() && IsSpace(s_[pos_])) ++pos_;
  }
  // On failure pos_ has not moved, so the offset in the error is where the search began.
  Error SkipPast(std::string_view end, std::string_view what) {
    auto at = s_.find(end, pos_);
    if (at == std::string_view::npos) return Err(std::string("unterminated ") + std::string(what));
    pos_ = at + end.size();
    return {};
  }

  // White space, comments and processing instructions around the root.
  Error Misc(bool prolog) {
    while (true) {
      SkipSpace();
      if (At("<!--")) {
        if (Error err = SkipPast("-->", "comment")) return err;
      } else if (At("<?")) {
        if (Error err = SkipPast("?>", "processing instruction")) return err;
      } else if (At("<!DOCTYPE") || At("<!doctype")) {
        // Refused on both sides of the root; the flag only picks the message. With no DOCTYPE, a
        // document cannot define entities, so Reference needs only the five built-in names.
        return Err(prolog ? "DOCTYPE is not allowed" : "DOCTYPE after the root element");
      } else {
        return {};
      }
    }
  }

  Error Name(std::string& out) {
    size_t start = pos_;
    while (pos_ < s_.size() && IsNameChar(s_[pos_])) ++pos_;
    if (pos_ == start) return Err("expected a name");
    out.assign(s_.substr(start, pos_ - start));
    return {};
  }

  // At "<": reads the tag through ">", its attributes checked and dropped.
  Error StartTag(std::string& name, bool& empty) {
    ++pos_;
    if (Error err = Name(name)) return err;
    while (true) {
      SkipSpace();
      if (pos_ >= s_.size()) return Err("unterminated tag");
      if (At("/>")) {
        pos_ += 2;
        empty = true;
        return {};
      }
      if (s_[pos_] == '>') {
        ++pos_;
        empty = false;
        return {};
      }
      std::string attr;
      if (Error err = Name(attr)) return err;
      SkipSpace();
      if (pos_ >= s_.size() || s_[pos_] != '=') return Err("expected '=' after an attribute name");
      ++pos_;
      SkipSpace();
      if (pos_ >= s_.size() || (s_[pos_] != '"' && s_[pos_] != '\'')) return Err("expected a quoted value");
      // The value ends at the same kind of quote that opened it, so "it's" in double quotes is one
      // value. References inside are not decoded, as the value is dropped.
      char q = s_[pos_++];
      auto end = s_.find(q, pos_);
      if (end == std::string_view::npos) return Err("unterminated attribute value");
      if (s_.substr(pos_, end - pos_).find('<') != std::string_view::npos) return Err("'<' in an attribute value");
      pos_ = end + 1;
    }
  }

  Error Reference(std::string& out) {
    auto end = s_.find(';', pos_);
    // The distance includes the "&", so at most 11 characters may stand before the ";". This keeps
    // a stray "&" from pairing with a distant semicolon; "&#x10FFFF;" has a distance of 9 and
    // fits.
    if (end == std::string_view::npos || end - pos_ > 12) return Err("unterminated reference");
    std::string_view ref = s_.substr(pos_ + 1, end - pos_ - 1);
    pos_ = end + 1;
    if (ref == "lt") {
      out += '<';
    } else if (ref == "gt") {
      out += '>';
    } else if (ref == "amp") {
      out += '&';
    } else if (ref == "apos") {
      out += '\'';
    } else if (ref == "quot") {
      out += '"';
    } else if (ref.size() >= 2 && ref[0] == '#') {
      // Only a lower-case "x" marks hex. In "&#X41;" the "X" is taken as a decimal digit and
      // refused.
      bool hex = ref[1] == 'x';
      std::string_view digits = ref.substr(hex ? 2 : 1);
      if (digits.empty()) return Err("empty character reference");
      uint32_t cp = 0;
      for (char c : digits) {
        int v;
        if (c >= '0' && c <= '9') {
          v = c - '0';
        } else if (hex && c >= 'a' && c <= 'f') {
          v = c - 'a' + 10;
        } else if (hex && c >= 'A' && c <= 'F') {
          v = c - 'A' + 10;
        } else {
          return Err("bad character reference");
        }
        cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(v);
        // Checked after each digit, so cp is at most 0x10FFFF before the next multiplication and
        // cannot overflow 32 bits, however many leading zeros there are.
        if (cp > 0x10FFFF) return Err("character reference out of range");
      }
      // Zero and the surrogate range are not characters XML allows.
      if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) return Err("character reference out of range");
      text::AppendRune(out, static_cast<char32_t>(cp));
    } else {
      return Err("unknown entity");
    }
    return {};
  }

  // The content of the element `name` through its end tag. Children of the
  // root go to `children`; text at any depth below goes to `text`.
  Error Content(const std::string& name, int depth, std::vector<std::pair<std::string, std::string>>* children,
                std::string* text) {
    if (depth > kMaxDepth) return Err("elements nested too deep");
    while (true) {
      if (pos_ >= s_.size()) return Err("unterminated element <" + name + ">");
      char c = s_[pos_];
      if (c == '&') {
        std::string ch;
        if (Error err = Reference(ch)) return err;
        // A reference is decoded and checked even where its text is dropped, so a bad one directly
        // inside the root still fails the parse.
        if (text) *text += ch;
      } else if (c != '<') {
        if (text) *text += c;
        ++pos_;
      } else if (At("</")) {
        pos_ += 2;
        std::string end;
        if (Error err = Name(end)) return err;
        SkipSpace();
        if (end != name || pos_ >= s_.size() || s_[pos_] != '>') return Err("mismatched end tag </" + end + ">");
        ++pos_;
        return {};
      } else if (At("<!--")) {
        if (Error err = SkipPast("-->", "comment")) return err;
      } else if (At("<![CDATA[")) {
        // Skips the nine characters of the opener. SkipPast then stops after "]]>", hence the 3
        // taken off: for "<![CDATA[x]]>" at offset 0, start is 9, pos_ ends at 13 and the length
        // is 1. The body is copied without decoding references.
        size_t start = pos_ + 9;
        pos_ = start;
        if (Error err = SkipPast("]]>", "CDATA section")) return err;
        if (text) text->append(s_.substr(start, pos_ - 3 - start));
      } else if (At("<?")) {
        if (Error err = SkipPast("?>", "processing instruction")) return err;
      } else if (At("<!")) {
        // Must come after the comment and CDATA tests, which also begin with "<!".
        return Err("declaration inside an element");
      } else {
        std::string child;
        bool empty = false;
        if (Error err = StartTag(child, empty)) return err;
        std::string* into = text;
        if (children) {
          // The entry is added before the content is read, so "<a/>" is listed with empty text and
          // repeated names each get their own entry, in document order.
          children->emplace_back(std::string(LocalName(child)), "");
          // This pointer into the vector stays valid because the nested call gets a null
          // `children` and cannot grow it. Deeper elements append to the same string: in
          // "<r><a>x<b>y</b></a></r>" the child "a" gets "xy".
          into = &children->back().second;
        }
        if (!empty) {
          if (Error err = Content(child, depth + 1, nullptr, into)) return err;
        }
      }
    }
  }

  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

// Returns the first match when a name repeats. A missing child and an empty one both give "", so a
// caller that must tell them apart has to look through `children`.
std::string Element::Child(std::string_view n) const {
  for (const auto& [k, v] : children) {
    if (k == n) return v;
  }
  return "";
}

Result<Element> ReadRoot(std::string_view doc) { return Parser(doc).Root(); }

}  // namespace zarn::xmlx
