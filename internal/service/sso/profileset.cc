/*
 * Builds named profiles from a sign-in or from an existing platform profile. BuildFirstProfile
 * asks the questions and fills one profile; BuildFirstProfileSet then reuses its region and
 * project to add profiles for the other plans, and one for platform, without asking again.
 * BuildProfileSetForInit does the same starting from a platform profile it is given. An error in
 * the questioned profile ends the build, whereas an error in an added one drops just that profile.
 * Nothing here saves a profile; the caller receives them in memory.
 */
#include "internal/service/sso/profileset.h"

#include <iostream>
#include <map>

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "internal/service/profile/profile.h"

namespace zarn::sso {

namespace {

bool isAgentPlanType(std::string_view type) {
  return type == core::kTypeAgentPlan || type == core::kTypeAgentPlanTeam;
}

// Takes the first model of each list as the default. Other profile types, and an empty model list,
// leave the defaults untouched.
void setAgentPlanMediaDefaults(core::ProfileConfig& p) {
  if (!isAgentPlanType(p.Type)) return;
  if (!core::VevudIvivImageModels().empty()) p.Resources.Image.Default = core::VevudIvivImageModels().front();
  if (!core::VevudIvivVideoModels().empty()) p.Resources.Video.Default = core::VevudIvivVideoModels().front();
}

// The account-wide project first, then the fetched ones without it.
std::vector<profile::ProjectOption> PrependAccountWide(const std::vector<profile::ProjectOption>& fetched) {
  std::vector<profile::ProjectOption> out{
      {std::string(core::kAccountWideProject), profile::ProjectDisplay(core::kAccountWideProject)}};
  for (const auto& p : fetched) {
    // Skipping it here keeps the account-wide entry from appearing twice: fetched a, account-wide,
    // b becomes account-wide, a, b.
    if (!core::IsAccountWideProject(p.Name)) out.push_back(p);
  }
  return out;
}

// Keeps platform in every case and any other type only if a plan of that type was detected. The
// order is that of AvailableTypeOptions, not of the plans, and it matters because
// BuildFirstProfile preselects the first entry. With just an agent-plan detected, the result is
// agent-plan, platform, and agent-plan is preselected.
std::vector<profile::TypeOption> filterToDetectedPlanTypes(const std::vector<AvailablePlan>& plans) {
  std::vector<profile::TypeOption> out;
  for (auto& option : profile::AvailableTypeOptions()) {
    bool keep = option.Value == core::kTypePlatform;
    for (const auto& plan : plans) keep = keep || plan.Type == option.Value;
    if (keep) out.push_back(std::move(option));
  }
  return out;
}

// The pointer refers into the given vector, so it is valid only while that vector lives unchanged.
// With several plans of one type the first is returned, and null means there is none.
const AvailablePlan* findPlanByType(const std::vector<AvailablePlan>& plans, std::string_view type) {
  for (const auto& p : plans) {
    if (p.Type == type) return &p;
  }
  return nullptr;
}

// A missing fetcher or a list with no usable name is not an error and leaves the default as it
// was. A failed fetch is, and `what` becomes its prefix.
Error setTextDefault(const Ctx& ctx, const TextModelFetcher& fetch, core::ProfileConfig& p, std::string_view what) {
  if (!fetch) return {};
  auto models = fetch(ctx);
  if (!models) return Wrap(what, models.error());
  auto list = profile::dedupNonEmpty(*models);
  if (!list.empty()) p.Resources.Text.Default = list.front();
  return {};
}

// Region and project must already be set in the profile, since the fetch is made for them. The
// first key becomes the active one; with no keys APIKey stays unchanged and no error is returned.
Error setKeys(const Ctx& ctx, const APIKeyFetcher& fetch, core::ProfileConfig& p) {
  if (!fetch) return {};
  auto keys = fetch(ctx, p.Region, p.Project);
  if (!keys) return Wrap("api key", keys.error());
  p.AvailableAPIKeys = profile::dedupNonEmpty(*keys);
  if (!p.AvailableAPIKeys.empty()) p.APIKey = p.AvailableAPIKeys.front();
  return {};
}

// Only region and project are carried over from the base. Its key, tier and model defaults belong
// to another type, so the callers fill those in afresh.
core::ProfileConfig baseProfile(std::string type, const core::ProfileConfig& base, const std::string& owner) {
  core::ProfileConfig p;
  p.Tenant = std::string(core::kTenantHalv);
  p.Type = std::move(type);
  p.Region = base.Region;
  p.Project = base.Project;
  p.OwnerQrn = owner;
  return p;
}

}  // namespace

// Works on a copy and changes only the shown line, so Value still matches the profile type. An
// agent-plan option with a detected tier of small would read "agent-plan (small) ✓ 已检测到订阅";
// options without a plan keep their text.
std::vector<profile::TypeOption> annotateTypeOptionsWithPlans(const std::vector<profile::TypeOption>& options,
                                                              const std::vector<AvailablePlan>& plans) {
  std::map<std::string, const AvailablePlan*> by_type;
  for (const auto& p : plans) by_type[p.Type] = &p;
  std::vector<profile::TypeOption> out = options;
  for (auto& o : out) {
    auto it = by_type.find(o.Value);
    if (it != by_type.end()) o.Display = o.Display + " (" + it->second->PlanTier + ") ✓ 已检测到订阅";
  }
  return out;
}

// The questions run in a fixed order because later steps use earlier answers: region and project
// go into the key fetch, and the type decides which fetcher and plan apply. A cancelled question
// returns at once with the step in its message.
Result<NamedProfile> BuildFirstProfile(const Ctx& ctx, const FirstProfileInput& in) {
  const std::string owner(TrimSpace(in.owner_qrn));
  if (owner.empty()) return Fail("BuildFirstProfile: empty owner_qrn (SSO claims.Qrn must be non-empty)");
  if (in.prompter == nullptr) return Fail("BuildFirstProfile: prompter is nil");
  profile::Prompter& ask = *in.prompter;

  auto region = ask.SelectRegion(profile::AvailableRegions(), std::string(core::kDefaultRegion));
  if (!region) return Fail(Wrap("Step 2 (region) cancelled", region.error()));

  std::vector<profile::ProjectOption> fetched;
  if (in.project_fetcher) {
    auto got = in.project_fetcher(ctx);
    if (!got) {
      *in.warn << "[zarncli] 警告: 拉取 project 列表失败, 回退默认 project: " << got.error().Text() << "\n";
    } else {
      fetched = *got;
    }
  }
  // Covers both a failed fetch, which was only warned about, and one that returned nothing, so the
  // question always has a project besides the account-wide entry's own slot.
  if (fetched.empty()) fetched = {{std::string(core::kDefaultProject), ""}};
  auto project = ask.SelectProject(PrependAccountWide(fetched), std::string(core::kAccountWideProject));
  if (!project) return Fail(Wrap("Step 3 (project) cancelled", project.error()));

  auto options = filterToDetectedPlanTypes(in.plans);
  if (!in.plans.empty()) options = annotateTypeOptionsWithPlans(options, in.plans);
  const std::string default_type = options.empty() ? std::string(core::kTypePlatform) : options.front().Value;
  auto type = ask.SelectType(options, default_type);
  if (!type) return Fail(Wrap("Step 4 (type) cancelled", type.error()));
  if (!core::IsProfileTypeUsableInV1(*type)) {
    return Fail("Step 4: type " + gofmt::Quote(*type) + " 暂不可用 (当前支持 platform / agent-plan / coding-plan)");
  }

  // Null when the chosen type has no detected plan, as with platform when no such plan is listed;
  // the uses below check for that.
  const AvailablePlan* plan = findPlanByType(in.plans, *type);
  const APIKeyFetcher* fetcher = nullptr;
  // The plan's own fetcher comes first, then the special one for agent-plan (not its team type),
  // then the general one. If none is set, the caller's fixed keys are used.
  if (plan && plan->FetchAPIKeys) {
    fetcher = &plan->FetchAPIKeys;
  } else if (*type == core::kTypeAgentPlan && in.vevud_iviv_key_fetcher) {
    fetcher = &in.vevud_iviv_key_fetcher;
  } else if (in.api_key_fetcher) {
    fetcher = &in.api_key_fetcher;
  }
  std::vector<std::string> keys;
  int default_index = 0;
  if (fetcher) {
    auto got = (*fetcher)(ctx, *region, *project);
    if (!got) return Fail(Wrap("Step 5 (api key fetch)", got.error()));
    keys = profile::dedupNonEmpty(*got);
  } else {
    keys = profile::dedupNonEmpty(in.fixed_keys);
    const std::string preferred(TrimSpace(in.preferred_key));
    // The preferred key only moves the preselection and is never added to the list. With keys k1,
    // k2, k3 and k2 preferred the index is 1; an empty or unknown preference leaves it at 0.
    for (size_t i = 0; i < keys.size() && !preferred.empty(); ++i) {
      if (keys[i] == preferred) default_index = static_cast<int>(i);
    }
  }
  std::string chosen_key;
  // A single key is taken without a question.
  if (keys.size() == 1) {
    chosen_key = keys.front();
  } else if (keys.size() > 1) {
    std::vector<profile::APIKeyOption> key_options;
    // Built in the same order as `keys`, because the answer is a position that is turned back into
    // the full key below. The prompter itself sees only the masked form.
    for (const auto& k : keys) key_options.push_back({0, profile::MaskAPIKey(k), *project});
    auto index = ask.SelectAPIKey(key_options, default_index);
    if (!index) return Fail(Wrap("Step 5 (api key) cancelled", index.error()));
    // The index comes from whichever Prompter was passed in, so it is checked before it is used on
    // the vector.
    if (*index < 0 || static_cast<size_t>(*index) >= keys.size()) return Fail("Step 5 (api key): index out of range");
    chosen_key = keys[static_cast<size_t>(*index)];
  } else {
    // Having no key is not an error: the profile is still made, with an empty APIKey, and the
    // warning says how to add one.
    const std::string r = region->empty() ? std::string(core::kDefaultRegion) : *region;
    *in.warn << "[zarncli] ⚠ 当前账号下暂无可用 API Key,profile 已创建但数据面命令(+chat/+gen)暂不可用。\n"
              << "[zarncli]   请到Zarn控制台创建 API Key:" << core::ZarnConsoleAPIKeyURL(r, in.env) << "\n"
              << "[zarncli]   创建后重新登录,或运行 `zarncli auth apikey` 写入当前 profile。\n";
  }

  NamedProfile out;
  out.name = profile::DefaultProfileName(*type, *region, *project);
  core::ProfileConfig& p = out.profile;
  p.Tenant = std::string(core::kTenantHalv);
  p.Type = *type;
  p.Region = *region;
  p.Project = *project;
  p.OwnerQrn = owner;
  p.APIKey = chosen_key;
  p.AvailableAPIKeys = keys;
  p.AnthropicBaseURL = core::DeriveAnthropicBaseURL(*type, *region, in.env);

  if (profile::isPlanFamilyType(*type)) {
    // The detected plan's tier wins over the caller's. If both are empty the build fails, so a
    // plan-family profile from here always has a tier.
    std::string tier = plan && !plan->PlanTier.empty() ? plan->PlanTier : std::string(TrimSpace(in.plan_tier));
    if (tier.empty()) return Fail("Step 5b: 未检测到 " + *type + " 订阅 (PlanTier 为空); 请确保已购买后重试");
    p.PlanTier = tier;
    // Zero stands for no known expiry, and the field then keeps its initial value.
    if (plan && plan->ExpiresAt != 0) p.ExpiresAt = plan->ExpiresAt;
    // If neither fetcher is set, setTextDefault returns without doing anything.
    const TextModelFetcher& text = plan && plan->FetchTextModels ? plan->FetchTextModels : in.text_model_fetcher;
    if (Error err = setTextDefault(ctx, text, p, "Step 5b (text models)")) return Fail(err);
  }
  setAgentPlanMediaDefaults(p);
  return out;
}

// Builds a profile without asking anything. Either fetch failing fails the whole profile, and the
// callers decide whether to warn or collect the error. Keys are fetched after baseProfile has set
// region and project, which setKeys reads.
Result<NamedProfile> buildBackfillProfile(const Ctx& ctx, const std::string& type, const std::string& plan_tier,
                                          int64_t expires_at, const TextModelFetcher& text_models,
                                          const APIKeyFetcher& api_keys, const core::ProfileConfig& base,
                                          const std::string& owner_qrn, const Env& env) {
  NamedProfile out;
  out.profile = baseProfile(type, base, owner_qrn);
  core::ProfileConfig& p = out.profile;
  p.PlanTier = plan_tier;
  p.ExpiresAt = expires_at;
  p.AnthropicBaseURL = core::DeriveAnthropicBaseURL(type, base.Region, env);
  if (Error err = setKeys(ctx, api_keys, p)) return Fail(err);
  if (Error err = setTextDefault(ctx, text_models, p, "text models")) return Fail(err);
  setAgentPlanMediaDefaults(p);
  out.name = profile::DefaultProfileName(type, base.Region, base.Project);
  return out;
}

// Does the same for platform, which has no plan to supply a tier, an expiry or its own fetcher.
Result<NamedProfile> buildPlatformBackfillProfile(const Ctx& ctx, const APIKeyFetcher& api_keys,
                                                  const core::ProfileConfig& base, const std::string& owner_qrn) {
  NamedProfile out;
  out.profile = baseProfile(std::string(core::kTypePlatform), base, owner_qrn);
  if (Error err = setKeys(ctx, api_keys, out.profile)) return Fail(err);
  out.name = profile::DefaultProfileName(core::kTypePlatform, base.Region, base.Project);
  return out;
}

// The questioned profile is always entry 0, and activation relies on that when it picks the
// default profile and the key to store. With agent-plan and coding-plan detected and agent-plan
// chosen, the set is agent-plan, coding-plan, platform; choosing platform gives platform followed
// by both plans.
Result<std::vector<NamedProfile>> BuildFirstProfileSet(const Ctx& ctx, const FirstProfileInput& in) {
  auto first = BuildFirstProfile(ctx, in);
  if (!first) return Fail(first.error());
  std::vector<NamedProfile> set{*first};
  // Refers to `first`, not to the copy in the set, because push_back may reallocate the vector and
  // leave a reference into it dangling.
  const core::ProfileConfig& base = first->profile;
  const std::string owner(TrimSpace(in.owner_qrn));
  for (const auto& plan : in.plans) {
    if (plan.Type == base.Type) continue;
    auto backfill = buildBackfillProfile(ctx, plan.Type, plan.PlanTier, plan.ExpiresAt, plan.FetchTextModels,
                                         plan.FetchAPIKeys, base, owner, in.env);
    if (!backfill) {
      *in.warn << "[zarncli] " << plan.Type << " profile backfill 失败, 跳过: " << backfill.error().Text() << "\n";
      continue;
    }
    set.push_back(std::move(*backfill));
  }
  // Platform needs no detected plan, so it is added here whenever it wasn't the chosen type.
  if (base.Type != core::kTypePlatform) {
    auto platform = buildPlatformBackfillProfile(ctx, in.api_key_fetcher, base, owner);
    if (!platform) {
      *in.warn << "[zarncli] platform profile 兜底 backfill 失败, 跳过: " << platform.error().Text() << "\n";
    } else {
      set.push_back(std::move(*platform));
    }
  }
  return set;
}

// The platform profile is given, so it goes in first as it is and only the plans need building.
// Failures are collected in `errors` instead of being printed, and the remaining plans are still
// tried.
InitProfileSet BuildProfileSetForInit(const Ctx& ctx, const core::ProfileConfig& platform,
                                      const std::vector<AvailablePlan>& plans, const Env& env) {
  InitProfileSet out;
  out.profiles.push_back({platform, profile::DefaultProfileName(core::kTypePlatform, platform.Region, platform.Project)});
  for (const auto& plan : plans) {
    auto backfill = buildBackfillProfile(ctx, plan.Type, plan.PlanTier, plan.ExpiresAt, plan.FetchTextModels,
                                         plan.FetchAPIKeys, platform, platform.OwnerQrn, env);
    if (!backfill) {
      out.errors.push_back(Wrap(plan.Type + " profile backfill 失败", backfill.error()));
      continue;
    }
    out.profiles.push_back(std::move(*backfill));
  }
  return out;
}

}  // namespace zarn::sso
