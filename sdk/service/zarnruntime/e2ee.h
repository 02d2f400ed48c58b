// The client's end-to-end encryption of streamed chat requests: one
// certificate-backed key agreement client per model (loaded at most once at
// a time per model, from the disk cache or the data plane's certificate
// endpoint), and the key-nonce of every encrypted request by request id, for
// the decryption of its streamed answer.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/core/clock.h"
#include "base/httpx/httpx.h"
#include "base/reflect/record.h"
#include "sdk/service/zarnruntime/client.h"
#include "sdk/service/zarnruntime/pkg/encryption/certcache.h"
#include "sdk/service/zarnruntime/pkg/encryption/encryption.h"

namespace halvex::zarnruntime {

inline constexpr std::string_view kEncryptionModeEnv = "HALV_ZARN_ENCRYPTION";
inline constexpr std::string_view kKCVMVersion = "KCVMv0.1";

// What the encryption header describes in "KCVM" mode; empty members are
// left out of its JSON.
struct EncryptInfo {
  std::string Version;
  std::string RingID;
  std::string KeyID;
  int64_t ExpireTime = 0;
};
ZARN_RECORD(EncryptInfo, ZARN_FIELD(Version, "Version", kOmitEmpty), ZARN_FIELD(RingID, "RingID", kOmitEmpty),
            ZARN_FIELD(KeyID, "KeyID", kOmitEmpty), ZARN_FIELD(ExpireTime, "ExpireTime", kOmitEmpty));

struct E2eeClient {
  std::string certificate;
  EncryptInfo info;
  bool is_kcvm = false;
  encryption::KeyAgreementClient cipher;

  // The JSON text of `info`.
  std::string GetEncryptInfo() const;
};

// A client for one certificate; refused certificates (not P-256, outside
// their validity dates, unparsable) are errors.
zarn::Result<std::shared_ptr<const E2eeClient>> NewE2eeClient(std::string_view certificate,
                                                              std::chrono::system_clock::time_point now);

struct E2eeOptions {
  std::string base_url;
  std::shared_ptr<const zarn::httpx::Client> http;
  std::shared_ptr<const zarn::Clock> clock;
  encryption::CertificateCache cache;
  // The encryption mode; by default HALV_ZARN_ENCRYPTION, read at each use.
  std::function<std::string()> mode;
};

class E2eeEncrypter final : public RequestEncrypter {
 public:
  explicit E2eeEncrypter(E2eeOptions options);

  zarn::Error Encrypt(const zarn::Ctx& ctx, std::string_view model_id, const std::string& request_id,
                      RequestOptions& options) override;
  std::string KeyNonce(const std::string& request_id) const override;
  void Forget(const std::string& request_id) override;

  // The model's client, loaded at most once at a time per model; callers
  // that ask meanwhile share the outcome.
  zarn::Result<std::shared_ptr<const E2eeClient>> GetE2eeClient(const zarn::Ctx& ctx, const std::string& model,
                                                                const std::string& authorization);

 private:
  struct Flight {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::shared_ptr<const E2eeClient> client;
    zarn::Error err;
  };

  bool KCVM() const;
  zarn::Result<std::shared_ptr<const E2eeClient>> Load(const zarn::Ctx& ctx, const std::string& model,
                                                       const std::string& authorization, bool kcvm);
  zarn::Result<std::string> LoadServerCertificate(const zarn::Ctx& ctx, const std::string& model,
                                                  const std::string& authorization, bool kcvm) const;

  E2eeOptions options_;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<const E2eeClient>> clients_;
  std::map<std::string, std::shared_ptr<Flight>> flights_;
  std::map<std::string, std::string> key_nonces_;
};

}  // namespace halvex::zarnruntime
