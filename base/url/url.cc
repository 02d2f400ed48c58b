/*
 * Splits URL text into fields, prints it again, resolves references and handles query strings.
 * ParseURL peels off the fragment, scheme, query and authority in that order, and what is left is
 * the path. Path and Fragment are stored decoded, while User, RawQuery and Opaque stay as written.
 * RawPath is set when encoding Path afresh would not give back the input; EscapedPath picks
 * between the two, and String, RequestURI and ResolveReference all rely on it. Escape and Unescape
 * share the rules in ShouldEscape, chosen by Mode, so a change there affects both reading and
 * writing.
 */
#include "base/url/url.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"

namespace zarn::url {
namespace {

// The part of a URL a text belongs to; the same byte may be plain in one part and a separator in
// another.
enum class Mode { kPath, kPathSegment, kHost, kZone, kUserPassword, kQueryComponent, kFragment };

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
// Call it after IsHex: any character that is not a digit or a lower-case letter is taken for "A"
// to "F".
int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Decides for one byte, not one character. In the C locale bytes from 0x80 up are not letters, so
// UTF-8 text is escaped byte by byte.
bool ShouldEscape(unsigned char c, Mode mode) {
  if (std::isalnum(c)) return false;
  if (mode == Mode::kHost || mode == Mode::kZone) {
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';':
      case '=': case ':': case '[': case ']': case '<': case '>': case '"':
        return false;
    }
  }
  switch (c) {
    case '-': case '_': case '.': case '~':
      return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?': case '@':
      // A path keeps "/" because it separates segments, while a single segment must escape it. A
      // query component escapes the whole group, since "&", "=" and "+" have a meaning there.
      switch (mode) {
        case Mode::kPath: return c == '?';
        case Mode::kPathSegment: return c == '/' || c == ';' || c == ',' || c == '?';
        case Mode::kUserPassword: return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::kQueryComponent: return true;
        case Mode::kFragment: return false;
        // The host modes get here with "/", "?" or "@"; the others of this group have returned
        // above.
        default: break;
      }
      break;
  }
  if (mode == Mode::kFragment) {
    switch (c) {
      case '!': case '(': case ')': case '*': return false;
    }
  }
  return true;
}

// "a b&c" becomes "a+b%26c" as a query component and "a%20b&c" as a path.
std::string Escape(std::string_view s, Mode mode) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // The bytes must be unsigned, or c >> 4 could be negative and index outside kHex.
  for (unsigned char c : s) {
    if (ShouldEscape(c, mode)) {
      if (c == ' ' && mode == Mode::kQueryComponent) {
        out += '+';
      } else {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

zarn::Result<std::string> Unescape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c == '%') {
      // An escape needs two hex digits after the "%". "%4" at the end and "%zz" both fail, and the
      // message quotes at most three bytes.
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
        std::string_view bad = s.substr(i, std::min<size_t>(3, s.size() - i));
        return zarn::Fail("invalid URL escape " + zarn::gofmt::Quote(bad));
      }
      out += static_cast<char>(HexVal(s[i + 1]) * 16 + HexVal(s[i + 2]));
      i += 2;
    } else if (c == '+' && mode == Mode::kQueryComponent) {
      out += ' ';
    } else {
      // A host may hold literal non-ASCII bytes, but an ASCII byte that would need escaping, such
      // as a space, is an error.
      if ((mode == Mode::kHost || mode == Mode::kZone) && static_cast<unsigned char>(c) < 0x80 &&
          ShouldEscape(static_cast<unsigned char>(c), mode)) {
        return zarn::Fail("invalid character " + zarn::gofmt::Quote(std::string_view(&s[i], 1)) + " in host name");
      }
      out += c;
    }
  }
  return out;
}

// Takes the "u:p@" part out before quoting, so that credentials in the authority are not repeated
// in the message.
zarn::Error ParseFail(std::string_view raw, const std::string& reason) {
  return zarn::Error::New("parse " + zarn::gofmt::Quote(StripUserInfo(raw)) + ": " + reason);
}

