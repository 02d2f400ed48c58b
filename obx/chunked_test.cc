/*
 * Checks the encoder against fixed hashes, sizes and full texts, and the decoder against
 * hand-written bodies, both good and broken. Most cases run with several read sizes over a source
 * that gives short reads, so the state kept between calls is exercised at many split points. In
 * the encoder's CRC cases one CrcReader serves as both source and trailer value, so the trailer
 * reflects the bytes that really passed through.
 */
#include "obx/chunked.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "obx/errors.h"
#include "base/digest/digest.h"
#include "obx/readers.h"
#include "obx/testing_obx.h"

namespace zarn::obx {

using digest::Sha256Hex;
namespace {

using testing::Drain;

// A source that only ever hands out what is left of its data, in reads
// of at most `step` bytes, and counts how often it was read.
class StepReader final : public httpx::Reader {
 public:
  // `step` caps every read, whatever room the caller offers. Once the data is used up the reads
  // return 0, which the readers under test take as the end.
  StepReader(std::string data, size_t step) : data_(std::move(data)), step_(step) {}
  Result<size_t> Read(std::span<char> buf) override {
    // Counts each call, including one that only finds the end, so a count of 0 proves the source
    // was left alone.
    ++reads;
    size_t n = std::min({buf.size(), step_, data_.size() - pos_});
    std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  int reads = 0;

 private:
  std::string data_;
  size_t pos_ = 0;
  size_t step_;
};

// The stream is compared by size and hash because the larger bodies are too long to write out.
// framed_size is what really arrives, get_length what GetLength announces beforehand; they differ
// only for an unknown length, where it is -1.
struct FramingCase {
  std::string name;
  std::string body;
  int64_t length;  // -1: unknown
  std::string framed_sha256;
  int64_t framed_size;
  int64_t get_length;
};

// The sizes follow from the framing. Every case ends with 40 bytes: "0\r\n", a 35-byte trailer
// line and the empty line. 65536 bytes add "10000\r\n" and a line end, 65545 + 40 = 65585; one
// byte more adds a second chunk of 6 bytes, giving 65591. An empty body has the same hash with
// known and unknown length, as both produce the same stream.
TEST(ChunkEncodingReader, FramesBodiesWithTheirCrcTrailer) {
  const FramingCase cases[] = {
      {"abc known", "abc", 3, "8d7c905e3481510a4af6c0cc46101322d5ea8a8c0a97f45e42cb6a58d20f9b29", 48, 48},
      {"empty known", "", 0, "b59bdd1f7ffad63f18231fca978d823dbc921d9b93601d9d4bca8b0169261660", 40, 40},
      {"empty unknown", "", -1, "b59bdd1f7ffad63f18231fca978d823dbc921d9b93601d9d4bca8b0169261660", 40, -1},
      {"100 known", std::string(100, 'a'), 100, "585c554f839c469e4a9aeea0b0cd2a8f46cd4e9f3046e971a452c5965c8293bf", 146,
       146},
      {"65536 unknown", std::string(65536, 'a'), -1,
       "5c2ec3fe8739ea3978189a1b82f5433ccc7aff3606c1ffc67b269ac6c4cc0b04", 65585, -1},
      {"65537 unknown", std::string(65537, 'a'), -1,
       "eff5241eef2b49756e95bd2ea34e0214dfa6ced045a9d6a42221a0a0032527fd", 65591, -1},
  };
  for (const auto& c : cases) {
    // Small reads of the stream and short reads of the source must not
    // change a byte, and the trailer must cover every data byte.
    for (size_t piece : {size_t{1}, size_t{7}, size_t{70000}}) {
      SCOPED_TRACE(c.name + ", pieces of " + std::to_string(piece));
      // Steps of 1000 make FillChunk gather a full chunk from many reads, the last of them cut to
      // the room left.
      auto crc = std::make_shared<CrcReader>(std::make_shared<StepReader>(c.body, 1000));
      ChunkEncodingReader enc(c.length, TrailerMap{{kCrc64TrailerName, crc}}, crc);
      // Asked before anything is read, so the trailer's length has to be known before its value
      // is.
      EXPECT_EQ(enc.GetLength(), c.get_length);
      auto framed = Drain(enc, piece);
      ASSERT_TRUE(framed.has_value()) << framed.error().Text();
      EXPECT_EQ(static_cast<int64_t>(framed->size()), c.framed_size);
      EXPECT_EQ(Sha256Hex(*framed), c.framed_sha256);
    }
  }
}

// Spells out whole streams, so a framing mistake shows as readable text rather than as a different
// hash. The headers are taken after the stream was drained, which is fine as they depend only on
// the trailer names.
TEST(ChunkEncodingReader, WholeStreamsAndHeaders) {
  auto crc = std::make_shared<CrcReader>(std::make_shared<BytesReader>("abc"));
  ChunkEncodingReader enc(3, TrailerMap{{kCrc64TrailerName, crc}}, crc);
  EXPECT_EQ(*Drain(enc, 4096), "3\r\nabc\r\n0\r\nx-obx-hash-crc64ecma:LNgJShondic=\r\n\r\n");
  httpx::Header h = enc.GetHttpHeader();
  EXPECT_EQ(h.Get("Content-Encoding"), "obx-chunked");
  EXPECT_EQ(h.Get("X-Obx-Content-Sha256"), "STREAMING-UNSIGNED-PAYLOAD-TRAILER");
  EXPECT_EQ(h.Values("X-Obx-Trailer"), std::vector<std::string>{"x-obx-hash-crc64ecma"});

  auto hello = std::make_shared<CrcReader>(std::make_shared<BytesReader>("hello"));
  ChunkEncodingReader enc2(5, TrailerMap{{kCrc64TrailerName, hello}}, hello);
  EXPECT_EQ(enc2.GetLength(), 50);
  // Pieces of 3 split the line ends, the data and the trailer across calls.
  EXPECT_EQ(*Drain(enc2, 3), "5\r\nhello\r\n0\r\nx-obx-hash-crc64ecma:mx7a5du5N7E=\r\n\r\n");
}

// Even a single read to look for the end would fail this, as the count must stay 0. The trailer
// then carries the CRC of no data.
TEST(ChunkEncodingReader, KnownLengthZeroDoesNotReadTheSource) {
  auto source = std::make_shared<StepReader>("unread", 10);
  auto crc = std::make_shared<CrcReader>(source);
  ChunkEncodingReader enc(0, TrailerMap{{kCrc64TrailerName, crc}}, crc);
  EXPECT_EQ(*Drain(enc, 16), "0\r\nx-obx-hash-crc64ecma:AAAAAAAAAAA=\r\n\r\n");
  EXPECT_EQ(source->reads, 0);
}

// Gives a length but no value, so the constructor succeeds and the failure comes only when the
// trailers are built.
class FailingValue final : public TrailerValue {
 public:
  int64_t GetLength() const override { return 3; }
  Result<std::string> GetValue() const override { return Fail("disk gone"); }
};

// Both data bytes have been passed on by the time the value is asked for, so the error has to
// surface from a later Read, with the cause appended to the prefix.
TEST(ChunkEncodingReader, TrailerValueFailureFailsTheRead) {
  ChunkEncodingReader enc(2, TrailerMap{{"x-t", std::make_shared<FailingValue>()}},
                          std::make_shared<BytesReader>("ab"));
  auto out = Drain(enc, 64);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().Text(), "Get trailer value failed, err: disk gone");
}

// The source gives 5 of the 10 announced bytes. With no trailers in the map, the failure can only
// come from the data phase.
TEST(ChunkEncodingReader, KnownLengthSourceEndingEarlyFails) {
  ChunkEncodingReader enc(10, {}, std::make_shared<BytesReader>("short"));
  EXPECT_FALSE(Drain(enc, 64).has_value());
}

// ChunkDecoder

struct DecodeCase {
  std::string name;
  // The body as the decoder receives it: raw data without a size line, then CRLF and trailer
  // lines.
  std::string wire;
  // The length told to the decoder, which may exceed what `wire` holds, as in "ends inside the
  // data".
  int64_t length;
  // Expected in failing cases too, because data is handed out before the trailer is checked.
  std::string want_data;
  std::string want_error;  // "" for success; else the ObxClientError message or the plain text
};

// Client errors are compared by their Base.Message and all others by their text, so one column of
// the table can hold both kinds.
std::string Message(const Error& e) {
  if (const auto* c = AsError<ObxClientError>(e)) return c->Base.Message;
  return e.Text();
}

// Each failing case breaks one rule, and the expected text tells which check caught it. The two
// EOF texts separate a body that stops at a boundary or inside the data from one cut between '\r'
// and '\n'.
TEST(ChunkDecoder, VerifiesTheTrailer) {
  const DecodeCase cases[] = {
      {"good", "abc\r\nx-obx-hash-crc64ecma:LNgJShondic=\r\n\r\n", 3, "abc", ""},
      {"name in another case, bare LF endings", "abc\r\nX-Obx-Hash-Crc64ecma:LNgJShondic=\n\n", 3, "abc", ""},
      {"empty data", "\r\nx-obx-hash-crc64ecma:AAAAAAAAAAA=\r\n\r\n", 0, "", ""},
      {"blank after the colon", "abc\r\nx-obx-hash-crc64ecma: LNgJShondic=\r\n\r\n", 3, "abc", "Crc64 not equal"},
      {"two colons", "abc\r\nx-obx-hash-crc64ecma:LNgJ:Shondic=\r\n\r\n", 3, "abc", "malformed chunked encoding"},
      {"no colon", "abc\r\nx-obx-hash-crc64ecma\r\n\r\n", 3, "abc", "malformed chunked encoding"},
      {"wrong crc", "abc\r\nx-obx-hash-crc64ecma:AAAAAAAAAAA=\r\n\r\n", 3, "abc", "Crc64 not equal"},
      {"no trailer", "abc\r\n\r\n", 3, "abc", "Crc64 not equal"},
      {"no CRLF after data", "abcX\nx-obx-hash-crc64ecma:LNgJShondic=\r\n\r\n", 3, "abc",
       "malformed chunked encoding"},
      {"ends inside the data", "ab", 3, "ab", "EOF"},
      {"ends inside the CRLF", "abc\r", 3, "abc", "unexpected EOF"},
      {"ends before the empty line", "abc\r\nx-obx-hash-crc64ecma:LNgJShondic=\r\n", 3, "abc", "EOF"},
      {"over-long trailer line", "abc\r\nx-long:" + std::string(9000, 'v') + "\r\n\r\n", 3, "abc",
       "malformed chunked encoding"},
  };
  for (const auto& c : cases) {
    for (size_t piece : {size_t{1}, size_t{4096}}) {
      SCOPED_TRACE(c.name + ", pieces of " + std::to_string(piece));
      // Source reads of at most 5 bytes make the decoder refill in the middle of trailer lines.
      ChunkDecoder dec(std::make_unique<StepReader>(c.wire, 5), c.length);
      std::string data;
      Error err;
      std::string buf(piece, '\0');
      // Read by hand so that the bytes received before an error are kept and can be compared as
      // well.
      while (true) {
        auto n = dec.Read(std::span<char>(buf.data(), buf.size()));
        if (!n) {
          err = n.error();
          break;
        }
        if (*n == 0) break;
        data.append(buf.data(), *n);
      }
      EXPECT_EQ(data, c.want_data);
      EXPECT_EQ(err ? Message(err) : "", c.want_error);
      // Bad framing and a wrong CRC must arrive as ObxClientError; the EOF cases are plain errors
      // and are left out here.
      if (c.want_error == "Crc64 not equal" || c.want_error == "malformed chunked encoding") {
        EXPECT_NE(AsError<ObxClientError>(err), nullptr);
      }
    }
  }
}

// 100 lines exceed the cap of 64. The body has no CRC trailer either, so the expected message also
// shows that the cap strikes before the CRC comparison.
TEST(ChunkDecoder, CapsTheNumberOfTrailerLines) {
  std::string wire = "abc\r\n";
  for (int i = 0; i < 100; ++i) wire += "x-n" + std::to_string(i) + ":v\r\n";
  wire += "\r\n";
  ChunkDecoder dec(std::make_unique<BytesReader>(wire), 3);
  auto out = Drain(dec, 4096);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(Message(out.error()), "malformed chunked encoding");
}

TEST(ChunkDecoder, ReadsWhatTheEncoderWrote) {
  std::string body(200000, 'z');
  // Varies every seventh byte, so lost, repeated or swapped pieces would change the body.
  for (size_t i = 0; i < body.size(); i += 7) body[i] = static_cast<char>(i);
  // Built by hand, since the decoder's input has no chunk sizes and so differs from what
  // ChunkEncodingReader writes.
  std::string wire = body + "\r\n" + kCrc64TrailerName + ":" + Crc64Base64(Crc64(body)) + "\r\n\r\n";
  ChunkDecoder dec(std::make_unique<BytesReader>(wire), static_cast<int64_t>(body.size()));
  // 3000 does not divide the decoder's 4096-byte buffer, so reads stop inside it as well as at its
  // end.
  auto out = Drain(dec, 3000);
  ASSERT_TRUE(out.has_value()) << out.error().Text();
  EXPECT_EQ(*out, body);
  EXPECT_EQ(dec.Trailers().Get("X-Obx-Hash-Crc64ecma"), Crc64Base64(Crc64(body)));
}

}  // namespace
}  // namespace zarn::obx
