/*
 * Turns a model's certificate into per-request key material and seals or opens strings with it.
 * KeyAgreementClient::New checks the certificate and keeps its public key; GenerateECIESKeyPair
 * then makes an ephemeral ECKey, takes the shared X coordinate, stretches it with HKDF to the
 * key-nonce and encodes the ephemeral public point as the session token. The AES-GCM functions
 * take the key-nonce already cut in two, with Base64 wrappers over the byte forms. SslError and
 * the ERR_clear_error calls empty OpenSSL's error queue, so that a later failure does not report a
 * stale entry.
 */
#include "sdk/service/zarnruntime/pkg/encryption/encryption.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fmt/format.h>

#include "base/text/base64.h"

namespace halvex::zarnruntime::encryption {
namespace {

// Key and nonce sizes add up to kKeyNonceSize (32 + 12 = 44), and chat.cc cuts the key-nonce at
// byte 32, so these numbers can only change together.
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr size_t kCoordSize = 32;  // P-256

// The text of OpenSSL's last queued error (the queue is emptied).
zarn::Error SslError(std::string_view what) {
  // ERR_get_error takes the oldest queued entry, or 0 from an empty queue, in which case the text
  // is `what` alone. The clear below drops the entries left over.
  unsigned long code = ERR_get_error();
  std::string text(what);
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  ERR_clear_error();
  return zarn::Error::New(std::move(text));
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct CtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};

const unsigned char* U(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Takes over `bld` and frees it whatever the outcome, so callers must not touch it afterwards.
// `selection` says what the parameters supply: a key pair from FromPrivate, a public key from
// FromPublicPoint.
zarn::Result<ECKey> FromData(OSSL_PARAM_BLD* bld, int selection) {
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  OSSL_PARAM_BLD_free(bld);
  if (params == nullptr) return zarn::Fail(SslError("building key parameters failed"));
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* pkey = nullptr;
  bool ok = ctx && EVP_PKEY_fromdata_init(ctx.get()) == 1 &&
            EVP_PKEY_fromdata(ctx.get(), &pkey, selection, params) == 1;
  OSSL_PARAM_free(params);
  if (!ok) return zarn::Fail(SslError("importing the EC key failed"));
  return ECKey(pkey);
}

// The EVP init calls take bare pointers without sizes, so a shorter key or nonce would be read
// past its end. Both are therefore checked before a cipher context is made; a 5-byte key gives
// "invalid key size 5".
zarn::Error CheckKeyNonceKey(std::string_view key, std::string_view nonce) {
  if (key.size() != kKeySize) {
    return zarn::Error::New(fmt::format("failed to create AES cipher: crypto/aes: invalid key size {}", key.size()));
  }
  if (nonce.size() != kNonceSize) {
    return zarn::Error::New(fmt::format("failed to create gcm from aes: incorrect nonce length given to GCM: {}", nonce.size()));
  }
  return {};
}

}  // namespace

ECKey::ECKey() = default;
// EVP_PKEY_free accepts null, which covers a default-made or moved-from key.
ECKey::~ECKey() { EVP_PKEY_free(static_cast<EVP_PKEY*>(pkey_)); }
// The source gives up its pointer; otherwise both destructors would release the same reference.
ECKey::ECKey(ECKey&& o) noexcept : pkey_(o.pkey_) { o.pkey_ = nullptr; }
ECKey& ECKey::operator=(ECKey&& o) noexcept {
  if (this != &o) {
    EVP_PKEY_free(static_cast<EVP_PKEY*>(pkey_));
    pkey_ = o.pkey_;
    o.pkey_ = nullptr;
  }
  return *this;
}

zarn::Result<ECKey> ECKey::Generate() {
  EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (pkey == nullptr) return zarn::Fail(SslError("generating an ephemeral EC key failed"));
  return ECKey(pkey);
}

zarn::Result<ECKey> ECKey::FromPrivate(std::string_view scalar) {
  BIGNUM* priv = BN_bin2bn(U(scalar), static_cast<int>(scalar.size()), nullptr);
  if (priv == nullptr) return zarn::Fail(SslError("reading the private scalar failed"));
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "P-256", 0);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, priv);
  auto key = FromData(bld, EVP_PKEY_KEYPAIR);
  // The builder keeps only a pointer to the number until FromData turns it into parameters, so
  // `priv` must live until then. BN_clear_free wipes the scalar before releasing it.
  BN_clear_free(priv);
  return key;
}

