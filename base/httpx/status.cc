// The standard reason phrases of status codes, and the media type of a
// Content-Type value.
#include <map>

#include "base/core/strings.h"
#include "base/httpx/httpx.h"

namespace zarn::httpx {

// Matches the code exactly, with no fallback to a phrase for its class: 404 gives "Not Found",
// while an unlisted code such as 299 or 306 gives an empty string.
std::string StatusText(int code) {
  // Built on the first call and only read afterwards. C++ makes that first initialisation
  // thread-safe, so concurrent callers share the table without a lock.
  static const std::map<int, const char*> kTexts = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
      {208, "Already Reported"}, {226, "IM Used"},
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
      {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
      {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Request Entity Too Large"},
      {414, "Request URI Too Long"}, {415, "Unsupported Media Type"},
      {416, "Requested Range Not Satisfiable"}, {417, "Expectation Failed"}, {418, "I'm a teapot"},
      {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
      {424, "Failed Dependency"}, {425, "Too Early"}, {426, "Upgrade Required"},
      {428, "Precondition Required"}, {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
      {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  auto it = kTexts.find(code);
  return it == kTexts.end() ? "" : it->second;
}

namespace {

// Spaces, control characters, DEL and bytes above it are refused first, then the listed
// separators, so non-ASCII text never forms a token.
bool IsTokenChar(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u >= 0x7f) return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

bool IsToken(std::string_view s) {
  // Refusing the empty string is what makes MediaType fail on "/html", "text/" and a blank value,
  // since the loop below would accept it.
  if (s.empty()) return false;
  for (char c : s) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

}  // namespace

// Drops the parameters, checks what is left and lowers it: " Text/HTML; charset=utf-8" becomes
// "text/html".
std::optional<std::string> MediaType(std::string_view content_type) {
  // Without a semicolon find returns npos, and substr then takes the whole value.
  std::string_view type = content_type.substr(0, content_type.find(';'));
  type = TrimSpace(type);
  size_t slash = type.find('/');
  // A single word without a slash is accepted too, so "Text" gives "text".
  if (slash == std::string_view::npos) {
    // The slash is itself a separator, so "a/b/c" fails on its second half "b/c".
    if (!IsToken(type)) return std::nullopt;
  } else if (!IsToken(type.substr(0, slash)) || !IsToken(type.substr(slash + 1))) {
    return std::nullopt;
  }
  return LowerASCII(type);
}

}  // namespace zarn::httpx
