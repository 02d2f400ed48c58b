#include "internal/auth/claims.h"

#include "internal/auth/base64.h"
#include "base/compress/compress.h"
#include "base/core/strings.h"
#include "base/jsonx/json.h"
#include "base/reflect/record_codec.h"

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

// A little-endian base-128 varint of at most 10 bytes; nothing when it runs
// past the end, is longer, or overflows 64 bits.
std::optional<uint64_t> ReadVarint(std::string_view& in) {
  uint64_t v = 0;
  for (size_t i = 0; i < 10; ++i) {
    if (i >= in.size()) return std::nullopt;
    auto b = static_cast<uint8_t>(in[i]);
    if (i == 9 && b > 1) return std::nullopt;
    v |= uint64_t{b & 0x7fu} << (7 * i);
    if (b < 0x80) {
      in.remove_prefix(i + 1);
      return v;
    }
  }
  return std::nullopt;
}

// Walks the outermost fields; `want_len` picks which wire type is wanted.
// Returns the matching field's varint value or bytes.
struct Match {
  uint64_t varint = 0;
  std::string_view bytes;
};

std::optional<Match> Walk(std::string_view in, uint64_t field, bool want_len) {
  while (!in.empty()) {
    auto tag = ReadVarint(in);
    if (!tag) return std::nullopt;
    uint64_t number = *tag >> 3;
    uint64_t wire = *tag & 7;
    if (wire == 0) {
      auto v = ReadVarint(in);
      if (!v) return std::nullopt;
      if (!want_len && number == field) return Match{*v, {}};
    } else if (wire == 2) {
      auto len = ReadVarint(in);
      if (!len || *len > in.size()) return std::nullopt;
      std::string_view bytes = in.substr(0, static_cast<size_t>(*len));
      in.remove_prefix(static_cast<size_t>(*len));
      if (want_len && number == field) return Match{0, bytes};
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::string PadTo4(std::string_view s) {
  std::string out(s);
  while (out.size() % 4 != 0) out += '=';
  return out;
}

}  // namespace

bool IDTokenClaims::IsRoot() const { return TrimSpace(Qrn).ends_with(":root"); }

std::optional<uint64_t> pbFindVarintField(std::string_view bytes, uint64_t field) {
  auto m = Walk(bytes, field, false);
  if (!m) return std::nullopt;
  return m->varint;
}

std::optional<std::string_view> pbFindLenField(std::string_view bytes, uint64_t field) {
  auto m = Walk(bytes, field, true);
  if (!m) return std::nullopt;
  return m->bytes;
}

Result<int64_t> parseUserIDFromMsg(std::string_view msg) {
  auto raw = Base64Decode(msg, Base64::kStd);
  if (!raw) return Fail(raw.error());
  auto plain = compress::Gunzip(*raw, kMaxMsgSize);
  if (!plain) return Fail(plain.error());
  auto info = pbFindLenField(*plain, 2);
  if (!info) return Fail("user info field not found");
  auto id = pbFindVarintField(*info, 2);
  if (!id) return Fail("user_id field not found");
  return static_cast<int64_t>(*id);
}

Result<IDTokenClaims> ParseIDTokenClaims(std::string_view token) {
  auto parts = SplitDots(token);
  if (parts.size() != 3) {
    return Fail("invalid JWT format: expected 3 parts, got " + std::to_string(parts.size()));
  }
  auto payload = Base64Decode(parts[1], Base64::kRawURL);
  if (!payload) return Fail(Wrap("decode JWT payload", payload.error()));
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
    std::string alt(parts[1]);
    for (char& c : alt) {
      if (c == '-') c = '+';
      if (c == '_') c = '/';
    }
    raw = Base64Decode(PadTo4(alt), Base64::kStd);
    if (!raw) return Fail(Wrap("session_token seg[1] base64 decode", raw.error()));
  }
  auto id = pbFindVarintField(*raw, 6);
  if (!id) return Fail("session_token seg[1] protobuf field 6 (user_id) not found");
  if (*id == 0) return Fail("session_token seg[1] field 6 value is 0 (invalid)");
  return std::to_string(*id);
}

}  // namespace zarn::auth