zarn::Result<ECKey> ECKey::FromPublicPoint(std::string_view point) {
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "P-256", 0);
  OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
  return FromData(bld, EVP_PKEY_PUBLIC_KEY);
}

zarn::Result<std::string> ECKey::PublicPoint() const {
  auto* pkey = static_cast<EVP_PKEY*>(pkey_);
  // Uncompressed form: 0x04, then X and Y of the curve's byte size each.
  EVP_PKEY_set_utf8_string_param(pkey, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, "uncompressed");
  // 65 bytes, the size for P-256; the point of a larger curve does not fit and makes the call
  // fail. `len` receives the size written.
  std::string out(1 + 2 * kCoordSize, '\0');
  size_t len = 0;
  if (EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY,
                                      reinterpret_cast<unsigned char*>(out.data()), out.size(), &len) != 1) {
    return zarn::Fail(SslError("encoding the public key failed"));
  }
  out.resize(len);
  return out;
}

// Elliptic-curve Diffie-Hellman: this key must hold a private part, while `peer` needs only its
// public point. The first EVP_PKEY_derive has no buffer and only reports the size; the second
// writes the bytes.
zarn::Result<std::string> ECKey::SharedX(const ECKey& peer) const {
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, static_cast<EVP_PKEY*>(pkey_), nullptr));
  size_t len = 0;
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer(ctx.get(), static_cast<EVP_PKEY*>(peer.pkey_)) != 1 ||
      EVP_PKEY_derive(ctx.get(), nullptr, &len) != 1) {
    return zarn::Fail(SslError("EC key agreement failed"));
  }
  std::string x(len, '\0');
  if (EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(x.data()), &len) != 1) {
    return zarn::Fail(SslError("EC key agreement failed"));
  }
  x.resize(len);
  // The agreement writes the field size already; pad should a shorter form come back.
  if (x.size() < kCoordSize) x.insert(0, kCoordSize - x.size(), '\0');
  return x;
}

zarn::Result<std::string> HKDFSha256(std::string_view secret, std::string_view salt, std::string_view info,
                                     size_t length) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (kdf == nullptr) return zarn::Fail(SslError("HKDF is not available"));
  EVP_KDF_CTX* kctx = EVP_KDF_CTX_new(kdf);
  EVP_KDF_free(kdf);
  if (kctx == nullptr) return zarn::Fail(SslError("HKDF is not available"));
  char digest[] = "SHA256";
  OSSL_PARAM params[5];
  int n = 0;
  // The entries point at the buffers and copy nothing, so digest, secret, salt and info must
  // outlive EVP_KDF_derive. The array has room for these four and the end mark.
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(secret.data()), secret.size());
  // No salt means a salt of hash-size zero bytes, which HKDF's extract step
  // uses when the salt is absent.
  if (!salt.empty()) {
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()), salt.size());
  }
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size());
  params[n] = OSSL_PARAM_construct_end();
  std::string out(length, '\0');
  int ok = EVP_KDF_derive(kctx, reinterpret_cast<unsigned char*>(out.data()), length, params);
  EVP_KDF_CTX_free(kctx);
  if (ok != 1) return zarn::Fail(SslError("HKDF derivation failed"));
  return out;
}

// HKDF-SHA256 yields 32 bytes a block, so the 44 bytes asked for by GenerateECIESKeyPair take two:
// the first block becomes the AES key, the first 12 bytes of the second the nonce.
zarn::Result<std::string> DeriveKeyBasic(std::string_view shared_x, size_t length) {
  return HKDFSha256(shared_x, "", "", length);
}

// The 65-byte point becomes 88 characters: 21 groups of three bytes and one of two, hence a single
// '=' at the end.
zarn::Result<std::string> SessionToken(const ECKey& key) {
  auto point = key.PublicPoint();
  if (!point) return zarn::Fail(point.error());
  return zarn::text::Base64Encode(*point, zarn::text::Base64::kStd);
}

