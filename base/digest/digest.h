// The digests and encodings request signers and integrity checks use,
// through OpenSSL: SHA-256, HMAC-SHA256, MD5 and standard Base64.
#pragma once

#include <string>
#include <string_view>

namespace zarn::digest {

// SHA-256 of `data` as 64 lower-case hex digits.
std::string Sha256Hex(std::string_view data);
// HMAC-SHA256 of `data` under `key`: 32 raw bytes.
std::string HmacSha256(std::string_view key, std::string_view data);
// MD5 of `data`: 16 raw bytes (the value of a Content-MD5 header, once in
// Base64; never a security measure).
std::string Md5(std::string_view data);
// Standard Base64 with padding.
std::string Base64Std(std::string_view data);

}  // namespace zarn::digest
