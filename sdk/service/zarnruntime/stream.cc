#include "sdk/service/zarnruntime/stream.h"

#include <algorithm>
#include <cstring>

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "base/jsonx/scan.h"
#include "sdk/service/zarnruntime/model/jsonrules/doc.h"
#include "sdk/service/zarnruntime/client.h"

namespace halvex::zarnruntime {
namespace {

constexpr std::string_view kDataPrefix = "data:";
constexpr std::string_view kDone = "[DONE]";
constexpr std::string_view kEventStreamType = "text/event-stream";

zarn::Error WrapStreamError(const zarn::Error& err) { return zarn::Error::WithCause("error, " + err.Text(), err); }

bool IsJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view SkipJSONSpace(std::string_view s) {
  while (!s.empty() && IsJSONSpace(s.front())) s.remove_prefix(1);
  return s;
}

// `part` (a view into `line`) as a string of its own, with a byte of room
// for a line end after it; `line` is left empty. A short part is copied,
// and the line keeps its room for the lines after it; a large line is
// moved out and cut down to its part in place, so that it is never held
// twice.
std::string TakePart(std::string& line, std::string_view part) {
  // An empty part may be a view of nothing at all (a field without a colon
  // has no value), so it gives no offset.
  if (part.empty()) {
    line.clear();
    return std::string();
  }
  constexpr size_t kCopyBelow = 4096;
  if (line.size() < kCopyBelow) {
    std::string out;
    out.reserve(part.size() + 1);
    out.assign(part);
    line.clear();
    return out;
  }
  // The offset is taken before the move: a short string's bytes move to a
  // new place.
  const size_t off = static_cast<size_t>(part.data() - line.data());
  const size_t n = part.size();
  std::string out = std::exchange(line, std::string());
  out.erase(off + n);
  out.erase(0, off);
  return out;
}

// Collects the top-level members of an object as the scanner reports them.
class FlatMembers {
 public:
  FlatMembers(std::string_view text, FlatObject& out) : text_(text), out_(out) {}
  bool ok() const { return ok_ && root_object_; }

  void BeginObject(size_t pos) { Open(pos, true); }
  void BeginArray(size_t pos) { Open(pos, false); }
  void EndObject(size_t end) { Close(end); }
  void EndArray(size_t end) { Close(end); }
  void Key(size_t b, size_t e, bool escaped) {
    if (depth_ != 1) return;
    if (out_.size == FlatObject::kMaxMembers) {
      ok_ = false;
      return;
    }
    FlatMember& m = out_.members[out_.size++];
    m = FlatMember{};
    m.key = text_.substr(b + 1, e - b - 2);
    m.key_escaped = escaped;
  }
  void String(size_t b, size_t e, bool) { Leaf(FlatMember::Kind::kString, b, e); }
  void Number(size_t b, size_t e) { Leaf(FlatMember::Kind::kNumber, b, e); }
  void Literal(zarn::jsonx::LiteralKind, size_t b, size_t e) { Leaf(FlatMember::Kind::kLiteral, b, e); }

 private:
  void Open(size_t pos, bool object) {
    if (depth_ == 0) root_object_ = object;
    if (depth_ == 1) start_ = pos;
    ++depth_;
  }
  void Close(size_t end) {
    if (--depth_ == 1) Leaf(FlatMember::Kind::kContainer, start_, end);
  }
  void Leaf(FlatMember::Kind kind, size_t b, size_t e) {
    if (depth_ != 1 || out_.size == 0 || !ok_) return;
    FlatMember& m = out_.members[out_.size - 1];
    m.kind = kind;
    m.value = text_.substr(b, e - b);
  }

