// End-to-end encryption of streamed chat requests: an ephemeral P-256 key
// agreement against the model's certificate, HKDF-SHA256 of the shared X
// coordinate into 44 bytes of key-nonce (an AES-256 key, then a 12-byte GCM
// nonce), and AES-256-GCM over each content string, all through OpenSSL's
// EVP interfaces.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/core/error.h"

namespace halvex::zarnruntime::encryption {

inline constexpr size_t kKeyNonceSize = 44;  // 32 bytes of AES-256 key, 12 of GCM nonce

// HKDF-SHA256 (RFC 5869) of `secret` with `salt` (empty: hash-size zeros)
// and `info`, `length` bytes.
zarn::Result<std::string> HKDFSha256(std::string_view secret, std::string_view salt, std::string_view info,
                                     size_t length);

// A P-256 key pair or public key, owned.
class ECKey {
 public:
  ECKey();
  ~ECKey();
  ECKey(ECKey&&) noexcept;
  ECKey& operator=(ECKey&&) noexcept;

  // A fresh key pair from the secure random source.
  static zarn::Result<ECKey> Generate();
  // A private key from its scalar (32 big-endian bytes), enough for a key
  // agreement; its public point is not computed.
  static zarn::Result<ECKey> FromPrivate(std::string_view scalar);
  // A public key from its uncompressed point (0x04 || X || Y).
  static zarn::Result<ECKey> FromPublicPoint(std::string_view point);

  // The public point in uncompressed form, 65 bytes.
  zarn::Result<std::string> PublicPoint() const;
  // The X coordinate of this private key times `peer`'s point, big-endian,
  // left-padded to 32 bytes.
  zarn::Result<std::string> SharedX(const ECKey& peer) const;

  void* pkey() const { return pkey_; }  // the EVP_PKEY
  explicit ECKey(void* pkey) : pkey_(pkey) {}

 private:
  void* pkey_ = nullptr;
};

// HKDF-SHA256 of the shared X coordinate, no salt, empty info.
zarn::Result<std::string> DeriveKeyBasic(std::string_view shared_x, size_t length);

// Standard Base64 (with padding) of `key`'s uncompressed public point: the
// session token that tells the serving side the request's ephemeral key.
zarn::Result<std::string> SessionToken(const ECKey& key);

// AES-256-GCM with no additional data: ciphertext followed by the 16-byte
// tag; opening checks the tag.
zarn::Result<std::string> AesGcmEncryptBytes(std::string_view key, std::string_view nonce, std::string_view plain);
zarn::Result<std::string> AesGcmDecryptBytes(std::string_view key, std::string_view nonce, std::string_view sealed);
// The same with the sealed form in standard Base64.
zarn::Result<std::string> AesGcmEncryptBase64String(std::string_view key, std::string_view nonce,
                                                    std::string_view text);
zarn::Result<std::string> AesGcmDecryptBase64String(std::string_view key, std::string_view nonce,
                                                    std::string_view text);

// What a certificate names: the key ring and key of its first two DNS
// names ("ring.<id>", "key.<id>"), and its end of validity.
struct CertInfo {
  std::string ring_id;
  std::string key_id;
  int64_t expire_time = 0;  // Unix seconds; 0 when the text does not parse
};
CertInfo GetCertInfo(std::string_view pem);

// The key agreement against one model's certificate. The certificate is
// accepted only when its public key is on P-256 and `now` lies within its
// validity dates.
class KeyAgreementClient {
 public:
  static zarn::Result<KeyAgreementClient> New(std::string_view pem, std::chrono::system_clock::time_point now);

  // A fresh ephemeral key: the 44 bytes of key-nonce and the session token.
  struct KeyPair {
    std::string key_nonce;
    std::string session_token;
  };
  zarn::Result<KeyPair> GenerateECIESKeyPair() const;

 private:
  std::shared_ptr<ECKey> public_key_;
};

}  // namespace halvex::zarnruntime::encryption
