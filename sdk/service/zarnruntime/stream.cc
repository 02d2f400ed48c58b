#include "sdk/service/zarnruntime/stream.h"

#include <array>

#include "base/core/strings.h"
#include "sdk/service/zarnruntime/client.h"

namespace halvex::zarnruntime {
namespace {

constexpr size_t kBufferSize = 4096;
constexpr std::string_view kDataPrefix = "data:";
constexpr std::string_view kErrorPrefix = "{\"error\":";
constexpr std::string_view kDone = "[DONE]";

zarn::Error WrapStreamError(const zarn::Error& err) { return zarn::Error::WithCause("error, " + err.Text(), err); }

}  // namespace

zarn::Result<std::string> LineReader::ReadLine() {
  // The search resumes where the last one stopped, so a long line costs
  // one pass over its bytes.
  size_t from = pos_;
  for (;;) {
    size_t nl = buf_.find('\n', from);
    if (nl != std::string::npos) {
      std::string line = buf_.substr(pos_, nl + 1 - pos_);
      pos_ = nl + 1;
      return line;
    }
    if (err_) return zarn::Fail(err_);
    buf_.erase(0, pos_);
    pos_ = 0;
    from = buf_.size();
    std::array<char, kBufferSize> chunk;
    auto n = body_.Read(chunk);
    if (!n) {
      err_ = n.error();
    } else if (*n == 0) {
      err_ = zarn::httpx::ErrEOF();
    } else {
      buf_.append(chunk.data(), *n);
    }
  }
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

// ---- line protocol ----

LineStream::LineStream(zarn::httpx::Response response, uint32_t empty_messages_limit)
    : response_(std::move(response)),
      reader_(*response_.body),
      header_(ToHeaderMap(response_.header)),
      limit_(empty_messages_limit) {}

zarn::Result<std::optional<std::string>> LineStream::NextPayload(bool wrap_error) {
  if (finished_) return zarn::Fail(zarn::httpx::ErrEOF());
  uint32_t empty = 0;
  bool error_line = false;
  for (;;) {
    auto raw = reader_.ReadLine();
    if (!raw || error_line) {
      if (zarn::Error obj = UnmarshalStreamError(acc_, header_)) {
        return zarn::Fail(wrap_error ? WrapStreamError(obj) : obj);
      }
      if (!raw) return zarn::Fail(raw.error());
      return std::optional<std::string>();
    }
    std::string_view line = zarn::TrimSpace(*raw);
    const bool data = line.starts_with(kDataPrefix);
    std::string_view payload = data ? zarn::TrimSpace(line.substr(kDataPrefix.size())) : line;
    error_line = payload.starts_with(kErrorPrefix);
    if (data && !error_line) {
      if (payload == kDone) {
        finished_ = true;
        return zarn::Fail(zarn::httpx::ErrEOF());
      }
      return std::optional<std::string>(std::string(payload));
    }
    if (zarn::Error err = acc_.Write(data ? line.substr(kDataPrefix.size()) : line)) {
      return zarn::Fail(zarn::Error::WithCause("error accumulator write error, " + err.Text(), err));
    }
    if (++empty > limit_) return zarn::Fail(model::ErrTooManyEmptyStreamMessages());
  }
}

void LineStream::Close() { response_.body.reset(); }

// ---- server-sent events ----

bool EventStreamDecoder::Next() {
  if (err_) return false;
  evt_ = Event{};
  std::string type;
  for (;;) {
    auto raw = reader_.ReadLine();
    if (!raw) {
      err_ = raw.error();
      return false;
    }
    std::string_view line = zarn::TrimSpace(*raw);
    if (line.empty()) {
      evt_.Type = std::move(type);
      return true;
    }
    std::string_view name = line, value;
    if (size_t colon = line.find(':'); colon != std::string_view::npos) {
      name = line.substr(0, colon);
      value = line.substr(colon + 1);
      if (value.starts_with(' ')) value.remove_prefix(1);
    }
    if (name == "data") {
      evt_.Data.append(value);
      evt_.Data.push_back('\n');
    } else if (name == "event") {
      type = std::string(value);
    }
  }
}

ResponsesEventStream::ResponsesEventStream(zarn::httpx::Response response, uint32_t empty_messages_limit)
    : response_(std::move(response)),
      decoder_(*response_.body),
      header_(ToHeaderMap(response_.header)),
      limit_(empty_messages_limit) {}

zarn::Result<std::string> ResponsesEventStream::NextData() {
  if (finished_) return zarn::Fail(zarn::httpx::ErrEOF());
  uint32_t empty = 0;
  for (;;) {
    if (!decoder_.Next()) return zarn::Fail(decoder_.Err());
    const std::string& data = decoder_.Current().Data;
    if (data.starts_with(kErrorPrefix)) {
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
