// Result printing: every command's result goes through Print, which applies
// the optional --transform path and writes one of six formats.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "base/core/error.h"
#include "base/reflect/record.h"
#include "base/reflect/value.h"

namespace zarn::output {

// "json", "pretty", "jsonl", "yaml", "csv" or "table"; "" means "json".
// Anything else: "unsupported format: <name>".
Result<std::string> ParseFormat(std::string_view name);

// Walks a path such as "items.#.id" or "items.0" through the value.
Result<reflect::Value> ApplyTransform(std::string_view path, const reflect::Value& value);

// Writes the value (after the transform) in the format; a null writer
// means standard output. Nothing is written when the transform or the
// format fails.
Result<void> PrintValue(const reflect::Value& value, std::string_view format, std::string_view transform,
                        std::ostream* w = nullptr);

template <class T>
Result<void> Print(const T& value, std::string_view format, std::string_view transform, std::ostream* w = nullptr) {
  return PrintValue(reflect::ToValue(value), format, transform, w);
}

// The "json" format on standard output.
template <class T>
Result<void> JSON(const T& value) {
  return PrintValue(reflect::ToValue(value), "json", "", nullptr);
}

void PrintTable(std::ostream& w, const reflect::Value& value);
Result<void> PrintCSV(std::ostream& w, const reflect::Value& value);

// The text of one table or CSV cell: lists joined by ",", the true keys of
// a map of booleans, anything else in its default text form.
std::string CellText(const reflect::Value& v);

// The default text form of a value ("%v").
std::string FormatV(const reflect::Value& v);

}  // namespace zarn::output
