// Printing of large results made of plain records (a listing of thousands
// of rows): kept apart from print.h so that only the commands that print
// such results compile the direct writer.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "base/core/error.h"
#include "base/reflect/record_text_writer.h"
#include "internal/output/print.h"

namespace zarn::output {

// Writes JSON text already laid out (standard output for a null writer).
Result<void> WriteText(std::string_view text, std::ostream* w);

// True for the formats printed as indented JSON ("", "json", "pretty").
bool IsIndentedJSONFormat(std::string_view format);

// Prints as Print does, with the same bytes; in indented JSON without a
// transform a plain record (or list of them) is written straight from its
// fields instead of through a Value tree.
template <class T>
Result<void> PrintRecords(const T& value, std::string_view format, std::string_view transform,
                          std::ostream* w = nullptr) {
  if constexpr (reflect::recordtext::IndentedWritable<T>) {
    if (transform.empty() && IsIndentedJSONFormat(format)) {
      std::string text;
      if (reflect::recordtext::WriteIndented(text, value)) return WriteText(text, w);
    }
  }
  return Print(value, format, transform, w);
}

}  // namespace zarn::output