zarn::Result<std::string> AesGcmEncryptBytes(std::string_view key, std::string_view nonce, std::string_view plain) {
  if (zarn::Error err = CheckKeyNonceKey(key, nonce)) return zarn::Fail(err);
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  // GCM ciphertext is as long as its plaintext, so "hello" needs 5 + 16 = 21 bytes.
  std::string out(plain.size() + kTagSize, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int len = 0, fin = 0;
  // The order is fixed: the cipher first, then the nonce length, then key and nonce, which are
  // read by the sizes set before them.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, U(key), U(nonce)) != 1) {
    return zarn::Fail(zarn::Error::New("failed to create gcm from aes: " + SslError("cipher set-up failed").Text()));
  }
  // Empty text skips the update and leaves `len` at 0, so the tag starts at the first byte. The
  // tag can be fetched only after the final call.
  if ((!plain.empty() && EVP_EncryptUpdate(ctx.get(), o, &len, U(plain), static_cast<int>(plain.size())) != 1) ||
      EVP_EncryptFinal_ex(ctx.get(), o + len, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, o + len + fin) != 1) {
    return zarn::Fail(SslError("AES-GCM sealing failed"));
  }
  return out;
}

zarn::Result<std::string> AesGcmDecryptBytes(std::string_view key, std::string_view nonce, std::string_view sealed) {
  if (zarn::Error err = CheckKeyNonceKey(key, nonce)) return zarn::Fail(err);
  // Shorter input cannot hold a tag, and the subtraction below would wrap around. Exactly 16 bytes
  // is accepted: the sealed form of an empty text.
  if (sealed.size() < kTagSize) return zarn::Fail("cipher: message authentication failed");
  std::string_view body = sealed.substr(0, sealed.size() - kTagSize);
  std::string tag(sealed.substr(sealed.size() - kTagSize));
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  std::string out(body.size(), '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int len = 0, fin = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, U(key), U(nonce)) != 1) {
    return zarn::Fail(zarn::Error::New("failed to create gcm from aes: " + SslError("cipher set-up failed").Text()));
  }
  // The update writes plaintext that is not yet verified. EVP_DecryptFinal_ex compares the tag, so
  // the tag must be set before that call, and `out` is returned only once the comparison has
  // passed.
  if ((!body.empty() && EVP_DecryptUpdate(ctx.get(), o, &len, U(body), static_cast<int>(body.size())) != 1) ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), o + len, &fin) != 1) {
    ERR_clear_error();
    return zarn::Fail("cipher: message authentication failed");
  }
  out.resize(static_cast<size_t>(len + fin));
  return out;
}

zarn::Result<std::string> AesGcmEncryptBase64String(std::string_view key, std::string_view nonce,
                                                    std::string_view text) {
  auto sealed = AesGcmEncryptBytes(key, nonce, text);
  if (!sealed) return sealed;
  return zarn::text::Base64Encode(*sealed, zarn::text::Base64::kStd);
}

zarn::Result<std::string> AesGcmDecryptBase64String(std::string_view key, std::string_view nonce,
                                                    std::string_view text) {
  auto raw = zarn::text::Base64Decode(text, zarn::text::Base64::kStd);
  if (!raw) {
    return zarn::Fail(zarn::Error::WithCause(
        "provided ciphered text is not a valid base64 string: " + raw.error().Text(), raw.error()));
  }
  auto plain = AesGcmDecryptBytes(key, nonce, *raw);
  if (!plain) return zarn::Fail(zarn::Error::WithCause("failed to decrypt message: " + plain.error().Text(), plain.error()));
  return plain;
}

namespace {

zarn::Result<std::unique_ptr<X509, X509Free>> ParseCert(std::string_view pem) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* der = nullptr;
  long der_len = 0;
  // The first PEM block, whatever its type, is taken as the certificate.
  if (!bio || PEM_read_bio(bio.get(), &name, &header, &der, &der_len) != 1) {
    ERR_clear_error();
    return zarn::Fail("no PEM data is found");
  }
  // d2i_X509 moves the pointer it is given, so `der` keeps the start of the buffer for the free
  // below.
  const unsigned char* p = der;
  X509* cert = d2i_X509(nullptr, &p, der_len);
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(der);
  if (cert == nullptr) {
    zarn::Error cause = SslError("x509: malformed certificate");
    return zarn::Fail(zarn::Error::WithCause("failed to parse certificate: " + cause.Text(), cause));
  }
  return std::unique_ptr<X509, X509Free>(cert);
}

