/*
 * Checks the strict Base64 decoder and both token parsers on tokens assembled in the tests from
 * small builders. PbVarint and PbBytes make protobuf fields, Gzip and B64 wrap them, and JWT puts
 * claims into a three-part token. In B64 the first flag picks the URL alphabet and the second asks
 * for padding, so an ID token payload uses true, false and a "msg" claim uses false, true.
 */
#include "internal/auth/claims.h"

#include <gtest/gtest.h>

#include "internal/auth/base64.h"
#include "internal/auth/testing_tokens.h"

namespace zarn::auth {
namespace {

using namespace zarn::auth::testing;

// kStd demands padding, kRawURL refuses it, and a newline in the text is skipped. The offsets are
// part of the contract: "YQ" reports byte 0, where the unfinished group starts, "YQ=" reports 3,
// where the second "=" should stand, and "YQ==YQ==" reports 4, the first byte after complete
// padding.
TEST(Base64Test, DecodesStrictlyWithTheDecodersOffsets) {
  struct Case {
    std::string in;
    Base64 enc;
    std::string want;  // decoded text, or the error text
    bool ok;
  } cases[] = {
      {"YQ==", Base64::kStd, "a", true},
      {"YWI=", Base64::kStd, "ab", true},
      {"YWJj", Base64::kStd, "abc", true},
      {"YW\nJj", Base64::kStd, "abc", true},
      {"", Base64::kStd, "", true},
      {"YQ", Base64::kStd, "illegal base64 data at input byte 0", false},
      {"YQ=", Base64::kStd, "illegal base64 data at input byte 3", false},
      {"Y===", Base64::kStd, "illegal base64 data at input byte 1", false},
      {"YQ==YQ==", Base64::kStd, "illegal base64 data at input byte 4", false},
      {"Y!==", Base64::kStd, "illegal base64 data at input byte 1", false},
      {"YQ", Base64::kRawURL, "a", true},
      {"-_8", Base64::kRawURL, "\xfb\xff", true},
      {"YQ==", Base64::kRawURL, "illegal base64 data at input byte 2", false},
      {"Y", Base64::kRawURL, "illegal base64 data at input byte 0", false},
      {"-_8=", Base64::kStd, "illegal base64 data at input byte 0", false},
  };
  for (const auto& c : cases) {
    auto r = Base64Decode(c.in, c.enc);
    if (c.ok) {
      ASSERT_TRUE(r) << c.in << ": " << r.error().Text();
      EXPECT_EQ(*r, c.want) << c.in;
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().Text(), c.want) << c.in;
    }
  }
}

TEST(IDTokenClaimsTest, CraftedTokenGivesAccountNameUserIDAndRoot) {
  // The user id needs more than 32 bits, so a narrowed integer anywhere on the way would show.
  std::string token = IDToken("2100001234", "Alice", 9876543210, "qrn:iam::2100001234:root");
  auto c = ParseIDTokenClaims(token);
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(c->AccountID, "2100001234");
  EXPECT_EQ(c->Name, "Alice");
  EXPECT_EQ(c->UserID, "9876543210");
  EXPECT_EQ(c->Qrn, "qrn:iam::2100001234:root");
  EXPECT_TRUE(c->IsRoot());
}

TEST(IDTokenClaimsTest, WrongNumberOfParts) {
  // The count is checked before anything is decoded, so these parts need not be valid Base64.
  EXPECT_EQ(ParseIDTokenClaims("a.b").error().Text(), "invalid JWT format: expected 3 parts, got 2");
  EXPECT_EQ(ParseIDTokenClaims("a.b.c.d").error().Text(), "invalid JWT format: expected 3 parts, got 4");
}

TEST(IDTokenClaimsTest, PayloadErrors) {
  // The payload must be unpadded. Offset 2 counts from the start of the payload segment, not of
  // the whole token.
  auto bad64 = ParseIDTokenClaims("h.YQ==.s");
  ASSERT_FALSE(bad64);
  EXPECT_EQ(bad64.error().Text(), "decode JWT payload: illegal base64 data at input byte 2");
  // A number where text is expected is an error and is not converted.
  auto wrong_type = ParseIDTokenClaims(JWT({{"sub", 5}}));
  ASSERT_FALSE(wrong_type);
  EXPECT_TRUE(wrong_type.error().Text().starts_with("unmarshal JWT claims: ")) << wrong_type.error().Text();
  // "nope" survives the Base64 step, so the failure comes from the JSON parser, under the same
  // prefix as a wrong type.
  auto not_json = ParseIDTokenClaims("h." + B64("nope", true, false) + ".s");
  ASSERT_FALSE(not_json);
  EXPECT_TRUE(not_json.error().Text().starts_with("unmarshal JWT claims: "));
}

TEST(IDTokenClaimsTest, UsernameStandsInForEmptyName) {
  auto c = ParseIDTokenClaims(JWT({{"sub", "1"}, {"name", ""}, {"username", "bob"}}));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Name, "bob");
  EXPECT_EQ(c->UserID, "");
}