// The length of the scheme that starts `s` (the index of its ":"), or 0 when
// `s` starts with none. A leading ":" is also 0; the parser reports it.
size_t SchemeLength(std::string_view s) {
  for (size_t i = 0; i < s.size(); i++) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (std::isalpha(c)) continue;
    if (std::isdigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) return 0;
      continue;
    }
    return c == ':' ? i : 0;
  }
  return 0;
}

// Where the user info of `raw` sits, "u:p@" included: the authority follows
// "//" (after the scheme, if any) and ends at the first "/", "?" or "#"; the
// user info ends at its last "@". {npos, 0} when there is none.
std::pair<size_t, size_t> UserInfoSpan(std::string_view raw) {
  std::string_view s = raw.substr(0, raw.find_first_of("?#"));
  size_t scheme = SchemeLength(s);
  size_t start = scheme == 0 ? 0 : scheme + 1;
  std::string_view rest = s.substr(start);
  // The same test as in ParseURL: without a scheme, "///x" is a path and has no authority. The two
  // must agree, or the wrong bytes would be removed.
  if (rest.substr(0, 2) != "//" || (scheme == 0 && rest.substr(0, 3) == "///")) return {std::string_view::npos, 0};
  start += 2;
  std::string_view authority = s.substr(start);
  authority = authority.substr(0, authority.find('/'));
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return {std::string_view::npos, 0};
  return {start, at + 1};
}

// Merges and cleans a path as RFC 3986 section 5.2 says: "." and ".."
// segments removed, `ref` relative to the folder of `base`.
std::string ResolvePath(std::string_view base, std::string_view ref) {
  std::string full;
  if (ref.empty()) {
    full = base;
  } else if (ref[0] != '/') {
    size_t i = base.rfind('/');
    // Keeps the base up to its last "/": "/a/b" with "c" gives "/a/c".
    full = std::string(base.substr(0, i == std::string_view::npos ? 0 : i + 1)) + std::string(ref);
  } else {
    full = ref;
  }
  if (full.empty()) return "";
  // The result is built behind a leading "/", and `first` says that the next element needs no
  // separator. For "/a/b/../c" the empty element before the first "/" makes dst run "/", "//a",
  // "//a/b", "//a", "//a/c"; the last step drops the doubled slash.
  std::string dst = "/";
  bool first = true;
  std::string_view remaining = full;
  std::string_view elem;
  bool found = true;
  while (found) {
    size_t slash = remaining.find('/');
    found = slash != std::string_view::npos;
    elem = remaining.substr(0, slash);
    remaining = found ? remaining.substr(slash + 1) : std::string_view();
    if (elem == ".") {
      first = false;
      continue;
    }
    if (elem == "..") {
      std::string str = dst.substr(1);
      size_t index = str.rfind('/');
      dst = "/";
      // Nothing is left to remove, so ".." at the root stays at the root.
      if (index == std::string::npos) {
        first = true;
      } else {
        dst += str.substr(0, index);
      }
    } else {
      if (!first) dst += '/';
      dst += elem;
      first = false;
    }
  }
  // A final "." or ".." names a folder, so "/a/b/.." becomes "/a/" with its slash.
  if (elem == "." || elem == "..") dst += '/';
  if (dst.size() > 1 && dst[1] == '/') dst.erase(0, 1);
  return dst;
}

// Takes the port with its ":"; a bare ":" passes as well as ":8080".
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

zarn::Result<std::string> ParseHost(std::string_view host) {
  // An address in brackets has colons of its own, so a port is looked for only after the last "]".
  // The brackets stay in the result, where Hostname and Port look for them.
  if (!host.empty() && host[0] == '[') {
    size_t i = host.rfind(']');
    if (i == std::string_view::npos) return zarn::Fail("missing ']' in host");
    std::string_view colon_port = host.substr(i + 1);
    if (!ValidOptionalPort(colon_port)) {
      return zarn::Fail("invalid port " + zarn::gofmt::Quote(colon_port) + " after host");
    }
    return std::string(host);
  }
  size_t i = host.rfind(':');
  if (i != std::string_view::npos) {
    std::string_view colon_port = host.substr(i);
    if (!ValidOptionalPort(colon_port)) {
      return zarn::Fail("invalid port " + zarn::gofmt::Quote(colon_port) + " after host");
    }
  }
  return Unescape(host, Mode::kHost);
}

