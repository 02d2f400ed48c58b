/*
 * Makes an EC key and a certificate signed with it, then writes both as PEM files, the certificate
 * first. Fields and extensions are filled in before the signature, which covers them. A failed
 * check returns at once with its text, and the Owned pointers free what was allocated so far. A
 * failure at the key file leaves the certificate file behind.
 */
#include "tests/fake/self_signed_cert.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>

namespace zarn::fake {
namespace {

// unique_ptr skips its deleter for null, so fclose is not called when fopen failed.
struct Deleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
  void operator()(FILE* p) const { std::fclose(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Deleter>;

// Returns false when the value cannot be parsed or added. X509_add_ext stores a copy, so ext is
// still freed here.
bool AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  Owned<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

}  // namespace

std::string WriteSelfSignedCert(const std::string& cert_path, const std::string& key_path) {
  Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
  if (!key) return "cannot generate an EC key";
  Owned<X509> cert(X509_new());
  if (!cert) return "cannot allocate a certificate";

  // A random serial keeps two certificates of one run apart.
  unsigned char serial_bytes[16];
  if (RAND_bytes(serial_bytes, sizeof serial_bytes) != 1) return "no random bytes";
  // Clears the top bit, 0xff becoming 0x7f, so the DER integer needs no leading zero byte and fits
  // in 16 bytes.
  serial_bytes[0] &= 0x7f;
  Owned<BIGNUM> serial(BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr));
  if (!serial || !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get()))) return "cannot set the serial";

  // X.509 counts versions from zero: 2 means v3, which extensions need.
  X509_set_version(cert.get(), 2);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("zarn test server"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  // The key identifier is hashed from the public key, so the key must be set already.
  if (!AddExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !AddExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign") ||
      !AddExtension(cert.get(), NID_ext_key_usage, "serverAuth") ||
      !AddExtension(cert.get(), NID_subject_key_identifier, "hash") ||
      !AddExtension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost")) {
    return "cannot add the certificate extensions";
  }
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return "cannot sign the certificate";

  Owned<FILE> cert_file(std::fopen(cert_path.c_str(), "w"));
  if (!cert_file || PEM_write_X509(cert_file.get(), cert.get()) != 1) return "cannot write " + cert_path;
  // The mode is narrowed while the file is still empty, before the unencrypted key goes in.
  Owned<FILE> key_file(std::fopen(key_path.c_str(), "w"));
  if (!key_file) return "cannot write " + key_path;
  ::chmod(key_path.c_str(), 0600);
  if (PEM_write_PrivateKey(key_file.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return "cannot write " + key_path;
  }
  return "";
}

}  // namespace zarn::fake