TEST(IDTokenClaimsTest, UnreadableMsgLeavesOnlyTheUserIDEmpty) {
  // The four texts fail at successive steps of parseUserIDFromMsg: Base64, gunzip, the outer field
  // 2 and the inner field 2.
  for (std::string msg : {std::string("not base64!"), B64("not gzip", false, true),
                          B64(Gzip(PbVarint(1, 1)), false, true) /* no user info */,
                          B64(Gzip(PbBytes(2, PbVarint(1, 5))), false, true) /* no user id */}) {
    auto c = ParseIDTokenClaims(JWT({{"sub", "1"}, {"name", "n"}, {"msg", msg}, {"qrn", "q"}}));
    ASSERT_TRUE(c) << msg;
    EXPECT_EQ(c->UserID, "") << msg;
    EXPECT_EQ(c->AccountID, "1");
    EXPECT_EQ(c->Qrn, "q");
  }
  // Zero counts as an id that was found, so it gives "0" and not an empty UserID. The session
  // token parser refuses zero.
  auto zero = ParseIDTokenClaims(JWT({{"sub", "1"}, {"msg", MsgClaim(0)}}));
  EXPECT_EQ(zero->UserID, "0");
  // A value above the signed range reads as a signed number.
  auto big = ParseIDTokenClaims(JWT({{"sub", "1"}, {"msg", MsgClaim(~uint64_t{0})}}));
  EXPECT_EQ(big->UserID, "-1");
}

TEST(IDTokenClaimsTest, RootOnlyAtTheEndAfterTrimming) {
  EXPECT_TRUE((IDTokenClaims{.Qrn = "qrn:iam::1:root  "}).IsRoot());
  EXPECT_FALSE((IDTokenClaims{.Qrn = "qrn:iam::1:root/x"}).IsRoot());
  EXPECT_FALSE((IDTokenClaims{.Qrn = ""}).IsRoot());
}

TEST(SessionToken, UserIDFromField6) {
  // Field 1 comes first so that the search has to step over a length-delimited field to reach
  // field 6. The blanks around the token must be trimmed.
  std::string msg = PbBytes(1, "x") + PbVarint(6, 77);
  EXPECT_EQ(*ParseUserIDFromSessionToken(" a." + B64(msg, false, true) + ".c "), "77");
  // URL alphabet without padding goes through the second attempt.
  std::string url_msg = PbBytes(1, "\xfb\xff\xfe") + PbVarint(6, 88);
  // The message bytes 0a 03 fb ff fe 30 58 encode to "CgP7__4wWA". The first attempt stops at the
  // "_", and the second reads "CgP7//4wWA==".
  std::string seg = B64(url_msg, true, false);
  ASSERT_NE(seg.find_first_of("-_"), std::string::npos) << "the test needs a URL-only character";
  EXPECT_EQ(*ParseUserIDFromSessionToken("a." + seg), "88");
  // An id above the signed range is written unsigned.
  EXPECT_EQ(*ParseUserIDFromSessionToken("a." + B64(PbVarint(6, ~uint64_t{0}), false, true)), "18446744073709551615");
}

