#include "internal/apiclient/plain_envelope.h"

#include <string>

#include "base/jsonx/json.h"
#include "base/jsonx/scan.h"
#include "base/jsonx/walk.h"

namespace zarn::apiclient {
namespace {

// Integers shorter than this read as doubles, whatever their digits.
constexpr size_t kShortNumber = 300;

// Whether a number's text is an integer short enough to lie within the
// double range, whatever its digits. (A loop: the answers this look is for
// hold tens of thousands of short numbers.)
bool shortInteger(std::string_view s) {
  if (s.size() >= kShortNumber) return false;
  for (char c : s) {
    if (c == '.' || c == 'e' || c == 'E') return false;
  }
  return true;
}

// Follows the scanner's events with the depth of the open containers; the
// answer is the document (depth 1), its metadata an object at depth 2.
class envelopeLook {
 public:
  explicit envelopeLook(std::string_view text) : t_(text) {}
  bool plain() const { return plain_ && object_; }

  void BeginObject(size_t) {
    if (depth_ == 0) object_ = true;
    if (depth_ == 1 && metadata_next_) in_metadata_ = true;
    value();
    ++depth_;
  }
  void BeginArray(size_t) {
    value();
    ++depth_;
  }
  void EndObject(size_t) { close(); }
  void EndArray(size_t) { close(); }

  void Key(size_t b, size_t e, bool escaped) {
    if (depth_ > 2 || (depth_ == 2 && !in_metadata_)) return;
    // An escaped key may spell either name.
    if (escaped) plain_ = false;
    std::string_view key = t_.substr(b + 1, e - b - 2);
    if (depth_ == 2) {
      if (key == "Error") plain_ = false;
      return;
    }
    metadata_next_ = key == "ResponseMetadata";
    if (metadata_next_ && seen_metadata_) plain_ = false;
    seen_metadata_ = seen_metadata_ || metadata_next_;
  }
  void String(size_t, size_t, bool) { value(); }
  void Literal(jsonx::LiteralKind, size_t, size_t) { value(); }
  void Number(size_t b, size_t e) {
    value();
    std::string_view s = t_.substr(b, e - b);
    // The reader refuses a number beyond the double range.
    if (!shortInteger(s) && !jsonx::ParseDouble(s)) plain_ = false;
  }

 private:
  void value() {
    if (depth_ == 1) metadata_next_ = false;
  }
  void close() {
    --depth_;
    if (depth_ == 1) in_metadata_ = false;
  }

  std::string_view t_;
  bool plain_ = true;
  bool object_ = false;
  int depth_ = 0;
  bool metadata_next_ = false;  // the member that begins now is the metadata
  bool seen_metadata_ = false;
  bool in_metadata_ = false;
};

// Follows the scanner's events down "ResponseMetadata" and its "Error",
// keeping the strings named there; what comes after the cut is never seen.
class cutErrorLook {
 public:
  explicit cutErrorLook(std::string_view text) : t_(text) {}
  const CutEnvelopeError& seen() const { return seen_; }

  void BeginObject(size_t) {
    if (depth_ == 1 && key_ == "ResponseMetadata") in_metadata_ = true;
    if (depth_ == 2 && in_metadata_ && key_ == "Error") in_error_ = true;
    open();
  }
  void BeginArray(size_t) { open(); }
  void EndObject(size_t) { close(); }
  void EndArray(size_t) { close(); }
  void Key(size_t b, size_t e, bool escaped) {
    key_.clear();
    if (depth_ > 3) return;
    jsonx::StringText(t_.substr(b + 1, e - b - 2), escaped, &key_);
  }
  void String(size_t b, size_t e, bool escaped) {
    std::string* into = nullptr;
    if (depth_ == 2 && in_metadata_ && key_ == "RequestId") into = &seen_.RequestID;
    if (depth_ == 3 && in_error_ && key_ == "Code") into = &seen_.Code;
    if (depth_ == 3 && in_error_ && key_ == "Message") into = &seen_.Message;
    if (into != nullptr) {
      into->clear();
      jsonx::StringText(t_.substr(b + 1, e - b - 2), escaped, into);
    }
    key_.clear();
  }
  void Number(size_t, size_t) { key_.clear(); }
  void Literal(jsonx::LiteralKind, size_t, size_t) { key_.clear(); }

 private:
  void open() {
    key_.clear();
    ++depth_;
  }
  void close() {
    --depth_;
    if (depth_ < 3) in_error_ = false;
    if (depth_ < 2) in_metadata_ = false;
    key_.clear();
  }

  std::string_view t_;
  CutEnvelopeError seen_;
  std::string key_;  // the key whose value comes next, at the levels looked at
  int depth_ = 0;
  bool in_metadata_ = false;
  bool in_error_ = false;
};

}  // namespace

CutEnvelopeError ReadCutEnvelopeError(std::string_view text) {
  cutErrorLook look(text);
  (void)jsonx::Scan(text, jsonx::ScanOptions{}, look);  // a cut text ends in a syntax error
  return look.seen();
}

bool PlainEnvelope(std::string_view text) {
  envelopeLook look(text);
  return !jsonx::Scan(text, jsonx::ScanOptions{}, look) && look.plain();
}

}  // namespace zarn::apiclient
