/*
 * Produces framed upload bodies on demand and takes apart download bodies whose CRC-64 trailer has
 * to match. The encoder's Read loops over a phase: a pass hands out queued bytes, pulls from the
 * source or moves the phase on, and both length modes meet again at the trailers. The decoder
 * counts the data down, adding it to the CRC, and then parses the trailers byte by byte from the
 * same buffer. Both keep their whole position in members, so callers may read in pieces of any
 * size.
 */
#include "obx/chunked.h"

#include <algorithm>
#include <cstring>

#include "base/core/strings.h"
#include "obx/errors.h"

namespace zarn::obx {
namespace {

// Digits come out lowest first, so each goes in at the front; 100 gives "4", then "64". Zero needs
// its own case because the loop would leave the text empty.
std::string Hex(int64_t v) {
  static const char digits[] = "0123456789abcdef";
  if (v == 0) return "0";
  std::string out;
  for (auto u = static_cast<uint64_t>(v); u != 0; u >>= 4) out.insert(out.begin(), digits[u & 0xf]);
  return out;
}

Error EofError(size_t got) { return Error::New(got == 0 ? "EOF" : "unexpected EOF"); }

Error Malformed() { return NewClientError("malformed chunked encoding"); }

// The end of the answer body, told apart from read failures by identity.
const Error& EndOfBody() {
  // Made once and kept for the life of the process, so every caller gets the same object and
  // SameAs can recognise it.
  static const Error* const e = new Error(Error::New("EOF"));
  return *e;
}

}  // namespace

ChunkEncodingReader::ChunkEncodingReader(int64_t content_length, TrailerMap trailers,
                                         std::shared_ptr<httpx::Reader> source)
    : content_length_(content_length), trailers_(std::move(trailers)), source_(std::move(source)) {
  for (const auto& [name, value] : trailers_) {
    // The 3 is the colon and the line end: a 20-byte name with a 12-byte value adds 35.
    trailer_length_ += static_cast<int64_t>(name.size()) + value->GetLength() + 3;
  }
}

int64_t ChunkEncodingReader::GetLength() const {
  if (content_length_ == -1) return -1;
  int64_t n = 0;
  // The 4 covers two line ends, after the size and after the data. The 3 and 2 below are "0\r\n"
  // and the final empty line, so "abc" with a 35-byte trailer gives 1 + 4 + 3 + 35 + 5 = 48.
  if (content_length_ > 0) n += static_cast<int64_t>(Hex(content_length_).size()) + 4 + content_length_;
  return n + trailer_length_ + 3 + 2;
}

httpx::Header ChunkEncodingReader::GetHttpHeader() const {
  httpx::Header h;
  h.Set("Content-Encoding", "obx-chunked");
  h.Set("X-Obx-Content-Sha256", "STREAMING-UNSIGNED-PAYLOAD-TRAILER");
  for (const auto& [name, value] : trailers_) h.Add("X-Obx-Trailer", name);
  return h;
}

// Called only with bytes pending and room in `buf`, so it cannot return 0, which a caller would
// take for the end.
Result<size_t> ChunkEncodingReader::ServePending(std::span<char> buf) {
  size_t n = std::min(buf.size(), pending_.size() - pending_pos_);
  std::memcpy(buf.data(), pending_.data() + pending_pos_, n);
  pending_pos_ += n;
  return n;
}

// The phase changes at once, before the text is out. The order on the wire still holds because
// Read drains pending_ before it looks at phase_.
void ChunkEncodingReader::Queue(std::string text, Phase next) {
  pending_ = std::move(text);
  pending_pos_ = 0;
  phase_ = next;
}

// Lines follow the map's order, sorted by name. pending_ is replaced only once every value was
// obtained, so a failure never puts half a trailer block on the wire.
Error ChunkEncodingReader::BuildTrailers() {
  std::string s;
  for (const auto& [name, value] : trailers_) {
    auto text = value->GetValue();
    if (!text) return Error::New("Get trailer value failed, err: " + text.error().Text());
    s += name;
    s += ':';
    s += *text;
    s += "\r\n";
  }
  pending_ = std::move(s);
  pending_pos_ = 0;
  return {};
}

// Lays out one chunk with the data at offset 8 and the size line right-aligned against it. For 3
// bytes, "3\r\n" starts at offset 5 and the buffer is cut to 13, leaving 8 bytes to serve.
Error ChunkEncodingReader::FillChunk() {
  // Room for the longest size line in front, so the data is read in place.
  constexpr size_t kHead = 8;
  chunk_.resize(kHead + kChunkSize + 2);
  size_t got = 0;
  // Gathers short reads until the chunk is full, so a chunk below kChunkSize appears only when the
  // source has ended.
  while (got < static_cast<size_t>(kChunkSize)) {
    auto n = source_->Read(std::span<char>(chunk_.data() + kHead + got, kChunkSize - got));
    if (!n) return n.error();
    if (*n == 0) break;
    got += *n;
  }
  // Nothing more to read: this is the closing chunk. It has no line end of its own after the size
  // line, since the trailers follow directly.
  if (got == 0) {
    chunk_.assign({'0', '\r', '\n'});
    chunk_pos_ = 0;
    end_chunk_done_ = true;
    return {};
  }
  std::string line = (got == static_cast<size_t>(kChunkSize) ? std::string("10000") : Hex(static_cast<int64_t>(got))) + "\r\n";
  chunk_[kHead + got] = '\r';
  chunk_[kHead + got + 1] = '\n';
  chunk_pos_ = kHead - line.size();
  std::memcpy(chunk_.data() + chunk_pos_, line.data(), line.size());
  chunk_.resize(kHead + got + 2);
  return {};
}

Result<size_t> ChunkEncodingReader::Read(std::span<char> buf) {
  // Without this, an empty buffer would get a 0 from the copies below and look like progress or
  // the end.
  if (buf.empty()) return size_t{0};
  while (true) {
    if (pending_pos_ < pending_.size()) return ServePending(buf);
    switch (phase_) {
      case Phase::kSizeLine:
        // With an unknown length the phase stays here for every chunk, because chunk_ already
        // holds size line, data and line end; kData and kDataEnd serve the known length only.
        if (content_length_ == -1) {
          if (chunk_pos_ < chunk_.size()) {
            size_t n = std::min(buf.size(), chunk_.size() - chunk_pos_);
            std::memcpy(buf.data(), chunk_.data() + chunk_pos_, n);
            chunk_pos_ += n;
            return n;
          }
          if (end_chunk_done_) {
            // Gives the chunk buffer back before the trailers, as it is not needed again.
            chunk_.clear();
            chunk_.shrink_to_fit();
            phase_ = Phase::kTrailers;
            continue;
          }
          if (Error err = FillChunk()) return Fail(err);
          continue;
        }
        if (content_length_ == 0) {
          Queue("0\r\n", Phase::kTrailers);
        } else {
          Queue(Hex(content_length_) + "\r\n", Phase::kData);
          data_left_ = content_length_;
        }
        continue;
      case Phase::kData: {
        if (data_left_ == 0) {
          phase_ = Phase::kDataEnd;
          continue;
        }
        // Never asks for more than the declared length, so surplus source bytes cannot slip into
        // the framing.
        size_t want = std::min<size_t>(buf.size(), static_cast<size_t>(data_left_));
        auto n = source_->Read(buf.first(want));
        if (!n) return n;
        // The size line has already promised data_left_ more bytes, so a short source can only be
        // an error.
        if (*n == 0) return Fail("unexpected EOF");
        data_left_ -= static_cast<int64_t>(*n);
        return n;
      }
      case Phase::kDataEnd:
        Queue("\r\n0\r\n", Phase::kTrailers);
        continue;
      case Phase::kTrailers:
        // The trailer text is now pending, so it goes out before kFinal queues the empty line.
        if (Error err = BuildTrailers()) return Fail(err);
        phase_ = Phase::kFinal;
        continue;
      case Phase::kFinal:
        Queue("\r\n", Phase::kDone);
        continue;
      case Phase::kDone:
        return size_t{0};
    }
  }
}

// ChunkDecoder

ChunkDecoder::ChunkDecoder(std::unique_ptr<httpx::Reader> body, int64_t length)
    : src_(std::move(body)), buf_(4096), left_(length) {}

// Drops the window before reading, so a failed or empty read leaves no old bytes to serve. Callers
// use it only once the buffer is used up.
Result<size_t> ChunkDecoder::Fill() {
  buf_pos_ = 0;
  buf_len_ = 0;
  auto n = src_->Read(std::span<char>(buf_.data(), buf_.size()));
  if (!n) return n;
  buf_len_ = *n;
  return n;
}

Result<char> ChunkDecoder::NextByte() {
  if (buf_pos_ == buf_len_) {
    auto n = Fill();
    if (!n) return Fail(n.error());
    if (*n == 0) return Fail(EndOfBody());
  }
  return buf_[buf_pos_++];
}

Error ChunkDecoder::ReadTrailer() {
  char crlf[2];
  for (size_t i = 0; i < 2; ++i) {
    auto c = NextByte();
    // Ending before the CRLF gives "EOF", ending after its first byte "unexpected EOF". A body
    // that stopped inside the data also lands here, with i = 0.
    if (!c) return c.error().SameAs(EndOfBody()) ? EofError(i) : c.error();
    crlf[i] = *c;
  }
  if (crlf[0] != '\r' || crlf[1] != '\n') return Malformed();

  for (int lines = 0;; ++lines) {
    // Checked before a line is read, and the empty line counts too, so at most 63 trailers fit.
    if (lines >= kMaxTrailerLines) return Malformed();
    std::string line;
    bool at_end = false;
    while (true) {
      auto c = NextByte();
      if (!c) {
        if (!c.error().SameAs(EndOfBody())) return c.error();
        if (line.empty()) return c.error();
        at_end = true;  // a last line without its line end
        break;
      }
      if (*c == '\n') break;
      if (line.size() >= kMaxTrailerLine) return Malformed();
      line.push_back(*c);
    }
    // Removes the '\r' left by a CRLF ending, which is why bare LF works too. A blank after the
    // colon is inside the text and stays in the value.
    std::string_view text = TrimSpace(line);
    if (text.empty()) break;
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
      size_t colon = text.find(':', start);
      parts.push_back(text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
      if (colon == std::string_view::npos) break;
      start = colon + 1;
    }
    if (parts.size() != 2) return Malformed();
    trailers_.Set(httpx::CanonicalHeaderKey(parts[0]), parts[1]);
    // The trailer is kept, but without the closing empty line the body is incomplete and the CRC
    // is not compared.
    if (at_end) return EndOfBody();
  }
  if (trailers_.Get(kCrc64TrailerName) != Crc64Base64(crc_.Sum64())) return NewClientError("Crc64 not equal");
  return {};
}

// Data is handed out before the trailer is checked, so a caller must read on to 0 or an error
// before relying on it.
Result<size_t> ChunkDecoder::Read(std::span<char> buf) {
  if (done_ || buf.empty()) return size_t{0};
  if (left_ > 0) {
    if (buf_pos_ == buf_len_) {
      auto n = Fill();
      if (!n) return n;
    }
    if (buf_pos_ < buf_len_) {
      // The cap at left_ leaves the bytes after the data in buf_, where NextByte picks them up.
      size_t n = std::min({buf.size(), buf_len_ - buf_pos_, static_cast<size_t>(left_)});
      std::memcpy(buf.data(), buf_.data() + buf_pos_, n);
      buf_pos_ += n;
      left_ -= static_cast<int64_t>(n);
      crc_.Write(buf.data(), n);
      return n;
    }
    // The answer ended inside the data: the trailer read reports it.
  }
  if (Error err = ReadTrailer()) return Fail(err);
  done_ = true;
  return size_t{0};
}

}  // namespace zarn::obx
