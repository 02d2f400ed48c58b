// The body forms that carry a CRC-64 in a trailer after the data.
//
// Upload (ChunkEncodingReader): the data framed as chunks, sizes in lower-case
// hex, then the closing chunk "0", the trailer lines and an empty line:
//   known length L > 0:  "L\r\n" data "\r\n0\r\n" trailers "\r\n"
//   known length 0:      "0\r\n" trailers "\r\n" (the source is not read)
//   unknown length:      one "10000" chunk per 65536 bytes, one chunk for the
//                        rest, then as above
// The stream is produced as the caller reads it; with a known length the data
// goes straight from the source into the caller's buffer. The trailer values
// are taken after the last data byte, so a CRC reader in front of the source
// covers all of it.
//
// Download (ChunkDecoder): exactly `length` data bytes, "\r\n", trailer lines
// and an empty line; reading ends only after the "x-obx-hash-crc64ecma"
// trailer matched the CRC of the data.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/httpx/httpx.h"
#include "obx/crc64.h"
#include "obx/readers.h"

namespace zarn::obx {

inline constexpr const char* kCrc64TrailerName = "x-obx-hash-crc64ecma";

using TrailerMap = std::map<std::string, std::shared_ptr<const TrailerValue>>;

class ChunkEncodingReader final : public httpx::Reader {
 public:
  static constexpr int64_t kChunkSize = 65536;

  // `content_length` -1 means unknown.
  ChunkEncodingReader(int64_t content_length, TrailerMap trailers, std::shared_ptr<httpx::Reader> source);

  Result<size_t> Read(std::span<char> buf) override;

  // The whole length of the stream, -1 when the data length is unknown.
  int64_t GetLength() const;
  // "Content-Encoding: obx-chunked", "X-Obx-Content-Sha256:
  // STREAMING-UNSIGNED-PAYLOAD-TRAILER" and "X-Obx-Trailer" per trailer name.
  httpx::Header GetHttpHeader() const;

 private:
  enum class Phase { kSizeLine, kData, kDataEnd, kTrailers, kFinal, kDone };

  Result<size_t> ServePending(std::span<char> buf);
  // Framing text to hand out before the reader moves on to `next`.
  void Queue(std::string text, Phase next);
  Result<size_t> ReadKnown(std::span<char> buf);
  Result<size_t> ReadUnknown(std::span<char> buf);
  Error FillChunk();
  Error BuildTrailers();

  int64_t content_length_;
  int64_t trailer_length_ = 0;
  TrailerMap trailers_;
  std::shared_ptr<httpx::Reader> source_;

  Phase phase_ = Phase::kSizeLine;
  std::string pending_;  // framing bytes not yet handed out
  size_t pending_pos_ = 0;
  int64_t data_left_ = 0;  // known length: data bytes still to pass
  // Unknown length: the current chunk (size line, data and its line end).
  std::vector<char> chunk_;
  size_t chunk_pos_ = 0;
  bool end_chunk_done_ = false;
};

class ChunkDecoder final : public httpx::Reader {
 public:
  static constexpr size_t kMaxTrailerLine = 8192;
  static constexpr int kMaxTrailerLines = 64;

  ChunkDecoder(std::unique_ptr<httpx::Reader> body, int64_t length);

  Result<size_t> Read(std::span<char> buf) override;
  // The trailers read, by canonical name.
  const httpx::Header& Trailers() const { return trailers_; }

 private:
  Result<size_t> Fill();
  Result<char> NextByte();
  Error ReadTrailer();

  std::unique_ptr<httpx::Reader> src_;
  std::vector<char> buf_;
  size_t buf_pos_ = 0;
  size_t buf_len_ = 0;
  int64_t left_;
  Crc64Digest crc_;
  httpx::Header trailers_;
  bool done_ = false;
};

}  // namespace zarn::obx
