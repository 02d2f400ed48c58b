// Printing of large results made of plain records (a listing of thousands
// of rows): kept apart from print.h so that only the commands that print
// such results compile the direct writer.
#pragma once

#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// A listing printed while its rows still come: the bytes Print writes for
// the whole result, written a row at a time, so the rows need not all be
// held. It can only where the rows end the text and nothing after them is
// needed before: with a transform that picks the list ("Items") or a value
// of each row ("Items.#.Id") in "json", "pretty" or "jsonl", and in "jsonl"
// without a transform when the list's key sorts before every other key of
// the result. Elsewhere Open gives nothing and the caller prints the whole
// result. A run that fails after rows were written leaves the text
// unfinished (no closing bracket), so it never reads as a whole result.
class ListStream {
 public:
  // `shell` is the result as a record, `list_field` the name of its field
  // that holds the rows; a null writer means standard output.
  static std::optional<ListStream> Open(std::string_view format, std::string_view transform,
                                        const reflect::Value& shell, std::string_view list_field,
                                        std::ostream* w = nullptr);

  Result<void> Add(const reflect::Value& row);
  // Writes the rows of a page: what a listing hands over as it comes.
  template <class T>
  Error AddRows(std::span<const T> rows) {
    for (const auto& row : rows) {
      if (auto r = Add(reflect::ToValue(row)); !r) return r.error();
    }
    return {};
  }
  // Ends the text. `whole` is the result without its rows: printed whole,
  // as Print does, when no row came, else what follows the rows is taken
  // from it.
  Result<void> Close(const reflect::Value& whole);

 private:
  enum class Shape {
    kList,       // an indented JSON list of the rows, or of a value of each
    kLines,      // one line for each row, or for a value of each
    kFieldLine,  // one line of the result, the rows its first member
  };
  ListStream(Shape shape, std::ostream& w, std::string format, std::string transform, std::string list_key,
             std::vector<std::string> steps)
      : shape_(shape), w_(&w), format_(std::move(format)), transform_(std::move(transform)),
        list_key_(std::move(list_key)), steps_(std::move(steps)) {}
  Result<void> Write(std::string_view text);

  Shape shape_;
  std::ostream* w_;
  std::string format_, transform_;
  std::string list_key_;             // kFieldLine: the list's key in the line
  std::vector<std::string> steps_;   // the transform's path within each row
  size_t rows_ = 0;
};

}  // namespace zarn::output
