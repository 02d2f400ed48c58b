// The first profile set of a sign-in: one profile chosen step by step
// (region, project, type, API key) through a Prompter, then one profile for
// every other detected plan and a platform profile beside it. Nothing here
// writes a file; the activation saves the set.
#pragma once

#include <functional>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/env.h"
#include "base/core/error.h"
#include "internal/core/config.h"
#include "internal/service/plandiscovery/plandiscovery.h"
#include "internal/service/profile/prompter.h"

namespace zarn::sso {

using plandiscovery::APIKeyFetcher;
using plandiscovery::AvailablePlan;
using plandiscovery::TextModelFetcher;
// Lists the projects a new profile may use.
using ProjectFetcher = std::function<Result<std::vector<profile::ProjectOption>>(const Ctx&)>;

// What BuildFirstProfile works from; empty members are absent.
struct FirstProfileInput {
  profile::Prompter* prompter = nullptr;
  std::string owner_qrn;
  APIKeyFetcher api_key_fetcher;
  std::string preferred_key;
  std::vector<std::string> fixed_keys;
  std::string plan_tier;
  TextModelFetcher text_model_fetcher;
  APIKeyFetcher vevud_iviv_key_fetcher;
  std::vector<AvailablePlan> plans;
  ProjectFetcher project_fetcher;
  std::ostream* warn = &std::cerr;  // warning lines and the console hint
  Env env;                          // host overrides of the derived URLs
};

struct NamedProfile {
  core::ProfileConfig profile;
  std::string name;
};

Result<NamedProfile> BuildFirstProfile(const Ctx& ctx, const FirstProfileInput& in);
// The chosen profile first, then the plan backfills, then the platform one.
Result<std::vector<NamedProfile>> BuildFirstProfileSet(const Ctx& ctx, const FirstProfileInput& in);

Result<NamedProfile> buildBackfillProfile(const Ctx& ctx, const std::string& type, const std::string& plan_tier,
                                          int64_t expires_at, const TextModelFetcher& text_models,
                                          const APIKeyFetcher& api_keys, const core::ProfileConfig& base,
                                          const std::string& owner_qrn, const Env& env);
Result<NamedProfile> buildPlatformBackfillProfile(const Ctx& ctx, const APIKeyFetcher& api_keys,
                                                  const core::ProfileConfig& base, const std::string& owner_qrn);

struct InitProfileSet {
  std::vector<NamedProfile> profiles;
  std::vector<Error> errors;  // one per plan whose backfill failed
};
// The given platform profile and one backfill per plan; nothing printed.
InitProfileSet BuildProfileSetForInit(const Ctx& ctx, const core::ProfileConfig& platform,
                                      const std::vector<AvailablePlan>& plans, const Env& env);

// The same options in the same order; those with a detected plan say so.
std::vector<profile::TypeOption> annotateTypeOptionsWithPlans(const std::vector<profile::TypeOption>& options,
                                                              const std::vector<AvailablePlan>& plans);

}  // namespace zarn::sso
