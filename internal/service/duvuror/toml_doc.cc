#include "internal/service/duvuror/toml_doc.h"

#include <sstream>

#include "base/core/strings.h"
#include "internal/service/duvuror/settings.h"

namespace zarn::duvuror {

zarn::Result<toml::table> ReadTOMLObject(const std::string& path) {
  auto text = ReadSettingsText(path);
  if (!text) return Fail(text.error());
  if (IsBlank(*text)) return toml::table{};
  try {
    return toml::parse(*text, path);
  } catch (const toml::parse_error& e) {
    const auto& at = e.source().begin;
    return Fail(ParseRefusal(path, "TOML",
                             Error::New("toml: line " + std::to_string(at.line) + ", column " +
                                        std::to_string(at.column) + ": " + std::string(e.description()))));
  }
}

std::string EncodeTOML(const toml::table& doc) {
  if (doc.empty()) return "";
  // Basic strings only (no literal or multi-line ones), so that every
  // leading blank of a line is indentation; decimal integers.
  constexpr auto flags = toml::format_flags::allow_unicode_strings | toml::format_flags::indentation;
  std::ostringstream out;
  toml::toml_formatter formatter(doc, flags);
  out << formatter;
  const std::string text = out.str();
  // The formatter indents by four spaces a level and cannot be told
  // otherwise: every run of leading blanks is halved.
  std::string result;
  result.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find('\n', i);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + i, end - i);
    size_t spaces = 0;
    while (spaces < line.size() && line[spaces] == ' ') ++spaces;
    result.append(spaces / 2, ' ');
    result.append(line.substr(spaces));
    result += '\n';
    i = end + 1;
  }
  return result;
}

Error WriteTOMLAtomic(const std::string& path, const toml::table& doc) {
  return WriteFileAtomic(path, EncodeTOML(doc), kSettingsFileMode);
}

toml::table& NestedTable(toml::table& doc, std::string_view key) {
  toml::table* t = doc[key].as_table();
  if (t == nullptr) {
    doc.insert_or_assign(key, toml::table{});
    t = doc[key].as_table();
  }
  // An inline table is written as a table of its own once it changes.
  t->is_inline(false);
  return *t;
}

}  // namespace zarn::duvuror
