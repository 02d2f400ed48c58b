/*
 * Hands out signing credentials through a cache that asks its provider again when the kept value
 * is due. Get checks under a shared lock and, if a refresh is needed, checks once more under the
 * exclusive lock before calling Retrieve. The provider may hold a fixed pair or be a chain that
 * tries others in order. The providers here take no lock themselves; the cache's mutex guards the
 * kept value and the refresh flag.
 */
#include "sdk/halvex/credentials/credentials.h"

#include <mutex>

#include "sdk/halvex/halvexerr/halvexerr.h"

namespace halvex::credentials {

Provider::~Provider() = default;
Expirer::~Expirer() = default;

void Expiry::SetExpiration(TimePoint t, std::chrono::nanoseconds window) {
  expiration_ = t;
  if (window > std::chrono::nanoseconds::zero()) {
    // With t at 1010 s and a window of 10 s, 1000 s is stored, so expiry shows 10 s early.
    expiration_ = t - std::chrono::duration_cast<std::chrono::system_clock::duration>(window);
  }
}

bool Expiry::IsExpired() const {
  TimePoint now = CurrentTime ? CurrentTime() : std::chrono::system_clock::now();
  return expiration_ < now;
}

zarn::Result<Value> StaticProvider::Retrieve() {
  if (value.AccessKeyID.empty() || value.SecretAccessKey.empty()) return zarn::Fail(ErrEmptyStaticCreds());
  if (value.ProviderName.empty()) value.ProviderName = "StaticProvider";
  return value;
}

zarn::Result<Value> ChainProvider::Retrieve() {
  std::vector<zarn::Error> errs;
  for (const auto& p : Providers) {
    // Each call starts again from the front, so an earlier provider that has recovered takes over
    // from the last winner.
    auto v = p->Retrieve();
    if (v) {
      curr_ = p;
      return v;
    }
    errs.push_back(v.error());
  }
  // With no winner, IsExpired reports true and a cache over this chain asks again.
  curr_.reset();
  if (VerboseErrors) {
    return zarn::Fail(halvexerr::NewBatchError("NoCredentialProviders", "no valid providers in chain", errs));
  }
  return zarn::Fail(ErrNoCredentialProviders());
}

bool ChainProvider::IsExpired() { return curr_ ? curr_->IsExpired() : true; }

Credentials::Credentials(std::shared_ptr<Provider> provider) : provider_(std::move(provider)) {}

// The caller holds m_, shared or exclusive; under a shared hold several threads may be inside the
// provider's IsExpired at once.
bool Credentials::DueLocked() { return force_refresh_ || provider_->IsExpired(); }

zarn::Result<Value> Credentials::Get() {
  {
    std::shared_lock rl(m_);
    if (!DueLocked()) return creds_;
  }
  std::unique_lock wl(m_);
  // Another thread may have refreshed between the two locks; without this second check each waiter
  // would retrieve again.
  if (DueLocked()) {
    auto v = provider_->Retrieve();
    // creds_ and force_refresh_ stay untouched, so a forced refresh that failed is tried again by
    // the next Get.
    if (!v) return zarn::Fail(v.error());
    creds_ = std::move(*v);
    force_refresh_ = false;
  }
  return creds_;
}

void Credentials::Expire() {
  std::unique_lock wl(m_);
  force_refresh_ = true;
}

bool Credentials::IsExpired() {
  std::shared_lock rl(m_);
  return DueLocked();
}

zarn::Result<TimePoint> Credentials::ExpiresAt() {
  std::shared_lock rl(m_);
  auto* expirer = dynamic_cast<Expirer*>(provider_.get());
  if (expirer == nullptr) {
    return zarn::Fail(halvexerr::New("ProviderNotExpirer",
                                     "provider " + creds_.ProviderName + " does not support ExpiresAt()"));
  }
  if (force_refresh_) return TimePoint{};
  return expirer->ExpiresAt();
}

zarn::Result<base::Credentials> Credentials::GetBase(const std::string& region, const std::string& service) {
  auto v = Get();
  if (!v) return zarn::Fail(v.error());
  // The record takes service before region, the reverse of this method's parameters.
  return base::Credentials{v->AccessKeyID, v->SecretAccessKey, service, region, v->SessionToken};
}

CredentialsPtr NewCredentials(std::shared_ptr<Provider> provider) {
  return std::make_shared<Credentials>(std::move(provider));
}

CredentialsPtr NewStaticCredentials(std::string id, std::string secret, std::string token) {
  return NewCredentials(std::make_shared<StaticProvider>(Value{std::move(id), std::move(secret), std::move(token), ""}));
}

const CredentialsPtr& EmptyCredentials() {
  // Never deleted, so the reference stays valid even while static objects are destroyed at exit.
  static const CredentialsPtr* const kEmpty = new CredentialsPtr(NewCredentials(std::make_shared<StaticProvider>()));
  return *kEmpty;
}

const zarn::Error& ErrNoCredentialProviders() {
  static const zarn::Error* const kErr = new zarn::Error(halvexerr::New(
      "NoCredentialProviders",
      "no valid providers in chain. Deprecated.\n\tFor verbose messaging see halvex.Config.CredentialsChainVerboseErrors"));
  return *kErr;
}

const zarn::Error& ErrEmptyStaticCreds() {
  static const zarn::Error* const kErr =
      new zarn::Error(halvexerr::New("EmptyStaticCreds", "static credentials are empty"));
  return *kErr;
}

}  // namespace halvex::credentials
