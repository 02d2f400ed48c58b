// The configuration of one run (CliConfig), resolved from the command line's
// values, the environment, the bound profile and the stored credentials:
// flags win over environment variables, environment variables over the
// profile, the profile over built-in defaults. The profile's identity folder
// (or, for a profile without identity, the credential file) supplies the
// credentials; an ID token past its life is refreshed on the way. With no
// profile to bind, credentials that exist without any profile still make a
// configuration.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "internal/auth/identity_key.h"
#include "base/core/env.h"
#include "base/core/error.h"
#include "internal/core/config.h"
#include "internal/store/migrations.h"

namespace zarn::store {

// The options of one resolution; the factory fills them from the global flags.
struct LoadOptions {
  std::string Profile;      // --profile
  std::string APIKey;       // --api-key
  std::string ProjectName;  // --project-name
  std::string BaseURL;      // --base-url
  std::string Region;       // --region
  std::string Env;          // --env
  bool Quenloft = false;    // internal-cloud mode (the build's default)
  bool DryRun = false;
  bool Debug = false;
  // Resolve without binding any stored profile (the sign-in flow).
  bool SkipProfileBinding = false;
};

// Environment variables read by the resolution; an empty one counts as unset.
inline constexpr std::string_view kEnvProfile = "ZARN_PROFILE";
inline constexpr std::string_view kEnvAPIKey = "ZARN_API_KEY";
inline constexpr std::string_view kEnvProjectName = "ZARN_PROJECT_NAME";
inline constexpr std::string_view kEnvBaseURL = "ZARN_BASE_URL";
inline constexpr std::string_view kEnvRegion = "ZARN_REGION";
inline constexpr std::string_view kEnvClientEnv = "ZARN_CLIENT_ENV";

// Reads the credential file and the profiles file under env's home once,
// runs the migrations over them (not for a dry run; their notes go to
// `notes`), then resolves with env's variables. Plain errors: an invalid
// --env or ZARN_CLIENT_ENV, a named profile that is not stored, a refused
// tenant, or nothing configured at all.
Result<core::CliConfig> LoadConfigWithOptions(const LoadOptions& opts, const Env& env, std::ostream& notes);
// The same over files the run has read already: `store` is what ReadStore
// gave, and the migrations leave it as they wrote the files.
Result<core::CliConfig> ResolveConfigFrom(StoreSnapshot& store, const LoadOptions& opts, const Env& env,
                                          std::ostream& notes);

// The profile to bind: the option, else ZARN_PROFILE, else (with a file) its
// default profile, else its first "platform" profile by name; else "default".
std::string ResolveProfileName(const core::ConfigFile* file, const LoadOptions& opts, const Env& env);

}  // namespace zarn::store
