// TOML settings files as toml++ tables: read with the refusal of a file
// that does not parse, and written with keys sorted, plain keys before
// sub-tables and nested tables indented by two spaces. Only the sources
// that work on TOML include this (toml++ is a large header).
#pragma once

#include <string>
#include <string_view>
#include <toml++/toml.h>

#include "base/core/error.h"

namespace zarn::duvuror {

// The document of a TOML file; a missing or blank file is an empty table.
// Errors: "read PATH: ..." and "parse PATH (非法 TOML,拒绝覆盖以免丢失原内容):
// toml: line L, column C: REASON".
zarn::Result<toml::table> ReadTOMLObject(const std::string& path);

// The text WriteTOMLAtomic writes: empty for an empty table, else ending in
// a line feed.
std::string EncodeTOML(const toml::table& doc);

// Replaces the file (mode 0600, folders 0755) with the encoded document.
Error WriteTOMLAtomic(const std::string& path, const toml::table& doc);

// The table under `key`; a missing key or a value of another kind is
// replaced by a new empty table first.
toml::table& NestedTable(toml::table& doc, std::string_view key);

}  // namespace zarn::duvuror
