/*
 * Pulls user facts out of two dot-separated tokens, sharing SplitDots and the strict Base64
 * decoder. ParseIDTokenClaims decodes the middle part to JSON, fills IDTokenPayload from it and
 * passes the "msg" claim on to parseUserIDFromMsg. ParseUserIDFromSessionToken decodes its second
 * segment and looks for the id there directly. Failures come back as errors naming the step,
 * except a bad "msg", which costs only the UserID.
 */
#include "internal/auth/claims.h"

#include "base/compress/compress.h"
#include "base/core/json_library.h"
#include "base/core/strings.h"
#include "base/jsonx/json.h"
#include "base/reflect/record_codec.h"
#include "internal/auth/base64.h"
#include "internal/auth/protowire.h"

namespace zarn::auth {

namespace {

// The inflated "msg" claim is a few bytes; anything past this is refused.
constexpr size_t kMaxMsgSize = 64 * 1024;

// The claims of the payload that are read; all others are ignored.
struct IDTokenPayload {
  std::string Sub;
  std::string Name;
  std::string Username;
  std::string Msg;
  std::string Qrn;
};
ZARN_RECORD(IDTokenPayload,
            ZARN_FIELD(Sub, "sub"),
            ZARN_FIELD(Name, "name"),
            ZARN_FIELD(Username, "username"),
            ZARN_FIELD(Msg, "msg"),
            ZARN_FIELD(Qrn, "qrn"));
ZARN_RECORD_CODEC(IDTokenPayload);

// Empty parts are kept, so the result has one part more than there are dots: "a..b" gives three
// and "" gives one. The parts are views into `s` and must not outlive its text.
std::vector<std::string_view> SplitDots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// Six characters gain two "=", eight gain none. Five would gain three, which the strict decoder
// refuses.
std::string PadTo4(std::string_view s) {
  std::string out(s);
  while (out.size() % 4 != 0) out += '=';
  return out;
}

// The user id inside the "msg" claim: Base64 of a gzip stream of a protobuf
// message whose field 2 is the user info, whose field 2 is the user id. A
// stream that inflates past kMaxMsgSize is refused.
Result<int64_t> parseUserIDFromMsg(std::string_view msg) {
  auto raw = Base64Decode(msg, Base64::kStd);
  if (!raw) return Fail(raw.error());
  auto plain = compress::Gunzip(*raw, kMaxMsgSize);
  if (!plain) return Fail(plain.error());
  // For user 42 the smallest inflated message is the bytes 12 02 10 2a: field 2 with length 2, and
  // inside it field 2 as the varint 42.
  auto info = PbFindLenField(*plain, 2);
  if (!info) return Fail("user info field not found");
  auto id = PbFindVarintField(*info, 2);
  if (!id) return Fail("user_id field not found");
  // Ids above the signed range turn negative here, so all 64 bits set reads as -1. The session
  // token's id stays unsigned.
  return static_cast<int64_t>(*id);
}

}  // namespace

bool IDTokenClaims::IsRoot() const { return TrimSpace(Qrn).ends_with(":root"); }

Result<IDTokenClaims> ParseIDTokenClaims(std::string_view token) {
  auto parts = SplitDots(token);
  if (parts.size() != 3) {
    return Fail("invalid JWT format: expected 3 parts, got " + std::to_string(parts.size()));
  }
  auto payload = Base64Decode(parts[1], Base64::kRawURL);
  if (!payload) return Fail(Wrap("decode JWT payload", payload.error()));
  // A claim that the payload lacks leaves its member empty, so absent and empty claims are treated
  // alike below.
  IDTokenPayload p;
  auto j = jsonx::Parse(*payload);
  if (!j) return Fail(Wrap("unmarshal JWT claims", j.error()));
  if (auto r = reflect::FromJSON(*j, p); !r) return Fail(Wrap("unmarshal JWT claims", r.error()));
  IDTokenClaims c;
  c.AccountID = p.Sub;
  c.Name = p.Name.empty() ? p.Username : p.Name;
  c.Qrn = p.Qrn;
  if (!p.Msg.empty()) {
    if (auto id = parseUserIDFromMsg(p.Msg)) c.UserID = std::to_string(*id);
  }
  return c;
}

Result<std::string> ParseUserIDFromSessionToken(std::string_view token) {
  token = TrimSpace(token);
  if (token.empty()) return Fail("empty session_token");
  auto parts = SplitDots(token);
  if (parts.size() < 2) {
    return Fail("session_token: expected at least 2 segments, got " + std::to_string(parts.size()));
  }
  auto raw = Base64Decode(PadTo4(parts[1]), Base64::kStd);
  if (!raw) {
    // The second try maps the URL alphabet to the standard one: "-_8" becomes "+/8" and is padded
    // to "+/8=". If this fails too, the error returned is the one from this try.
    std::string alt(parts[1]);
    for (char& c : alt) {
      if (c == '-') c = '+';
      if (c == '_') c = '/';
    }
    raw = Base64Decode(PadTo4(alt), Base64::kStd);
    if (!raw) return Fail(Wrap("session_token seg[1] base64 decode", raw.error()));
  }
  auto id = PbFindVarintField(*raw, 6);
  if (!id) return Fail("session_token seg[1] protobuf field 6 (user_id) not found");
  if (*id == 0) return Fail("session_token seg[1] field 6 value is 0 (invalid)");
  return std::to_string(*id);
}

}  // namespace zarn::auth