// Certificate times are UTC, hence timegm and not mktime, which would apply the local time zone. A
// missing or unreadable time gives 0.
int64_t UnixOf(const ASN1_TIME* t) {
  struct tm tm {};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return 0;
  return static_cast<int64_t>(timegm(&tm));
}

}  // namespace

CertInfo GetCertInfo(std::string_view pem) {
  CertInfo info;
  auto cert = ParseCert(pem);
  if (!cert) return info;
  info.expire_time = UnixOf(X509_get0_notAfter(cert->get()));
  // Null when the extension is absent; the loop then does not run and the free does nothing.
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert->get(), NID_subject_alt_name, nullptr, nullptr));
  std::vector<std::string> dns;
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* g = sk_GENERAL_NAME_value(names, i);
    // Skipping other kinds of name here makes positions 0 and 1 below count DNS names only.
    if (g->type != GEN_DNS) continue;
    const ASN1_IA5STRING* s = g->d.dNSName;
    dns.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), ASN1_STRING_length(s));
  }
  GENERAL_NAMES_free(names);
  // Position matters: "ring.r-1" then "key.k-2" gives r-1 and k-2, while the reverse order leaves
  // both ids empty. Later names are ignored.
  if (dns.size() >= 2 && dns[0].starts_with("ring.") && dns[1].starts_with("key.")) {
    info.ring_id = dns[0].substr(5);
    info.key_id = dns[1].substr(4);
  }
  return info;
}

zarn::Result<KeyAgreementClient> KeyAgreementClient::New(std::string_view pem,
                                                         std::chrono::system_clock::time_point now) {
  auto cert = ParseCert(pem);
  if (!cert) return zarn::Fail(cert.error());
  EVP_PKEY* pub = X509_get_pubkey(cert->get());
  if (pub == nullptr || !EVP_PKEY_is_a(pub, "EC")) {
    EVP_PKEY_free(pub);
    ERR_clear_error();
    return zarn::Fail("parsed public key is not a ecdsa public key");
  }
  // `key` owns `pub` from here on, so the later returns free it; the raw pointer stays usable
  // while `key` lives.
  auto key = std::make_shared<ECKey>(pub);
  char group[64] = {};
  size_t glen = 0;
  // OpenSSL reports P-256 under the name prime256v1.
  if (EVP_PKEY_get_utf8_string_param(pub, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &glen) != 1 ||
      std::string_view(group, glen) != "prime256v1") {
    ERR_clear_error();
    return zarn::Fail("certificate public key is not on the P-256 curve");
  }
  // Compared in whole seconds, the unit UnixOf returns; the first and last second of the validity
  // both count as valid.
  const int64_t t = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  const int64_t not_before = UnixOf(X509_get0_notBefore(cert->get()));
  const int64_t not_after = UnixOf(X509_get0_notAfter(cert->get()));
  if (t < not_before || t > not_after) {
    return zarn::Fail(fmt::format("certificate is not valid now: valid from {} to {} (Unix seconds), now {}",
                                  not_before, not_after, t));
  }
  KeyAgreementClient c;
  c.public_key_ = std::move(key);
  return c;
}

zarn::Result<KeyAgreementClient::KeyPair> KeyAgreementClient::GenerateECIESKeyPair() const {
  if (!public_key_) return zarn::Fail("E2eeClient is nil");
  auto eph = ECKey::Generate();
  if (!eph) return zarn::Fail(eph.error());
  // The ephemeral private key lives only in this call. The holder of the certificate's private key
  // combines it with the token's point to reach the same X, and so the same key-nonce.
  auto x = eph->SharedX(*public_key_);
  if (!x) return zarn::Fail(x.error());
  auto key_nonce = DeriveKeyBasic(*x, kKeyNonceSize);
  if (!key_nonce) return zarn::Fail(key_nonce.error());
  auto token = SessionToken(*eph);
  if (!token) return zarn::Fail(token.error());
  return KeyPair{std::move(*key_nonce), std::move(*token)};
}

}  // namespace halvex::zarnruntime::encryption
