/*
 * Pins the encryption code to fixed vectors, plays the serving side against freshly made
 * certificates, and checks message sealing and the disk cache. Certs gives each test its own
 * folder and moment; Cache builds on it with a clock set to that moment and a cache rooted in that
 * folder. A zarn::Error is true when it holds a failure and a zarn::Result when it holds a value,
 * so ASSERT_FALSE means success for Save but refusal for Load.
 */
#include "sdk/service/zarnruntime/pkg/encryption/encryption.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/core/strings.h"
#include "base/core/testing_fakes.h"
#include "base/text/base64.h"
#include "sdk/service/zarnruntime/pkg/encryption/certcache.h"
#include "sdk/service/zarnruntime/pkg/encryption/chat.h"
#include "tests/common/temp_dir.h"
#include "tests/fake/openssl_cert.h"

namespace halvex::zarnruntime::encryption {
namespace {

std::string Unhex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// Bytes 0, 1, 2 up to 43: each position differs, so cutting key and nonce at the wrong place would
// change the results.
std::string Counting44() {
  std::string kn;
  for (int i = 0; i < 44; ++i) kn += static_cast<char>(i);
  return kn;
}

const std::vector<std::string> kP256 = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"};

TEST(Vectors, HkdfWithoutSaltAndInfo) {
  // 42 bytes take two 32-byte HKDF blocks, the second cut after 10, so chaining and cutting are
  // both covered. The empty salt takes the branch that passes no salt parameter.
  auto okm = HKDFSha256(std::string(22, '\x0b'), "", "", 42);
  ASSERT_TRUE(okm) << okm.error().Text();
  EXPECT_EQ(zarn::HexEncode(*okm), "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
}

TEST(Vectors, P256AgreementDerivationAndSessionToken) {
  // RFC 5903, section 8.1: the two private scalars and the public points.
  auto i = ECKey::FromPrivate(Unhex("c88f01f510d9ac3f70a292daa2316de544e9aab8afe84049c62a9c57862d1433"));
  // `i` and `r` hold private scalars only, as FromPrivate computes no point, so the public halves
  // `gi` and `gr` are imported on their own.
  auto r = ECKey::FromPrivate(Unhex("c6ef9c5d78ae012a011164acb397ce2088685d8f06bf9be0b283ab46476bee53"));
  auto gi = ECKey::FromPublicPoint(Unhex("04dad0b65394221cf9b051e1feca5787d098dfe637fc90b9ef945d0c3772581180"
                                         "5271a0461cdb8252d61f1c456fa3e59ab1f45b33accf5f58389e0577b8990bb3"));
  auto gr = ECKey::FromPublicPoint(Unhex("04d12dfb5289c8d4f81208b70270398c342296970a0bccb74c736fc7554494bf63"
                                         "56fbf3ca366cc23e8157854c13c58d6aac23f046ada30f8353e74f33039872ab"));
  ASSERT_TRUE(i && r && gi && gr);

  auto token = SessionToken(*gr);
  ASSERT_TRUE(token) << token.error().Text();
  EXPECT_EQ(*token, "BNEt+1KJyNT4Egi3AnA5jDQilpcKC8y3THNvx1VElL9jVvvzyjZswj6BV4VME8WNaqwj8Eatow+DU+dPMwOYcqs=");
  EXPECT_EQ(token->size(), 88u);

  // Each side combines its own scalar with the other's point; equal results show that the
  // agreement works from both ends.
  auto x = i->SharedX(*gr);
  ASSERT_TRUE(x) << x.error().Text();
  EXPECT_EQ(zarn::HexEncode(*x), "d6840f6b42f6edafd13116e0e12565202fef8e9ece7dce03812464d04b9442de");
  auto x2 = r->SharedX(*gi);
  ASSERT_TRUE(x2) << x2.error().Text();
  EXPECT_EQ(*x2, *x);

  // 44 bytes print as 88 hex digits: the first 64 are the AES key, the last 24 the nonce.
  auto kn = DeriveKeyBasic(*x, kKeyNonceSize);
  ASSERT_TRUE(kn);
  EXPECT_EQ(zarn::HexEncode(*kn), "3bf511eebadf44c1f7b0282a1262fe4ddd9da23bb1555cfda591ac46b088c4417883c010f6e37cd6942c63bd");
}

TEST(Vectors, AesGcmSealAndOpen) {
  struct Case {
    std::string key, nonce, plain, sealed_b64;
  };
  const std::string kn = Counting44();
  // The empty text seals to the 16-byte tag alone, 24 Base64 characters; "hello" seals to 5 + 16 =
  // 21 bytes, 28 characters. Key, nonce and text fix the output, so exact strings can be compared.
  for (const Case& c : {Case{std::string(32, '\0'), std::string(12, '\0'), "", "Uw+K+8dFNrmpY7TxxMtziw=="},
                        Case{kn.substr(0, 32), kn.substr(32), "hello", "ul/KHAMbtGJDAUa5mtcbEe8HAF2/"}}) {
    auto sealed = AesGcmEncryptBase64String(c.key, c.nonce, c.plain);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(*sealed, c.sealed_b64);
    auto plain = AesGcmDecryptBase64String(c.key, c.nonce, c.sealed_b64);
    ASSERT_TRUE(plain) << plain.error().Text();
    EXPECT_EQ(*plain, c.plain);
  }
  EXPECT_EQ(zarn::HexEncode(*AesGcmEncryptBytes(std::string(32, '\0'), std::string(12, '\0'), "")),
            "530f8afbc74536b9a963b4f1c4cb738b");
}

TEST(AesGcm, RefusesTamperedTextBadBase64AndBadSizes) {
  const std::string kn = Counting44();
  std::string sealed = *AesGcmEncryptBytes(kn.substr(0, 32), kn.substr(32), "hello");
  // One flipped ciphertext bit no longer matches the tag, so opening fails as a whole and returns
  // no altered text.
  sealed[0] ^= 1;
  auto opened = AesGcmDecryptBase64String(kn.substr(0, 32), kn.substr(32),
                                          zarn::text::Base64Encode(sealed, zarn::text::Base64::kStd));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().Text(), "failed to decrypt message: cipher: message authentication failed");
  auto bad = AesGcmDecryptBase64String(kn.substr(0, 32), kn.substr(32), "not base64!");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Text().starts_with("provided ciphered text is not a valid base64 string: "));
  auto short_key = AesGcmEncryptBytes("short", kn.substr(32), "x");
  ASSERT_FALSE(short_key);
  EXPECT_EQ(short_key.error().Text(), "failed to create AES cipher: crypto/aes: invalid key size 5");
}

// GoogleTest builds a new fixture object for each test, so tests share neither the folder nor
// `now`.
class Certs : public ::testing::Test {
 protected:
  zarn::testutil::TempDir dir{"zarn-e2ee-"};
  // Two seconds ahead of the clock: a certificate made later in the test is
  // valid from the second it is made, which may come after this moment.
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now() + std::chrono::seconds(2);
};

// Plays both ends of the agreement: the client sees only the certificate, the other end only the
// private key file and the token. Equal key-nonces show that the token carries all the other end
// needs.
TEST_F(Certs, KeyAgreementMatchesTheHolderOfThePrivateKey) {
  auto cert = zarn::fake::MakeOpensslCert(dir.Path(), "m", kP256, {});
  auto client = KeyAgreementClient::New(cert.cert_pem, now);
  ASSERT_TRUE(client) << client.error().Text();
  auto pair = client->GenerateECIESKeyPair();
  ASSERT_TRUE(pair) << pair.error().Text();
  ASSERT_EQ(pair->key_nonce.size(), kKeyNonceSize);
  ASSERT_EQ(pair->session_token.size(), 88u);

  // The serving side's view: its private key and the session token.
  FILE* f = std::fopen(cert.key_path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  ECKey priv(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  auto eph = ECKey::FromPublicPoint(*zarn::text::Base64Decode(pair->session_token, zarn::text::Base64::kStd));
  ASSERT_TRUE(eph);
  auto x = priv.SharedX(*eph);
  ASSERT_TRUE(x);
  EXPECT_EQ(*DeriveKeyBasic(*x, kKeyNonceSize), pair->key_nonce);

  // Every request gets a fresh ephemeral key.
  EXPECT_NE(client->GenerateECIESKeyPair()->session_token, pair->session_token);
}

TEST_F(Certs, RefusedCertificates) {
  struct Case {
    std::string what;
    std::string pem;
    std::chrono::system_clock::time_point at;
    std::string error_prefix;
  };
  // One certificate serves both date cases, which differ only in the moment passed to New: 49
  // hours on, past the one day of validity that CertInfoReadsRingAndKeyNames expects, and an hour
  // before `now`, when it did not yet exist.
  const auto p256 = zarn::fake::MakeOpensslCert(dir.Path(), "p256", kP256, {}).cert_pem;
  // Each case passes the checks that New makes before the one it aims at: PEM, certificate, key
  // type, curve, dates. AAAA is valid Base64, so the block is read and the failure comes from
  // certificate parsing.
  const std::vector<Case> cases = {
      {"no PEM", "garbage", now, "no PEM data is found"},
      {"not a certificate", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", now,
       "failed to parse certificate: "},
      {"P-384 key",
       zarn::fake::MakeOpensslCert(dir.Path(), "p384", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-384"}, {})
           .cert_pem,
       now, "certificate public key is not on the P-256 curve"},
      {"RSA key", zarn::fake::MakeOpensslCert(dir.Path(), "rsa", {"-newkey", "rsa:2048"}, {}).cert_pem, now,
       "parsed public key is not a ecdsa public key"},
      {"expired", p256, now + std::chrono::hours(49), "certificate is not valid now: "},
      {"not yet valid", p256, now - std::chrono::hours(1), "certificate is not valid now: "},
  };
  for (const auto& c : cases) {
    auto client = KeyAgreementClient::New(c.pem, c.at);
    ASSERT_FALSE(client) << c.what;
    EXPECT_TRUE(client.error().Text().starts_with(c.error_prefix)) << c.what << ": " << client.error().Text();
  }
}

TEST_F(Certs, CertInfoReadsRingAndKeyNames) {
  auto named = zarn::fake::MakeOpensslCert(dir.Path(), "n", kP256, {"ring.r-1", "key.k-2", "other"});
  CertInfo info = GetCertInfo(named.cert_pem);
  EXPECT_EQ(info.ring_id, "r-1");
  EXPECT_EQ(info.key_id, "k-2");
  // One day of validity, counted from when the certificate was made. `now` runs two seconds ahead
  // of the clock, and the tolerance of 5 seconds covers that lead as well as a slow run.
  EXPECT_NEAR(info.expire_time, std::chrono::system_clock::to_time_t(now) + 86400, 5);

  // The prefixes are matched by position, so swapped names count as no names.
  auto swapped = zarn::fake::MakeOpensslCert(dir.Path(), "s", kP256, {"key.k-2", "ring.r-1"});
  EXPECT_EQ(GetCertInfo(swapped.cert_pem).ring_id, "");
  EXPECT_EQ(GetCertInfo("garbage").expire_time, 0);
}

model::ChatCompletionMessageContentPart TextPart(std::string text) {
  model::ChatCompletionMessageContentPart p;
  p.Type = "text";
  p.Text = std::move(text);
  return p;
}
model::ChatCompletionMessageContentPart ImagePart(std::string url) {
  model::ChatCompletionMessageContentPart p;
  p.Type = "image_url";
  p.ImageURL = model::ChatMessageImageURL{std::move(url), ""};
  return p;
}

TEST(ChatEncryption, SealsTextsAndDataImagesOnly) {
  const std::string kn = Counting44();
  auto open = [&](const std::string& s) { return *AesGcmDecryptBase64String(kn.substr(0, 32), kn.substr(32), s); };
  model::CreateChatCompletionRequest req;
  req.Messages.resize(3);
  req.Messages[0].Role = "system";
  // An empty string value is still sealed, unlike the empty text part further down.
  req.Messages[0].Content = model::ChatCompletionMessageContent{std::string(""), std::nullopt};
  req.Messages[1].Role = "user";
  model::ChatCompletionMessageContentPart video;
  video.VideoURL = model::ChatMessageVideoURL{"data:video/mp4;base64,AAAA", std::nullopt};
  // One part for each path: text, empty text, web link, upper-case scheme, data URL, and a video,
  // which passes through unchanged.
  req.Messages[1].Content = model::ChatCompletionMessageContent{
      std::nullopt, std::vector{TextPart("hi"), TextPart(""), ImagePart("https://h.example/a.png"),
                                ImagePart("FILE:///tmp/a.png"), ImagePart("data:image/png;base64,iVBO"), video}};
  req.Messages[2].Role = "assistant";  // no content: skipped
  req.Messages[2].ReasoningContent = "thinking";

  ASSERT_FALSE(EncryptChatRequest(kn, req));
  EXPECT_EQ(req.Messages[0].Content->StringValue->size(), 24u);  // the tag alone
  EXPECT_EQ(open(*req.Messages[0].Content->StringValue), "");
  const auto& parts = *req.Messages[1].Content->ListValue;
  EXPECT_EQ(open(parts[0].Text), "hi");
  EXPECT_EQ(parts[1].Text, "");
  EXPECT_EQ(parts[2].ImageURL->URL, "https://h.example/a.png");
  EXPECT_EQ(parts[3].ImageURL->URL, "FILE:///tmp/a.png");
  EXPECT_EQ(open(parts[4].ImageURL->URL), "data:image/png;base64,iVBO");
  EXPECT_EQ(parts[5].VideoURL->URL, "data:video/mp4;base64,AAAA");
  EXPECT_EQ(req.Messages[2].ReasoningContent, "thinking");
}

TEST(ChatEncryption, Refusals) {
  model::CreateChatCompletionRequest req;
  req.Messages.resize(1);
  // An empty URL parses but has no scheme, so the message ends after its colon and space.
  req.Messages[0].Content = model::ChatCompletionMessageContent{std::nullopt, std::vector{ImagePart("")}};
  zarn::Error err = EncryptChatRequest(Counting44(), req);
  EXPECT_EQ(err.Text(), "encryption is not supported for image url scheme: ");
  // This needs a string to seal, because EncryptChatRequest checks the key-nonce only inside the
  // transform.
  req.Messages[0].Content = model::ChatCompletionMessageContent{std::string("x"), std::nullopt};
  EXPECT_EQ(EncryptChatRequest("short", req).Text(), "keyNonce must be 44 bytes long, got 5");
}

TEST(ChatEncryption, DeepCopyLeavesTheOriginalAlone) {
  model::CreateChatCompletionRequest req;
  req.Model = "m";
  req.Stream = true;
  req.Messages.resize(1);
  req.Messages[0].Role = "user";
  req.Messages[0].Content = model::ChatCompletionMessageContent{std::string("plain"), std::nullopt};
  // Sealing works in place, so the copy is sealed and the original read back. Stream and Model
  // show that fields beyond the messages survive the trip through JSON.
  auto copy = DeepCopyRequest(req);
  ASSERT_TRUE(copy) << copy.error().Text();
  ASSERT_FALSE(EncryptChatRequest(Counting44(), *copy));
  EXPECT_EQ(*req.Messages[0].Content->StringValue, "plain");
  EXPECT_NE(*copy->Messages[0].Content->StringValue, "plain");
  EXPECT_TRUE(copy->IsStream());
  EXPECT_EQ(copy->Model, "m");
}

TEST(ChatDecryption, OpensDeltasExceptFilteredAndEmpty) {
  const std::string kn = Counting44();
  model::ChatCompletionStreamResponse chunk;
  // The third choice keeps its default empty content, which must be skipped: it is too short to
  // hold a tag, and trying to open it would fail the whole chunk.
  chunk.Choices.resize(3);
  chunk.Choices[0].Delta.Content = "ul/KHAMbtGJDAUa5mtcbEe8HAF2/";
  chunk.Choices[1].Delta.Content = "kept as received";
  chunk.Choices[1].FinishReason.value = "content_filter";
  ASSERT_FALSE(DecryptChatStreamResponse(kn, chunk));
  EXPECT_EQ(chunk.Choices[0].Delta.Content, "hello");
  EXPECT_EQ(chunk.Choices[1].Delta.Content, "kept as received");
  EXPECT_EQ(chunk.Choices[2].Delta.Content, "");

  chunk.Choices[0].Delta.Content = "%%%";
  EXPECT_TRUE(DecryptChatStreamResponse(kn, chunk).Text().starts_with(
      "provided ciphered text is not a valid base64 string: "));
  // The chunk still holds the bad text from above, yet the size error is reported, because the
  // key-nonce is checked before the choices are.
  EXPECT_EQ(DecryptChatStreamResponse("", chunk).Text(), "keyNonce must be 44 bytes long, got 0");
}

class Cache : public Certs {
 protected:
  // Members are built in the order they are declared, so the clock must stand before the cache
  // that takes it. It is set to `now`, about two seconds ahead of system time, so a file just
  // saved counts as fresh.
  std::shared_ptr<zarn::FixedClock> clock = std::make_shared<zarn::FixedClock>(now);
  CertificateCache cache{dir.Path(), clock};
  std::string file = dir.Path() + "/.zarn/certificates/m1.pem";

  // Ages the file instead of moving the clock. utimensat takes the access time, then the
  // modification time, each split into seconds and nanoseconds; keeping the nanoseconds lets a
  // test hit an age of exactly 14 days.
  void SetMtime(std::chrono::system_clock::time_point t) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    struct timespec ts[2] = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), ts, 0), 0);
  }
  // Keeps the permission bits and drops the file type. A missing file gives 0, which matches
  // neither 0644 nor 0755.
  static unsigned Mode(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }
};

