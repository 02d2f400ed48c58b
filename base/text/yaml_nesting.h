// A bound on the nesting of a YAML document, checked in one pass before any
// YAML parser sees the text. The parsers' cost per token grows with the
// depth of open flow collections, and their tree builders recurse once per
// level, so a small file of brackets could stall or exhaust every run that
// reads it; every YAML reader of the tool calls this first.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/core/error.h"

namespace zarn::text {

// Far above any real settings file.
inline constexpr size_t kYAMLNestingLimit = 1000;

// Fails with "yaml: line N: nesting exceeds LIMIT levels" (N is 1-based and
// counts line breaks as YAML does) when some part of `text` is nested more
// than `limit` collections deep: flow sequences and mappings ("[", "{"),
// block mappings and sequences (indentation and "- " entries), and the
// one-pair mappings a ":" opens inside a flow sequence. Brackets inside
// quoted, plain and block scalars and in comments do not count. The count
// may run above what a parser would build, never below it. Time is linear
// in the text and memory is bounded by `limit`.
Error CheckYAMLNesting(std::string_view text, size_t limit = kYAMLNestingLimit);

}  // namespace zarn::text
