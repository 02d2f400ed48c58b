// A small reader for the flat XML answers of object storage: one root
// element whose child elements hold text. It takes the XML declaration,
// comments and processing instructions, the five predefined entities, numeric
// character references and CDATA sections; it refuses a DOCTYPE (so no entity
// of the document's own is ever expanded) and anything malformed.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core/error.h"

namespace zarn::xmlx {

struct Element {
  std::string name;  // the root's name, without a namespace prefix
  // The root's child elements in document order: name (without prefix) and
  // text (the child's own text with its descendants' text, unescaped).
  std::vector<std::pair<std::string, std::string>> children;

  // The text of the first child of that name; "" when there is none.
  std::string Child(std::string_view name) const;
};

// Reads a document whose root holds the children; nesting deeper than 64
// elements is refused.
Result<Element> ReadRoot(std::string_view doc);

}  // namespace zarn::xmlx
