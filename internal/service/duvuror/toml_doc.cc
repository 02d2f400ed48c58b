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

namespace {

// Hands `visit` each character of the line from `from` on that stands
// outside a quoted key or string (the formatter writes one-line ones only),
// until it answers false.
template <typename Visit>
void ForEachOutsideQuotes(std::string_view line, size_t from, Visit&& visit) {
  char quote = 0;
  for (size_t i = from; i < line.size(); ++i) {
    const char c = line[i];
    if (quote != 0) {
      if (quote == '"' && c == '\\') {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (!visit(c)) {
      return;
    }
  }
}

// How deep the table of a header line ("[a.b]", "[[a.\"b.c\"]]") lies: the
// dots of its key path outside quoted keys; -1 for a line that is no
// header.
int HeaderDepth(std::string_view line) {
  if (!line.starts_with('[')) return -1;
  int depth = 0;
  bool closed = false;
  ForEachOutsideQuotes(line, line.starts_with("[[") ? 2 : 1, [&](char c) {
    if (c == '.') ++depth;
    closed = c == ']';
    return !closed;
  });
  return closed ? depth : -1;
}

// The brackets and braces a value line opens minus those it closes,
// outside strings: above zero, the next line continues the value.
int OpenBrackets(std::string_view line) {
  int open = 0;
  ForEachOutsideQuotes(line, 0, [&](char c) {
    if (c == '[' || c == '{') ++open;
    if (c == ']' || c == '}') --open;
    return c != '#';
  });
  return open;
}

}  // namespace

std::string EncodeTOML(const toml::table& doc) {
  if (doc.empty()) return "";
  // Basic one-line strings only (no literal or multi-line ones), so every
  // line may take blanks in front of it; decimal integers.
  constexpr auto flags = toml::format_flags::allow_unicode_strings;
  std::ostringstream out;
  out << toml::toml_formatter(doc, flags);
  const std::string text = out.str();
  // A table is indented by two blanks for each level it is nested at
  // ("[a.b]" by two, "[a.b.c]" by four), and its keys with it. The
  // formatter indents only below a table that holds values of its own, so
  // the indentation is laid here from the header's key path.
  std::string result;
  result.reserve(text.size() + text.size() / 4);
  int depth = 0;
  int open = 0;  // brackets of a value that goes on over several lines
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find('\n', i);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = TrimSpace(std::string_view(text.data() + i, end - i));
    if (open > 0) {
      open += OpenBrackets(line);
    } else if (int d = HeaderDepth(line); d >= 0) {
      depth = d;
    } else {
      open = OpenBrackets(line);
    }
    if (!line.empty()) result.append(static_cast<size_t>(depth) * 2, ' ');
    result.append(line);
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
