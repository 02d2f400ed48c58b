/*
 * Offers two ways to store the same sequence of writer calls: TextSink appends compact JSON to a
 * string, and ValueSink builds an ordered nlohmann value. Begin and End calls must pair up, and
 * inside an object a Key call must precede each value. TextSink remembers only whether a comma is
 * due, while ValueSink keeps a stack of open containers and the pending key. Raw parses its text
 * before storing it, so invalid text adds nothing.
 */
#include "sdk/service/zarnruntime/model/jsonrules/sink.h"

#include <charconv>
#include <cstdlib>

#include "base/jsonx/json.h"
#include "sdk/service/zarnruntime/model/jsonrules/doc.h"

namespace halvex::jsonrules {

void TextSink::BeginObject() {
  Sep();
  out_ += '{';
  comma_ = false;
}
void TextSink::Key(std::string_view key) {
  Sep();
  zarn::jsonx::AppendString(out_, key, escape_html_);
  out_ += ':';
  comma_ = false;
}
void TextSink::EndObject() {
  out_ += '}';
  // A closed object is a finished value, so a following sibling needs a comma. After an empty
  // object the flag would otherwise still be false from BeginObject.
  comma_ = true;
}
void TextSink::BeginArray() {
  Sep();
  out_ += '[';
  comma_ = false;
}
void TextSink::EndArray() {
  out_ += ']';
  comma_ = true;
}
void TextSink::Null() {
  Sep();
  out_ += "null";
}
void TextSink::Bool(bool b) {
  Sep();
  out_ += b ? "true" : "false";
}
void TextSink::Int(int64_t v) {
  Sep();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  // to_chars writes no terminating zero, so r.ptr marks the end.
  out_.append(buf, r.ptr);
}
void TextSink::Uint(uint64_t v) {
  Sep();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}
void TextSink::Double(double v) {
  Sep();
  out_ += zarn::jsonx::FormatFloat(v);
}
void TextSink::Float(float v) {
  Sep();
  out_ += FormatFloat32(v);
}
void TextSink::String(std::string_view s) {
  Sep();
  zarn::jsonx::AppendString(out_, s, escape_html_);
}
zarn::Error TextSink::Raw(std::string_view json) {
  auto doc = Doc::Parse(json);
  if (!doc) return doc.error();
  Sep();
  out_ += doc->Compact(0, escape_html_);
  return {};
}

ValueSink::ValueSink() = default;

void ValueSink::Put(nlohmann::ordered_json v) {
  if (stack_.empty()) {
    root_ = std::move(v);
    return;
  }
  nlohmann::ordered_json& top = *stack_.back();
  if (top.is_array()) {
    top.push_back(std::move(v));
  } else {
    top[key_] = std::move(v);
  }
}

void ValueSink::BeginObject() {
  Put(nlohmann::ordered_json::object());
  nlohmann::ordered_json* at = &root_;
  if (!stack_.empty()) {
    nlohmann::ordered_json& top = *stack_.back();
    at = top.is_array() ? &top.back() : &top[key_];
  }
  // The pointer holds while this container is open: its parent gains no element until the matching
  // End call, so the parent's storage does not move.
  stack_.push_back(at);
}
void ValueSink::Key(std::string_view key) { key_.assign(key); }
void ValueSink::EndObject() { stack_.pop_back(); }
void ValueSink::BeginArray() {
  Put(nlohmann::ordered_json::array());
  nlohmann::ordered_json* at = &root_;
  if (!stack_.empty()) {
    nlohmann::ordered_json& top = *stack_.back();
    at = top.is_array() ? &top.back() : &top[key_];
  }
  stack_.push_back(at);
}
void ValueSink::EndArray() { stack_.pop_back(); }
void ValueSink::Null() { Put(nullptr); }
void ValueSink::Bool(bool b) { Put(b); }
void ValueSink::Int(int64_t v) { Put(v); }
void ValueSink::Uint(uint64_t v) { Put(v); }
void ValueSink::Double(double v) { Put(v); }
void ValueSink::Float(float v) {
  // The float's shortest text, read back as a double, is the value a reader
  // of the text form would see (29.97f stays 29.97, not 29.969999313354492).
  std::string s = FormatFloat32(v);
  Put(std::strtod(s.c_str(), nullptr));
}
void ValueSink::String(std::string_view s) { Put(std::string(s)); }
zarn::Error ValueSink::Raw(std::string_view json) {
  // Parsing with Doc first makes bad text fail with the same error as in TextSink; ParseOrdered
  // then builds the value.
  auto doc = Doc::Parse(json);
  if (!doc) return doc.error();
  auto v = zarn::jsonx::ParseOrdered(json);
  if (!v) return v.error();
  Put(std::move(*v));
  return {};
}

}  // namespace halvex::jsonrules
