// The project's one URL parser, plus query values: the parsing, escaping and
// text forms of the platform's URL package (decoded path plus its raw form, a
// raw query, percent-encoding with upper-case hex), reference resolution for
// redirects, and the forms of a URL fit for messages and logs (no user info).
// Every decision about a URL's scheme or host (overrides, redirects, proxies,
// the sender) reads it through ParseURL, so that they all agree.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"

namespace zarn::url {

struct URL {
  std::string Scheme;
  std::string Opaque;
  std::string User;      // user information before "@", as written
  bool HasUser = false;
  std::string Host;      // host or host:port
  std::string Path;      // decoded
  std::string RawPath;   // the encoded path, when it differs from EscapedPath's default
  bool ForceQuery = false;
  std::string RawQuery;  // encoded, without "?"
  std::string Fragment;  // decoded

  std::string EscapedPath() const;
  // Path and query as they go on the request line ("/" when the path is empty).
  std::string RequestURI() const;
  std::string String() const;
  // The host without port or IPv6 brackets, as written.
  std::string Hostname() const;
  std::string Port() const;
  // "scheme://host:port" in lower case, the port the scheme's default (80
  // for http, 443 for https) when none is written and an IPv6 host in
  // brackets: two URLs reach the same site exactly when these are equal.
  std::string Origin() const;
  bool IsAbs() const { return !Scheme.empty(); }
  // `ref` (absolute or relative, as in a Location header) resolved against
  // this URL (RFC 3986, section 5.2).
  URL ResolveReference(const URL& ref) const;
};

// Parses a URL. Failures read `parse "<url>": <reason>`, with any user info
// of the URL left out of the quoted text.
zarn::Result<URL> ParseURL(std::string_view raw);

// `raw` without the user info of its authority ("https://u:p@h/x" ->
// "https://h/x"); everything else is kept as written. Works on any text,
// parsed or not, with the parser's rules for where the authority ends.
std::string StripUserInfo(std::string_view raw);
// `raw` without user info, query and fragment: a URL fit for messages and
// logs (presigned URLs carry their signature in the query).
std::string Redact(std::string_view raw);

// A multimap of query names to values, kept in sorted key order.
class Values {
 public:
  using Map = std::map<std::string, std::vector<std::string>>;

  std::string Get(const std::string& key) const;
  void Set(const std::string& key, std::string value);
  void Add(const std::string& key, std::string value);
  void Del(const std::string& key);
  bool Has(const std::string& key) const;
  bool Empty() const { return m_.empty(); }
  // key=value pairs joined by "&", keys ascending, form-encoded (space as "+").
  std::string Encode() const;

  Map& map() { return m_; }
  const Map& map() const { return m_; }

 private:
  Map m_;
};

// Parses a raw query. Every well-formed pair is kept; the first failure is
// returned beside them (as the URL package does).
struct ParsedQuery {
  Values values;
  zarn::Error error;
};
ParsedQuery ParseQuery(std::string_view query);

// Form encoding of a query component: unreserved bytes kept, space as "+",
// everything else as %XX with upper-case hex.
std::string QueryEscape(std::string_view s);
zarn::Result<std::string> QueryUnescape(std::string_view s);
// The strict escaping request signatures use: every byte but A-Z, a-z, 0-9,
// "-", "_", ".", "~" (and "/" when `keep_slash`) as %XX with upper-case hex.
std::string EscapeUnreserved(std::string_view s, bool keep_slash = false);
// Encoding of one path segment ("/" is escaped).
std::string PathEscape(std::string_view s);
zarn::Result<std::string> PathUnescape(std::string_view s);

}  // namespace zarn::url