// Whether `s` is already a valid encoding of a path: only bytes a path
// keeps as they are, reserved sub-delimiters and escapes.
bool ValidEncodedPath(std::string_view s) {
  for (unsigned char c : s) {
    // A "%" passes here without a look at its digits; EscapedPath finds a broken escape when it
    // decodes the text.
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';':
      case '=': case ':': case '@': case '[': case ']': case '%':
        continue;
    }
    if (ShouldEscape(c, Mode::kPath)) return false;
  }
  return true;
}

}  // namespace

std::string URL::EscapedPath() const {
  // RawPath counts only while it still decodes to Path, so a caller that changes Path alone does
  // not get the old text back. For "/a%2Fb" Path is "/a/b", and only RawPath remembers that the
  // second slash was escaped.
  if (!RawPath.empty() && ValidEncodedPath(RawPath)) {
    auto p = Unescape(RawPath, Mode::kPath);
    if (p && *p == Path) return RawPath;
  }
  // Escape would turn it into "%2A".
  if (Path == "*") return "*";
  return Escape(Path, Mode::kPath);
}

std::string URL::RequestURI() const {
  std::string result = Opaque;
  if (result.empty()) {
    result = EscapedPath();
    // An empty path is requested as "/".
    if (result.empty()) result = "/";
  } else if (result.rfind("//", 0) == 0) {
    // An opaque part that starts with "//" gets its scheme back, which makes the result a full
    // URL.
    result = Scheme + ":" + result;
  }
  // ForceQuery keeps a bare "?" that has no query after it.
  if (ForceQuery || !RawQuery.empty()) result += "?" + RawQuery;
  return result;
}

std::string URL::String() const {
  std::string buf;
  if (!Scheme.empty()) buf += Scheme + ":";
  if (!Opaque.empty()) {
    buf += Opaque;
  } else {
    if (!Scheme.empty() || !Host.empty() || HasUser) {
      if (!Host.empty() || !Path.empty() || HasUser) buf += "//";
      if (HasUser) buf += User + "@";
      buf += Escape(Host, Mode::kHost);
    }
    std::string path = EscapedPath();
    // Without this slash a relative path would run into the host name.
    if (!path.empty() && path[0] != '/' && !Host.empty()) buf += '/';
    // With nothing before it, "a:b" would be read back as scheme "a", so it is written "./a:b".
    if (buf.empty()) {
      size_t slash = path.find('/');
      std::string_view seg = std::string_view(path).substr(0, slash);
      if (seg.find(':') != std::string_view::npos) buf += "./";
    }
    buf += path;
  }
  if (ForceQuery || !RawQuery.empty()) buf += "?" + RawQuery;
  if (!Fragment.empty()) buf += "#" + Escape(Fragment, Mode::kFragment);
  return buf;
}

std::string URL::Hostname() const {
  std::string_view h = Host;
  // "[::1]:80" gives "::1"; the brackets are dropped and the colons inside them are left alone.
  if (!h.empty() && h[0] == '[') {
    size_t i = h.find(']');
    return std::string(i == std::string_view::npos ? h.substr(1) : h.substr(1, i - 1));
  }
  size_t i = h.rfind(':');
  return std::string(i == std::string_view::npos ? h : h.substr(0, i));
}

std::string URL::Port() const {
  std::string_view h = Host;
  size_t close = h.rfind(']');
  size_t i = h.rfind(':');
  // In "[::1]" the last ":" lies before the "]", so it is part of the address and there is no
  // port.
  if (i == std::string_view::npos || (close != std::string_view::npos && i < close)) return "";
  return std::string(h.substr(i + 1));
}

std::string URL::Origin() const {
  const std::string scheme = LowerASCII(Scheme);
  std::string host = LowerASCII(Hostname());
  // Hostname removed the brackets; without them the address would run together with the port.
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  std::string port = Port();
  if (port.empty()) port = scheme == "http" ? "80" : scheme == "https" ? "443" : "";
  return scheme + "://" + host + (port.empty() ? "" : ":" + port);
}

