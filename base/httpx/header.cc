/*
 * Keeps header fields as one list in order of arrival and scans it for each lookup, ignoring ASCII
 * case, so a name may occur several times and keeps the spelling it was added with. The free
 * functions work beside it: one normalises the spelling of a name, the other combines the method,
 * the status and the framing headers into the body length to expect.
 */
#include <algorithm>
#include <cctype>

#include "base/core/strings.h"
#include "base/httpx/httpx.h"

namespace zarn::httpx {

Header::Header(std::initializer_list<std::pair<std::string, std::string>> init) {
  for (const auto& [k, v] : init) Add(k, v);
}

// An absent field and a field with an empty value both give ""; Has tells them apart.
std::string Header::Get(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (EqualFoldASCII(k, name)) return v;
  }
  return {};
}

std::vector<std::string> Header::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : fields_) {
    if (EqualFoldASCII(k, name)) out.push_back(v);
  }
  return out;
}

bool Header::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(), [&](const auto& f) { return EqualFoldASCII(f.first, name); });
}

// Since the old fields go first and the new one is appended, a replaced field moves to the end: A,
// B becomes B, A after setting A.
void Header::Set(std::string_view name, std::string_view value) {
  Del(name);
  Add(name, value);
}

void Header::Add(std::string_view name, std::string_view value) { fields_.emplace_back(name, value); }

void Header::Del(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return EqualFoldASCII(f.first, name); });
}

// The first pass only checks, so a name is either converted whole or returned untouched:
// "x-REQUEST-id" gives "X-Request-Id", while "my header" stays as it is because of the space.
std::string CanonicalHeaderKey(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (auto& c : out) {
    auto u = static_cast<unsigned char>(c);
    // Names with characters outside a token are left as they are.
    if (!(std::isalnum(u) || c == '-' || c == '_' || c == '!' || c == '#' || c == '$' || c == '%' || c == '&' ||
          c == '\'' || c == '*' || c == '+' || c == '.' || c == '^' || c == '`' || c == '|' || c == '~')) {
      return std::string(name);
    }
  }
  for (auto& c : out) {
    auto u = static_cast<unsigned char>(c);
    c = static_cast<char>(upper ? std::toupper(u) : std::tolower(u));
    upper = c == '-';
  }
  return out;
}

int64_t DeclaredBodyLength(std::string_view method, int status, const Header& header) {
  if (method == "HEAD" || status < 200 || status == 204 || status == 304) return -1;
  if (!header.Get("Transfer-Encoding").empty()) return -1;
  int64_t length = -1;
  // Repeated fields are accepted when they agree: 5 and 5 give 5, 5 and 7 give -1.
  for (const std::string& value : header.Values("Content-Length")) {
    // Requiring a leading digit rejects a sign or a space before parsing, so an accepted length is
    // not negative and -1 can stand for "none seen yet".
    const auto n = value.empty() || !std::isdigit(static_cast<unsigned char>(value[0])) ? std::nullopt
                                                                                         : ParseInt64(value);
    if (!n || (length >= 0 && *n != length)) return -1;
    length = *n;
  }
  return length;
}

}  // namespace zarn::httpx
