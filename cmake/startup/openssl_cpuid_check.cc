// Checks on the release link what lazy_openssl_cpuid.ld assumes: libcrypto's
// processor probe no longer runs at start, and the first digest of
// base/digest runs it, so signing takes the fast paths the probe selects (SHA
// extensions, AVX2) instead of libcrypto's plain code. Linked as zarncli is
// (static libcrypto, the same script); run by the release build's
// startup_check target.
#include <cstdio>

#include "base/digest/digest.h"

#if defined(__x86_64__)
// The capability vector the probe fills; libcrypto's assembly reads it.
// Its first word has bit 10 set once the probe has run.
extern "C" unsigned int OPENSSL_ia32cap_P[];
#endif

int main() {
#if defined(__x86_64__)
  if (OPENSSL_ia32cap_P[0] != 0) {
    std::fprintf(stderr,
                 "openssl_cpuid_check: libcrypto's processor probe ran at start: lazy_openssl_cpuid.ld no longer "
                 "drops it (see cmake/startup/README.md)\n");
    return 1;
  }
  const std::string mac = zarn::digest::HmacSha256("key", "data");
  if ((OPENSSL_ia32cap_P[0] & (1u << 10)) == 0) {
    std::fprintf(stderr,
                 "openssl_cpuid_check: a digest ran without libcrypto's processor probe, so it takes the plain "
                 "code, not the fast paths (see cmake/startup/README.md)\n");
    return 1;
  }
  std::printf("openssl_cpuid_check: the probe is not run at start and is run by the first digest (%zu bytes)\n",
              mac.size());
#else
  std::printf("openssl_cpuid_check: nothing to check on this processor\n");
#endif
  return 0;
}