TEST(SessionToken, Errors) {
  EXPECT_EQ(ParseUserIDFromSessionToken("  ").error().Text(), "empty session_token");
  EXPECT_EQ(ParseUserIDFromSessionToken("abc").error().Text(),
            "session_token: expected at least 2 segments, got 1");
  EXPECT_TRUE(ParseUserIDFromSessionToken("a.!!!!").error().Text().starts_with("session_token seg[1] base64 decode: "));
  // Field 6 is present here, but as bytes. Only a varint counts as the user id, so it is reported
  // as not found.
  EXPECT_EQ(ParseUserIDFromSessionToken("a." + B64(PbBytes(6, "x"), false, true)).error().Text(),
            "session_token seg[1] protobuf field 6 (user_id) not found");
  EXPECT_EQ(ParseUserIDFromSessionToken("a." + B64(PbVarint(6, 0), false, true)).error().Text(),
            "session_token seg[1] field 6 value is 0 (invalid)");
}

TEST(IDTokenClaimsTest, MsgIsAGzipStreamOfOneOrMoreMembers) {
  // These are the five bytes 12 03 10 92 21. Cutting after two puts the outer tag and length in
  // the first gzip member and the user info in the second, so the id is readable only if both
  // members are joined.
  const std::string outer = PbBytes(2, PbVarint(2, 4242));
  auto msg_claims = [](const std::string& msg) {
    return ParseIDTokenClaims(JWT({{"sub", "1"}, {"msg", msg}}));
  };
  // Two members, each holding a part of the message.
  auto members = msg_claims(B64(Gzip(outer.substr(0, 2)) + Gzip(outer.substr(2)), false, true));
  ASSERT_TRUE(members);
  EXPECT_EQ(members->UserID, "4242");
  // A stream cut before its trailer, and a text that is no gzip at all.
  std::string z = Gzip(outer);
  EXPECT_EQ(msg_claims(B64(z, false, true))->UserID, "4242");
  // A gzip trailer has eight bytes, a checksum and a length. Dropping four leaves the compressed
  // data whole, yet the stream must still be refused.
  EXPECT_EQ(msg_claims(B64(z.substr(0, z.size() - 4), false, true))->UserID, "");
  EXPECT_EQ(msg_claims(B64("plain", false, true))->UserID, "");
}

// The claim inflates at most 64 KiB: a valid user id behind a padding field
// that inflates past it (a zlib bomb of a few kilobytes) fails the claim
// instead of filling memory; the other claims still read.
TEST(IDTokenClaimsTest, MsgInflatingPastTheCapFailsOnlyTheUserID) {
  std::string info = PbBytes(1, "ignored") + PbVarint(2, 42);
  auto claims = [](const std::string& plain) {
    return ParseIDTokenClaims(JWT({{"sub", "1"}, {"msg", B64(Gzip(plain), false, true)}}));
  };
  // The message comes to 60019 bytes, just under the cap of 65536, so the size limit does not
  // affect it.
  std::string fits = PbVarint(1, 7) + PbBytes(2, info) + PbBytes(3, std::string(60000, '\0'));
  EXPECT_EQ(claims(fits)->UserID, "42");
  // The user info stands before the padding, so an empty UserID shows that passing the cap fails
  // the whole claim and that the part already inflated is not used.
  std::string bomb = PbVarint(1, 7) + PbBytes(2, info) + PbBytes(3, std::string(8 << 20, '\0'));
  // Confirms that the encoded claim stays small although it inflates to over 8 MiB, so a limit on
  // the token's own length would not stand in for the cap.
  ASSERT_LT(B64(Gzip(bomb), false, true).size(), 40000u);
  auto c = claims(bomb);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->UserID, "");
  EXPECT_EQ(c->AccountID, "1");
}

}  // namespace
}  // namespace zarn::auth