  std::string_view text_;
  FlatObject& out_;
  int depth_ = 0;
  size_t start_ = 0;
  bool root_object_ = false;
  bool ok_ = true;
};

zarn::Error NotEventStream(const std::string& content_type, LineReader& reader) {
  NotEventStreamError e{content_type, reader.Head()};
  std::string text = "reply is not an event stream";
  if (!e.content_type.empty()) text += " (Content-Type " + zarn::gofmt::Quote(e.content_type) + ")";
  text += ": body starts with " + zarn::gofmt::Quote(e.head);
  return zarn::Error::WithPayload(std::move(text), std::move(e));
}

}  // namespace

void LineReader::Fill() {
  if (pos_ == end_) pos_ = end_ = 0;
  auto n = body_.Read(std::span<char>(buf_.data() + end_, buf_.size() - end_));
  if (!n) {
    err_ = n.error();
  } else if (*n == 0) {
    err_ = zarn::httpx::ErrEOF();
  } else {
    if (head_.size() < kHeadSize) head_.append(buf_.data() + end_, std::min(*n, kHeadSize - head_.size()));
    end_ += *n;
  }
}

zarn::Error LineReader::ReadLine(std::string& line) {
  line.clear();
  for (;;) {
    if (pos_ == end_) {
      if (err_) {
        line.clear();
        return err_;
      }
      Fill();
      continue;
    }
    if (skip_lf_) {
      skip_lf_ = false;
      if (buf_[pos_] == '\n') {
        ++pos_;
        continue;
      }
    }
    const char* from = buf_.data() + pos_;
    const char* to = buf_.data() + end_;
    // The first line end, found by two scans of the library's (wide) kind
    // rather than one byte by byte; a CR is sought only before the first LF.
    const char* hit = static_cast<const char*>(std::memchr(from, '\n', static_cast<size_t>(to - from)));
    if (!hit) hit = to;
    if (const void* cr = std::memchr(from, '\r', static_cast<size_t>(hit - from))) hit = static_cast<const char*>(cr);
    const size_t n = static_cast<size_t>(hit - from);
    if (line.size() + n > max_line_) {
      line.clear();
      line.shrink_to_fit();
      err_ = zarn::httpx::ErrStreamLineTooLong(max_line_);
      pos_ = end_ = 0;
      return err_;
    }
    // A line that ends here gets a byte of room beyond it, for the line
    // end an event's data puts back, so that does not move the line.
    if (hit != to && line.capacity() < line.size() + n + 1) line.reserve(line.size() + n + 1);
    line.append(from, n);
    pos_ += n;
    if (hit != to) {
      skip_lf_ = *hit == '\r';
      ++pos_;
      return {};
    }
  }
}

const std::string& LineReader::Head() {
  // Reads only into the buffer's free room, so no line is consumed.
  while (head_.size() < kHeadSize && !err_ && end_ < buf_.size()) Fill();
  return head_;
}

bool StartsWithErrorObject(std::string_view text) {
  constexpr std::string_view kKey = "\"error\"";
  text = SkipJSONSpace(text);
  if (!text.starts_with('{')) return false;
  text = SkipJSONSpace(text.substr(1));
  if (!text.starts_with(kKey)) return false;
  text = SkipJSONSpace(text.substr(kKey.size()));
  return text.starts_with(':');
}

bool IsEventStreamLine(std::string_view line) {
  if (line.starts_with(':')) return true;
  std::string_view name = line.substr(0, line.find(':'));
  return name == "data" || name == "event" || name == "id" || name == "retry";
}

zarn::Error StreamStartCheck::BeforeFirstLine(LineReader& reader) {
  if (type_checked_) return err_;
  type_checked_ = true;
  if (content_type_.empty()) return {};
  std::string_view media = zarn::TrimSpace(std::string_view(content_type_).substr(0, content_type_.find(';')));
  if (!zarn::EqualFoldASCII(media, kEventStreamType)) err_ = NotEventStream(content_type_, reader);
  return err_;
}

zarn::Error StreamStartCheck::OnLine(std::string_view line, LineReader& reader, bool error_object_ok) {
  if (line_seen_ || line.empty()) return err_;
  line_seen_ = true;
  if (!IsEventStreamLine(line) && !(error_object_ok && StartsWithErrorObject(line))) {
    err_ = NotEventStream(content_type_, reader);
  }
  return err_;
}

zarn::Error StreamStartCheck::AtEnd(LineReader& reader) {
  if (line_seen_ || zarn::TrimSpace(reader.Head()).empty()) return err_;
  line_seen_ = true;
  err_ = NotEventStream(content_type_, reader);
  return err_;
}

zarn::Error UnmarshalStreamError(const ErrorAccumulator& acc, const model::HeaderMap& header) {
  if (acc.Bytes().empty()) return {};
  auto j = zarn::jsonx::Parse(acc.Bytes());
  if (!j) return {};
  model::ErrorResponse resp;
  if (auto r = zarn::reflect::FromJSON(*j, resp); !r) return {};
  if (!resp.Error) return {};
  if (auto it = header.find("X-Client-Request-Id"); it != header.end()) {
    resp.Error->RequestId = it->second.empty() ? "" : it->second.front();
  }
  return model::NewAPIError(std::move(*resp.Error));
}

bool ReadFlatObject(std::string_view json, FlatObject* out) {
  out->size = 0;
  FlatMembers members(json, *out);
  // The schema reader's depth limit, so that nothing passes here that it
  // would refuse.
  const zarn::jsonx::ScanOptions opts{.max_depth = jsonrules::Doc::kMaxDepth, .bare_depth_error = true};
  if (zarn::jsonx::Scan(json, opts, members)) return false;
  return members.ok();
}

std::string FlatString(const FlatMember& m) {
  if (m.kind != FlatMember::Kind::kString) return {};
  const std::string_view body = m.value.substr(1, m.value.size() - 2);
  // ASCII without escapes (the scanner has refused control bytes) reads as
  // it stands, as most deltas are.
  if (std::ranges::all_of(body, [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != '\\'; })) {
    return std::string(body);
  }
  std::string out;
  zarn::jsonx::Unquote(body, &out);
  return out;
}

std::optional<int64_t> FlatInt64(const FlatMember& m) {
  if (m.kind != FlatMember::Kind::kNumber) return std::nullopt;
  return zarn::ParseDigitsInt64(m.value);
}

// ---- line protocol ----

LineStream::LineStream(zarn::httpx::Response response, uint32_t empty_messages_limit)
    : response_(std::move(response)),
      reader_(*response_.body),
      start_(response_.header.Get("Content-Type")),
      header_(ToHeaderMap(response_.header)),
      limit_(empty_messages_limit) {}

zarn::Result<std::optional<std::string>> LineStream::NextPayload(bool wrap_error) {
  if (finished_) return zarn::Fail(zarn::httpx::ErrEOF());
  if (zarn::Error err = start_.BeforeFirstLine(reader_)) return zarn::Fail(err);
  uint32_t empty = 0;
  bool error_line = false;
  for (;;) {
    zarn::Error read_err = reader_.ReadLine(line_);
    if (zarn::IsError(read_err, zarn::httpx::ErrEOF())) {
      if (zarn::Error err = start_.AtEnd(reader_)) return zarn::Fail(err);
    }
    if (read_err || error_line) {
      if (zarn::Error obj = UnmarshalStreamError(acc_, header_)) {
        return zarn::Fail(wrap_error ? WrapStreamError(obj) : obj);
      }
      if (read_err) return zarn::Fail(read_err);
      return std::optional<std::string>();
    }
    std::string_view line = zarn::TrimSpace(line_);
    if (zarn::Error err = start_.OnLine(line, reader_, true)) return zarn::Fail(err);
    const bool data = line.starts_with(kDataPrefix);
    std::string_view payload = data ? zarn::TrimSpace(line.substr(kDataPrefix.size())) : line;
    error_line = StartsWithErrorObject(payload);
    if (data && !error_line) {
      if (payload == kDone) {
        finished_ = true;
        return zarn::Fail(zarn::httpx::ErrEOF());
      }
      return std::optional<std::string>(TakePart(line_, payload));
    }
    if (!line.starts_with(':')) {
      if (zarn::Error err = acc_.Write(data ? line.substr(kDataPrefix.size()) : line)) {
        return zarn::Fail(zarn::Error::WithCause("error accumulator write error, " + err.Text(), err));
      }
    }
    if (++empty > limit_) return zarn::Fail(model::ErrTooManyEmptyStreamMessages());
  }
}

void LineStream::Close() { response_.body.reset(); }

// ---- server-sent events ----

bool EventStreamDecoder::Next() {
  if (err_) return false;
  // Cleared, not replaced: a stream's events mostly share one type, whose
  // text then fits the room the last one left.
  evt_.Type.clear();
  evt_.Data.clear();
  if (zarn::Error err = start_.BeforeFirstLine(reader_)) {
    err_ = err;
    return false;
  }
  for (;;) {
    if (zarn::Error err = reader_.ReadLine(line_)) {
      zarn::Error not_stream = zarn::IsError(err, zarn::httpx::ErrEOF()) ? start_.AtEnd(reader_) : zarn::Error();
      err_ = not_stream ? not_stream : err;
      evt_ = Event{};
      return false;
    }
    std::string_view line = zarn::TrimSpace(line_);
    if (zarn::Error err = start_.OnLine(line, reader_, false)) {
      err_ = err;
      return false;
    }
    if (line.empty()) {
      // A block without data (a keep-alive comment, a second blank line)
      // is no event.
      if (evt_.Data.empty()) {
        evt_.Type.clear();
        continue;
      }
      return true;
    }
    if (line.starts_with(':')) continue;
    std::string_view name = line, value;
    if (size_t colon = line.find(':'); colon != std::string_view::npos) {
      name = line.substr(0, colon);
      value = line.substr(colon + 1);
      if (value.starts_with(' ')) value.remove_prefix(1);
    }
    if (name == "data") {
      if (evt_.Data.size() + value.size() + 1 > max_event_) {
        err_ = zarn::httpx::ErrStreamEventTooLong(max_event_);
        evt_ = Event{};
        line_.clear();
        line_.shrink_to_fit();
        return false;
      }
      if (evt_.Data.empty()) {
        // The usual single data line becomes the data itself, not a copy.
        evt_.Data = TakePart(line_, value);
      } else {
        evt_.Data.append(value);
      }
      evt_.Data.push_back('\n');
    } else if (name == "event") {
      evt_.Type.assign(value);
    }
  }
}

ResponsesEventStream::ResponsesEventStream(zarn::httpx::Response response, uint32_t empty_messages_limit)
    : response_(std::move(response)),
      decoder_(*response_.body, response_.header.Get("Content-Type")),
      header_(ToHeaderMap(response_.header)),
      limit_(empty_messages_limit) {}

zarn::Result<std::string> ResponsesEventStream::NextData() {
  if (finished_) return zarn::Fail(zarn::httpx::ErrEOF());
  uint32_t empty = 0;
  for (;;) {
    if (!decoder_.Next()) return zarn::Fail(decoder_.Err());
    std::string data = decoder_.TakeData();
    if (zarn::TrimSpace(data).empty()) {
      if (++empty > limit_) return zarn::Fail(model::ErrTooManyEmptyStreamMessages());
      continue;
    }
    if (StartsWithErrorObject(data)) {
      if (zarn::Error err = acc_.Write(data)) {
        return zarn::Fail(zarn::Error::WithCause("error accumulator write error, " + err.Text(), err));
      }
      if (++empty > limit_) return zarn::Fail(model::ErrTooManyEmptyStreamMessages());
      if (zarn::Error obj = UnmarshalStreamError(acc_, header_)) return zarn::Fail(WrapStreamError(obj));
      continue;
    }
    if (data.starts_with(kDone)) {
      finished_ = true;
      return zarn::Fail(zarn::httpx::ErrEOF());
    }
    return data;
  }
}

void ResponsesEventStream::Close() { response_.body.reset(); }

}  // namespace halvex::zarnruntime
