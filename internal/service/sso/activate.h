// Activation after a sign-in: makes the signed-in identity the active one
// on this machine. The same account as the default profile's keeps its
// profiles ("same"); another or a first account starts over ("fresh"): the
// profiles file, the sign-in keys of the credential file and every identity
// folder are wiped, the new credentials written, and the first profile set
// built, saved and made default.
#pragma once

#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/env.h"
#include "base/core/error.h"
#include "internal/auth/claims.h"
#include "internal/auth/identity_key.h"
#include "internal/auth/sts.h"
#include "internal/core/config.h"
#include "internal/service/sso/profileset.h"

namespace zarn::sso {

struct ActivateCredentials {
  std::string IDToken;  // required
  std::string RefreshToken;
  std::string ClientID;
  std::optional<auth::HalvSTSCredentials> STS;
  std::string UserID;
  int64_t ExpiresIn = 0;  // seconds
};

struct ActivateInput {
  std::string Tenant;  // must be "halv"
  auth::IDTokenClaims Claims;
  ActivateCredentials Credentials;
  profile::Prompter* Prompter = nullptr;  // asks the profile questions on the fresh path
  std::function<std::vector<AvailablePlan>()> AvailablePlans;  // may be empty
  sso::APIKeyFetcher APIKeyFetcher;
  sso::ProjectFetcher ProjectFetcher;
  std::ostream* Warn = &std::cerr;  // warning lines of the clean-up and of profile building
  Env Environment;                  // where the store is (its home folder)
};

inline constexpr std::string_view kPathSame = "same";
inline constexpr std::string_view kPathFresh = "fresh";

struct ActivateOutcome {
  std::string Path;  // "same" or "fresh"
  auth::IdentityKey Key;
  auth::IdentityKey OldKey;
  std::vector<core::ProfileConfig> Profiles;  // fresh path only
  std::vector<std::string> Names;
};

Result<ActivateOutcome> ActivateIdentity(const Ctx& ctx, const ActivateInput& in);

// The identity key of the default profile of config.yaml, or an empty key.
auth::IdentityKey readActiveIdentity(const Env& env);

}  // namespace zarn::sso
