#include "base/digest/digest.h"

#include <openssl/evp.h>

// The one-shot EVP calls set up OpenSSL's library context, its providers and
// its configuration file on first use, some five million instructions: more
// than the rest of a signed call's own work. The digests here are the plain
// algorithms, so they use the low-level block functions, which need none of
// that and run the same assembly. Those are deprecated in OpenSSL 3 in
// favour of EVP, hence the narrow suppression.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <openssl/md5.h>
#include <openssl/sha.h>

#include <cstring>

#include "base/core/strings.h"

// libcrypto's processor probe, which fills the capability vector its
// assembly chooses the fast paths by (SHA extensions, AVX2). The shared
// library runs it when it loads and does not export it, so the reference
// stays null there. The release binary's link drops the probe from the
// start (cmake/startup/lazy_openssl_cpuid.ld), and the block functions below
// run no initialisation of libcrypto's that would make up for it, so the
// first digest runs it: once, whatever the thread.
extern "C" void OPENSSL_cpuid_setup(void) __attribute__((weak));

namespace zarn::digest {

namespace {

void ProbeProcessorOnce() {
  [[maybe_unused]] static const bool probed = [] {
    if (OPENSSL_cpuid_setup != nullptr) OPENSSL_cpuid_setup();
    return true;
  }();
}

// Init/Update/Final rather than the one-shot SHA256() and MD5(), which
// later OpenSSL releases route through EVP.
void Sha256(std::string_view data, unsigned char (&md)[SHA256_DIGEST_LENGTH]) {
  ProbeProcessorOnce();
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  SHA256_Update(&ctx, data.data(), data.size());
  SHA256_Final(md, &ctx);
}

}  // namespace

std::string Sha256Hex(std::string_view data) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  Sha256(data, md);
  return HexEncode(std::string_view(reinterpret_cast<const char*>(md), sizeof md));
}

// RFC 2104: H((K ^ opad) || H((K ^ ipad) || data)), a key longer than the
// block hashed first.
std::string HmacSha256(std::string_view key, std::string_view data) {
  unsigned char block[SHA256_CBLOCK] = {};
  if (key.size() > sizeof block) {
    unsigned char hashed[SHA256_DIGEST_LENGTH];
    Sha256(key, hashed);
    std::memcpy(block, hashed, sizeof hashed);
  } else if (!key.empty()) {
    std::memcpy(block, key.data(), key.size());
  }
  ProbeProcessorOnce();
  unsigned char pad[SHA256_CBLOCK];
  unsigned char inner[SHA256_DIGEST_LENGTH];
  unsigned char outer[SHA256_DIGEST_LENGTH];
  SHA256_CTX ctx;
  for (size_t i = 0; i < sizeof pad; ++i) pad[i] = block[i] ^ 0x36;
  SHA256_Init(&ctx);
  SHA256_Update(&ctx, pad, sizeof pad);
  SHA256_Update(&ctx, data.data(), data.size());
  SHA256_Final(inner, &ctx);
  for (size_t i = 0; i < sizeof pad; ++i) pad[i] = block[i] ^ 0x5c;
  SHA256_Init(&ctx);
  SHA256_Update(&ctx, pad, sizeof pad);
  SHA256_Update(&ctx, inner, sizeof inner);
  SHA256_Final(outer, &ctx);
  return std::string(reinterpret_cast<const char*>(outer), sizeof outer);
}

std::string Md5(std::string_view data) {
  ProbeProcessorOnce();
  unsigned char md[MD5_DIGEST_LENGTH];
  MD5_CTX ctx;
  MD5_Init(&ctx);
  MD5_Update(&ctx, data.data(), data.size());
  MD5_Final(md, &ctx);
  return std::string(reinterpret_cast<const char*>(md), sizeof md);
}

#pragma GCC diagnostic pop

std::string Base64Std(std::string_view data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

}  // namespace zarn::digest
