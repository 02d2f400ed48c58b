// Where the codec's writer puts a message: compact JSON text, or an
// nlohmann value. The writer walks a message once and calls a sink.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"
#include "base/core/json_library.h"

namespace halvex::jsonrules {

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void BeginObject() = 0;
  virtual void Key(std::string_view key) = 0;
  virtual void EndObject() = 0;
  virtual void BeginArray() = 0;
  virtual void EndArray() = 0;
  virtual void Null() = 0;
  virtual void Bool(bool b) = 0;
  virtual void Int(int64_t v) = 0;
  virtual void Uint(uint64_t v) = 0;
  virtual void Double(double v) = 0;  // finite
  virtual void Float(float v) = 0;    // finite
  virtual void String(std::string_view s) = 0;
  // One JSON value given as text; invalid text fails with the reader's error.
  virtual zarn::Error Raw(std::string_view json) = 0;
};

// Compact JSON, as the encoder writes a request body.
class TextSink : public Sink {
 public:
  explicit TextSink(bool escape_html) : escape_html_(escape_html) {}
  void BeginObject() override;
  void Key(std::string_view key) override;
  void EndObject() override;
  void BeginArray() override;
  void EndArray() override;
  void Null() override;
  void Bool(bool b) override;
  void Int(int64_t v) override;
  void Uint(uint64_t v) override;
  void Double(double v) override;
  void Float(float v) override;
  void String(std::string_view s) override;
  zarn::Error Raw(std::string_view json) override;
  std::string Take() { return std::move(out_); }

 private:
  void Sep() {
    if (comma_) out_ += ',';
    comma_ = true;
  }
  std::string out_;
  bool comma_ = false;
  bool escape_html_;
};

// An ordered value: keys in the order they were written.
class ValueSink : public Sink {
 public:
  ValueSink();
  void BeginObject() override;
  void Key(std::string_view key) override;
  void EndObject() override;
  void BeginArray() override;
  void EndArray() override;
  void Null() override;
  void Bool(bool b) override;
  void Int(int64_t v) override;
  void Uint(uint64_t v) override;
  void Double(double v) override;
  void Float(float v) override;
  void String(std::string_view s) override;
  zarn::Error Raw(std::string_view json) override;
  nlohmann::ordered_json Take() { return std::move(root_); }

 private:
  void Put(nlohmann::ordered_json v);
  nlohmann::ordered_json root_;
  std::vector<nlohmann::ordered_json*> stack_;
  std::string key_;
};

}  // namespace halvex::jsonrules