TEST_F(Cache, WritesWholeFilesWithOpenModes) {
  const std::string pem = zarn::fake::MakeOpensslCert(dir.Path(), "c", kP256, {}).cert_pem;
  ASSERT_FALSE(cache.Save("m1", pem));
  EXPECT_EQ(Mode(file), 0644u);
  EXPECT_EQ(Mode(dir.Path() + "/.zarn/certificates"), 0755u);
  EXPECT_EQ(*cache.Load("m1", false), pem);
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path() + "/.zarn/certificates")) {
    EXPECT_EQ(entry.path().filename(), "m1.pem");  // no temporary file left
  }
}

TEST_F(Cache, ReusesAFileForExactlyFourteenDays) {
  const std::string pem = zarn::fake::MakeOpensslCert(dir.Path(), "c", kP256, {}).cert_pem;
  ASSERT_FALSE(cache.Save("m1", pem));
  // The age equals the limit of 1209600 seconds and the file is still used; one second more ends
  // its life.
  SetMtime(now - kCertificateCacheLife);
  EXPECT_EQ(*cache.Load("m1", false), pem);
  SetMtime(now - kCertificateCacheLife - std::chrono::seconds(1));
  // An expired file is a success with empty text, while a missing one is an error. The next Load
  // meets the second outcome because this one removed the file.
  EXPECT_EQ(*cache.Load("m1", false), "");
  EXPECT_FALSE(std::filesystem::exists(file));
  auto missing = cache.Load("m1", false);
  EXPECT_FALSE(missing);  // missing: the caller fetches
}

TEST_F(Cache, AFileOfTheOtherModeIsDropped) {
  const std::string named = zarn::fake::MakeOpensslCert(dir.Path(), "n", kP256, {"ring.r", "key.k"}).cert_pem;
  ASSERT_FALSE(cache.Save("m1", named));
  // This load must come first, since the one in the other mode deletes the file.
  EXPECT_EQ(*cache.Load("m1", true), named);
  EXPECT_EQ(*cache.Load("m1", false), "");
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(Cache, ModelNamesThatCouldLeaveTheFolderAreRefused) {
  for (std::string name : {"", "a.b", "../x", "a/b", "a\\b", "c:d"}) {
    EXPECT_EQ(cache.Save(name, "pem").Text(), "invalid model parameter: " + name);
    auto loaded = cache.Load(name, false);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().Text(), "invalid model parameter: " + name);
  }
  // Not even the cache folder exists, so the names were refused before anything was written.
  EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/.zarn"));
}

}  // namespace
}  // namespace halvex::zarnruntime::encryption
