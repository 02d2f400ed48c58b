// Credentials for signing: the key pair with an optional session token,
// the providers that produce it, and a cache over one provider that many
// tasks may read at once while at most one of them refreshes it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/core/error.h"
#include "sdk/halvex/base/signer.h"

namespace halvex::credentials {

using TimePoint = std::chrono::system_clock::time_point;

struct Value {
  std::string AccessKeyID;
  std::string SecretAccessKey;
  std::string SessionToken;
  std::string ProviderName;

  bool HasKeys() const { return !AccessKeyID.empty() && !SecretAccessKey.empty(); }
};

class Provider {
 public:
  virtual ~Provider();
  virtual bool IsExpired() = 0;
  virtual zarn::Result<Value> Retrieve() = 0;
};

// Implemented by providers that know when their credentials lapse.
class Expirer {
 public:
  virtual ~Expirer();
  virtual TimePoint ExpiresAt() const = 0;
};

// The expiry state that providers embed.
class Expiry {
 public:
  // Stores `t`, less `window` when the window is positive.
  void SetExpiration(TimePoint t, std::chrono::nanoseconds window);
  // True when the expiration lies strictly before now.
  bool IsExpired() const;
  TimePoint ExpiresAt() const { return expiration_; }

  std::function<TimePoint()> CurrentTime;  // the system clock when empty

 private:
  TimePoint expiration_{};
};

// A fixed pair.
class StaticProvider : public Provider {
 public:
  StaticProvider() = default;
  explicit StaticProvider(Value v) : value(std::move(v)) {}
  bool IsExpired() override { return false; }
  zarn::Result<Value> Retrieve() override;
  bool HasKeys() const { return value.HasKeys(); }

  Value value;
};

// The first provider of the list that succeeds.
class ChainProvider : public Provider {
 public:
  ChainProvider() = default;
  ChainProvider(std::vector<std::shared_ptr<Provider>> providers, bool verbose)
      : Providers(std::move(providers)), VerboseErrors(verbose) {}
  bool IsExpired() override;
  zarn::Result<Value> Retrieve() override;

  std::vector<std::shared_ptr<Provider>> Providers;
  bool VerboseErrors = false;

 private:
  std::shared_ptr<Provider> curr_;
};

// The cache over one provider, shared by reference.
class Credentials {
 public:
  explicit Credentials(std::shared_ptr<Provider> provider);

  zarn::Result<Value> Get();
  // The next Get retrieves.
  void Expire();
  bool IsExpired();
  zarn::Result<TimePoint> ExpiresAt();
  const std::shared_ptr<Provider>& GetProvider() const { return provider_; }
  // Get, then the signer's record for `region` and `service`.
  zarn::Result<base::Credentials> GetBase(const std::string& region, const std::string& service);

 private:
  bool DueLocked();

  Value creds_;
  bool force_refresh_ = true;
  std::shared_mutex m_;
  std::shared_ptr<Provider> provider_;
};

using CredentialsPtr = std::shared_ptr<Credentials>;

CredentialsPtr NewCredentials(std::shared_ptr<Provider> provider);
CredentialsPtr NewStaticCredentials(std::string id, std::string secret, std::string token);

// The one process-wide empty cache that the default configuration holds.
const CredentialsPtr& EmptyCredentials();

const zarn::Error& ErrNoCredentialProviders();
const zarn::Error& ErrEmptyStaticCreds();

}  // namespace halvex::credentials
