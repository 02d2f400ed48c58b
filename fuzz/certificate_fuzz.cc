// The certificate reader of end-to-end encryption: a model's certificate as
// the data plane or the disk cache hands it over, checked at a fixed time
// (2030-01-01). An input that does not begin as PEM is taken as the DER
// bytes of a certificate and wrapped in a PEM block, so the fuzzer works on
// the certificate's structure rather than on its Base64.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text/base64.h"
#include "sdk/service/zarnruntime/e2ee.h"

namespace {

namespace zr = halvex::zarnruntime;
namespace enc = halvex::zarnruntime::encryption;

const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1893456000));

std::string AsPem(std::string_view input) {
  if (input.starts_with("-----BEGIN")) return std::string(input);
  std::string b64 = zarn::text::Base64Encode(input, zarn::text::Base64::kStd);
  std::string pem = "-----BEGIN CERTIFICATE-----\n";
  for (size_t i = 0; i < b64.size(); i += 64) pem += b64.substr(i, 64) + "\n";
  return pem + "-----END CERTIFICATE-----\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string pem = AsPem(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)enc::GetCertInfo(pem);
  auto client = zr::NewE2eeClient(pem, kNow);
  if (!client) return 0;
  (void)(*client)->GetEncryptInfo();
  // An accepted certificate carries a usable P-256 key.
  auto pair = (*client)->cipher.GenerateECIESKeyPair();
  if (!pair || pair->key_nonce.size() != enc::kKeyNonceSize) abort();
  return 0;
}