URL URL::ResolveReference(const URL& ref) const {
  URL url = ref;
  // Sets Path and RawPath together, by the same rule as ParseURL. If `p` does not decode, both
  // keep the values copied from `ref`.
  auto set_path = [&url](const std::string& p) {
    auto path = Unescape(p, Mode::kPath);
    if (!path) return;
    url.Path = *path;
    url.RawPath = Escape(url.Path, Mode::kPath) == p ? "" : p;
  };
  if (ref.Scheme.empty()) url.Scheme = Scheme;
  // A reference with its own scheme, host or user takes nothing more from the base; its path is
  // only cleaned of dot segments.
  if (!ref.Scheme.empty() || !ref.Host.empty() || ref.HasUser) {
    set_path(ResolvePath(ref.EscapedPath(), ""));
    return url;
  }
  if (!ref.Opaque.empty()) {
    url.User.clear();
    url.HasUser = false;
    url.Host.clear();
    url.Path.clear();
    return url;
  }
  if (ref.Path.empty() && !ref.ForceQuery && ref.RawQuery.empty()) {
    url.RawQuery = RawQuery;
    if (ref.Fragment.empty()) url.Fragment = Fragment;
  }
  // An opaque base has no path to merge with, so a reference without a path keeps the opaque part
  // whole.
  if (ref.Path.empty() && !Opaque.empty()) {
    url.Opaque = Opaque;
    url.User.clear();
    url.HasUser = false;
    url.Host.clear();
    url.Path.clear();
    return url;
  }
  url.Host = Host;
  url.User = User;
  url.HasUser = HasUser;
  set_path(ResolvePath(EscapedPath(), ref.EscapedPath()));
  return url;
}

std::string StripUserInfo(std::string_view raw) {
  auto [start, len] = UserInfoSpan(raw);
  std::string out(raw);
  if (start != std::string_view::npos) out.erase(start, len);
  return out;
}

std::string Redact(std::string_view raw) { return StripUserInfo(raw.substr(0, raw.find_first_of("?#"))); }

zarn::Result<URL> ParseURL(std::string_view raw) {
  for (unsigned char c : raw) {
    if (c < 0x20 || c == 0x7f) return zarn::Fail(ParseFail(raw, "net/url: invalid control character in URL"));
  }
  URL u;
  std::string_view rest = raw;
  // The fragment goes first, because a "?" or ":" after the "#" is part of it and must not be
  // taken for a separator.
  size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    auto frag = Unescape(rest.substr(hash + 1), Mode::kFragment);
    if (!frag) return zarn::Fail(ParseFail(raw, frag.error().Text()));
    u.Fragment = *frag;
    rest = rest.substr(0, hash);
  }
  if (rest.empty()) return u;
  if (rest[0] == ':') return zarn::Fail(ParseFail(raw, "missing protocol scheme"));
  if (size_t n = SchemeLength(rest); n > 0) {
    u.Scheme = std::string(rest.substr(0, n));
    for (auto& ch : u.Scheme) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    rest = rest.substr(n + 1);
  }
  // A single "?" at the very end is recorded as ForceQuery so that String can print it again.
  // "a?b?" has two, so it takes the other branch and its query is "b?".
  if (!rest.empty() && rest.back() == '?' && std::count(rest.begin(), rest.end(), '?') == 1) {
    u.ForceQuery = true;
    rest.remove_suffix(1);
  } else {
    size_t q = rest.find('?');
    if (q != std::string_view::npos) {
      u.RawQuery = std::string(rest.substr(q + 1));
      rest = rest.substr(0, q);
    }
  }
  if (rest.empty() || rest[0] != '/') {
    // A scheme with no "/" after it, as in "mailto:x", leaves the rest undivided in Opaque.
    if (!u.Scheme.empty()) {
      u.Opaque = std::string(rest);
      return u;
    }
    size_t slash = rest.find('/');
    // "1a:b" is refused because no scheme can start with a digit, while "x/1:2" is a path since
    // its ":" comes after a slash.
    if (rest.substr(0, slash).find(':') != std::string_view::npos) {
      return zarn::Fail(ParseFail(raw, "first path segment in URL cannot contain colon"));
    }
  }
  if ((!u.Scheme.empty() || rest.substr(0, 3) != "///") && rest.substr(0, 2) == "//") {
    std::string_view authority = rest.substr(2);
    size_t slash = authority.find('/');
    std::string_view after;
    if (slash != std::string_view::npos) {
      after = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    rest = after;
    // The last "@" ends the user info, so an earlier one belongs to it; UserInfoSpan uses the same
    // rule.
    size_t at = authority.rfind('@');
    std::string_view host = authority;
    if (at != std::string_view::npos) {
      u.HasUser = true;
      u.User = std::string(authority.substr(0, at));
      host = authority.substr(at + 1);
    }
    auto h = ParseHost(host);
    if (!h) return zarn::Fail(ParseFail(raw, h.error().Text()));
    u.Host = *h;
  }
  auto path = Unescape(rest, Mode::kPath);
  if (!path) return zarn::Fail(ParseFail(raw, path.error().Text()));
  u.Path = *path;
  // "/a%20b" is what Escape would write, so RawPath stays empty; "/a%2Fb" is not, so it is kept.
  if (Escape(u.Path, Mode::kPath) != rest) u.RawPath = std::string(rest);
  return u;
}

