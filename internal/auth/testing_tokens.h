// Test helper: crafted sign-in texts (ID tokens with a compressed user-id
// claim, STS session tokens) built the way the sign-in service builds them.
#pragma once

#include "base/compress/compress.h"
#include "base/core/json_library.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zarn::auth::testing {

inline std::string B64(std::string_view in, bool url, bool pad) {
  const char* tab = url ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                        : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    out += tab[v >> 18];
    out += tab[(v >> 12) & 63];
    out += tab[(v >> 6) & 63];
    out += tab[v & 63];
  }
  if (i + 1 == in.size()) {
    uint32_t v = uint8_t(in[i]) << 16;
    out += tab[v >> 18];
    out += tab[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (i + 2 == in.size()) {
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
    out += tab[v >> 18];
    out += tab[(v >> 12) & 63];
    out += tab[(v >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

inline std::string Gzip(std::string_view in) { return compress::Gzip(in).value(); }

inline std::string Varint(uint64_t v) {
  std::string out;
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7f) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
  return out;
}

inline std::string PbVarint(uint64_t field, uint64_t v) { return Varint(field << 3) + Varint(v); }
inline std::string PbBytes(uint64_t field, std::string_view b) {
  return Varint((field << 3) | 2) + Varint(b.size()) + std::string(b);
}

// The "msg" claim that carries `user_id`.
inline std::string MsgClaim(uint64_t user_id) {
  std::string info = PbBytes(1, "ignored") + PbVarint(2, user_id);
  std::string outer = PbVarint(1, 7) + PbBytes(2, info);
  return B64(Gzip(outer), false, true);
}

// An unsigned JWT with the given payload.
inline std::string JWT(const nlohmann::json& payload) {
  return B64(R"({"alg":"RS256"})", true, false) + "." + B64(payload.dump(), true, false) + ".c2ln";
}

// An ID token of account `sub` with a name, a qrn and a user id.
inline std::string IDToken(std::string_view sub, std::string_view name = "alice", uint64_t user_id = 42,
                           std::string_view qrn = "") {
  nlohmann::json p = {{"sub", sub}, {"name", name}, {"msg", MsgClaim(user_id)}};
  if (!qrn.empty()) p["qrn"] = qrn;
  return JWT(p);
}

}  // namespace zarn::auth::testing