// A missing key and an empty first value both give ""; Has tells them apart.
std::string Values::Get(const std::string& key) const {
  auto it = m_.find(key);
  return it == m_.end() || it->second.empty() ? "" : it->second.front();
}
void Values::Set(const std::string& key, std::string value) { m_[key] = {std::move(value)}; }
void Values::Add(const std::string& key, std::string value) { m_[key].push_back(std::move(value)); }
void Values::Del(const std::string& key) { m_.erase(key); }
bool Values::Has(const std::string& key) const { return m_.count(key) != 0; }

std::string Values::Encode() const {
  std::string out;
  for (const auto& [k, vs] : m_) {
    std::string ke = QueryEscape(k);
    for (const auto& v : vs) {
      // Each pair writes at least its "=", so `out` is empty only before the first one.
      if (!out.empty()) out += '&';
      out += ke;
      out += '=';
      out += QueryEscape(v);
    }
  }
  return out;
}

// A bad piece is left out and the rest is still read, so the result can hold both values and an
// error; the error is the first one met.
ParsedQuery ParseQuery(std::string_view query) {
  ParsedQuery res;
  while (!query.empty()) {
    std::string_view key = query;
    size_t amp = key.find('&');
    if (amp != std::string_view::npos) {
      query = key.substr(amp + 1);
      key = key.substr(0, amp);
    } else {
      query = {};
    }
    if (key.find(';') != std::string_view::npos) {
      if (!res.error) res.error = zarn::Error::New("invalid semicolon separator in query");
      continue;
    }
    // Empty pieces, as in "a=1&&b=2", are skipped without an error.
    if (key.empty()) continue;
    std::string_view value;
    // Splits at the first "=": "a=b=c" is key "a" with value "b=c", and a lone "a" has an empty
    // value.
    size_t eq = key.find('=');
    if (eq != std::string_view::npos) {
      value = key.substr(eq + 1);
      key = key.substr(0, eq);
    }
    auto k = QueryUnescape(key);
    if (!k) {
      if (!res.error) res.error = k.error();
      continue;
    }
    auto v = QueryUnescape(value);
    if (!v) {
      if (!res.error) res.error = v.error();
      continue;
    }
    res.values.Add(*k, *v);
  }
  return res;
}

std::string QueryEscape(std::string_view s) { return Escape(s, Mode::kQueryComponent); }
zarn::Result<std::string> QueryUnescape(std::string_view s) { return Unescape(s, Mode::kQueryComponent); }
// Stricter than Escape: besides letters and digits it keeps only "-", "_", "." and "~", and a
// space is "%20", not "+". "a b/c" gives "a%20b/c" with `keep_slash` and "a%20b%2Fc" without.
std::string EscapeUnreserved(std::string_view s, bool keep_slash) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || (c == '/' && keep_slash)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// For one segment: a "/" in `s` becomes "%2F" and cannot split the path.
std::string PathEscape(std::string_view s) { return Escape(s, Mode::kPathSegment); }
// Unlike QueryUnescape, leaves a "+" as it is.
zarn::Result<std::string> PathUnescape(std::string_view s) { return Unescape(s, Mode::kPathSegment); }

}  // namespace zarn::url
