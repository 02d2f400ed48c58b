// CreateProfile: a new profile of a type, asked for step by step when
// questions are allowed, with its keys and plan defaults filled in.
#include <algorithm>
#include <iostream>

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "internal/service/profile/profile.h"
#include "internal/store/config_file.h"

namespace zarn::profile {

namespace {

// These two types get image and video defaults in CreateProfile; the coding plans do not.
bool isAgentPlanType(std::string_view type) {
  return type == core::kTypeAgentPlan || type == core::kTypeAgentPlanTeam;
}

// Asks region, project and type in this order, each preselected with the
// current value.
Error askQuestions(Prompter& prompter, std::string& type, std::string& region, std::string& project) {
  // A failed prompt ends the sequence at once, and the wrapping names the step that failed.
  // Answers are written back through the references, so the caller goes on with the answered
  // values.
  auto r = prompter.SelectRegion(AvailableRegions(), region);
  if (!r) return Wrap("create: region prompt", r.error());
  region = *r;
  auto p = prompter.SelectProject(projectOptionsFromNames(AvailableProjects()), project);
  if (!p) return Wrap("create: project prompt", p.error());
  project = *p;
  auto t = prompter.SelectType(AvailableTypeOptions(), type);
  if (!t) return Wrap("create: type prompt", t.error());
  type = *t;
  return {};
}

// A name or platform profile already stored in `file`, other than the one
// being replaced.
Error checkExistingIn(const core::ConfigFile& file, const std::string& name, const std::string& type,
                      const std::string& replaces) {
  // The replaced name is exempt, so a profile can be created anew under its own name. With an
  // empty `replaces` nothing is exempt, because an empty name has already been refused.
  if (name != replaces && file.Profiles.contains(name)) {
    return Error::New("create: profile " + gofmt::Quote(name) + " already exists");
  }
  // Only the platform type is limited to one profile; plan profiles may stand side by side under
  // different names.
  if (type != core::kTypePlatform) return {};
  for (const auto& [other, p] : file.Profiles) {
    if (other != replaces && p && p->Type == core::kTypePlatform) {
      return Error::New("create: 已存在 platform profile " + gofmt::Quote(other) +
                        ", 不支持多 platform 并存; 一个身份同时只保留一个 platform profile (换 project 请用 "
                        "`zarncli profile project`)");
    }
  }
  return {};
}

// The same check before any question or fetch. A file that does not load is
// not checked here (the save reports it).
Error checkExisting(const std::string& name, const std::string& type, const std::string& replaces, const Env& env) {
  auto file = store::LoadConfigFile(env);
  if (!file) return {};
  return checkExistingIn(*file, name, type, replaces);
}

}  // namespace

// Settles type, region and project, validates, gathers keys and plan defaults, and saves as the
// last step. Every refusal before the save leaves the profiles file as it was.
Result<Created> CreateProfile(Prompter* prompter, const CreateOptions& options, const Env& env) {
  std::string type = options.Type.empty() ? std::string(core::kTypePlatform) : options.Type;
  std::string region = options.Region.empty() ? std::string(core::kDefaultRegion) : options.Region;
  std::string project = options.Project.empty() ? std::string(core::kDefaultProject) : options.Project;
  std::string name = options.Name;

  if (!options.NoInteractive) {
    TTYPrompter terminal;
    Prompter& asker = prompter != nullptr ? *prompter : terminal;
    if (Error err = askQuestions(asker, type, region, project)) return Fail(err);
  }
  // Checked after the questions, because an answer may have replaced the type given in the
  // options.
  if (!core::IsProfileTypeUsableInV1(type)) {
    return Fail("create: type " + gofmt::Quote(type) +
                " 暂不可用 (当前支持 platform / agent-plan / coding-plan / agent-plan-team / coding-plan-team)");
  }
  // The name is derived from the answered values, for example "platform_cn-beijing_default". A
  // name given in the options is kept whatever the answers are.
  if (name.empty()) name = DefaultProfileName(type, region, project);
  if (!isValidProfileName(name)) return Fail("create: " + gofmt::Quote(name) + " is not a valid profile name");
  if (Error err = checkExisting(name, type, options.Replaces, env)) return Fail(err);

  // Keys: a failed fetch counts as no keys.
  const APIKeyFetcher& fetcher =
      type == core::kTypeAgentPlan && options.VevudIvivKeyFetcher ? options.VevudIvivKeyFetcher : options.APIKeyFetcher;
  // The plan's own fetcher serves agent-plan alone, and only when it is set; agent-plan-team and
  // the rest use the general one.
  std::vector<std::string> keys;
  if (fetcher) {
    if (auto fetched = fetcher(Ctx::Background(), region, project)) keys = dedupNonEmpty(*fetched);
  }
  std::string default_key = options.DefaultAPIKey;
  // Keeps a non-empty default key inside the list. No keys with "k9" gives [k9]; [k1, k2] with no
  // default makes k1 the default; [k1] with "k9" gives [k1, k9]. With neither, both stay empty.
  if (keys.empty() && !default_key.empty()) {
    keys.push_back(default_key);
  } else if (default_key.empty() && !keys.empty()) {
    default_key = keys.front();
  } else if (!default_key.empty() && std::find(keys.begin(), keys.end(), default_key) == keys.end()) {
    keys.push_back(default_key);
  }

  core::ProfileConfig profile;
  profile.Tenant = std::string(core::kTenantHalv);
  profile.IdentityKey = options.IdentityKey;
  profile.Type = type;
  profile.Region = region;
  profile.Project = project;
  profile.OwnerQrn = options.OwnerQrn;
  profile.APIKey = default_key;
  profile.AvailableAPIKeys = keys;
  profile.AnthropicBaseURL = core::DeriveAnthropicBaseURL(type, region, env);

  if (isPlanFamilyType(type)) {
    std::string tier(TrimSpace(options.PlanTier));
    // A tier made of blanks counts as missing, since it is trimmed first.
    if (tier.empty()) return Fail("create: " + type + " 需先购买订阅 (PlanTier 为空)");
    profile.PlanTier = tier;
    if (options.TextModelFetcher) {
      auto models = options.TextModelFetcher(Ctx::Background());
      if (models) {
        auto list = dedupNonEmpty(*models);
        // A successful fetch that yields no usable names leaves the text default unset without a
        // warning.
        if (!list.empty()) profile.Resources.Text.Default = list.front();
      } else {
        std::cerr << "[zarncli] 警告: 拉 " << type << " 生文模型清单失败 (" << models.error().Text()
                  << ")\n        profile 已创建但 text default 未设置; 可后续跑\n"
                  << "        zarncli profile set-default --modality text --profile " << name << " <id>\n"
                  << "        手动设置.\n";
      }
    }
  }
  if (isAgentPlanType(type)) {
    // front() on an empty list is undefined behaviour, so each list is tested first.
    if (!core::VevudIvivImageModels().empty()) profile.Resources.Image.Default = core::VevudIvivImageModels().front();
    if (!core::VevudIvivVideoModels().empty()) profile.Resources.Video.Default = core::VevudIvivVideoModels().front();
  }

  // Checked again under the lock that saves: another run may have stored a
  // profile of that name (or a platform profile) meanwhile.
  Error taken;
  Error saved = store::UpdateConfigFile(
      [&](core::ConfigFile& file) {
        // `taken` keeps the conflict outside the callback, so it can be told apart from a failure
        // to load or write the file.
        if ((taken = checkExistingIn(file, name, type, options.Replaces))) return taken;
        // Passes the old and the new name together, so a replacement is one write. When nothing is
        // replaced, both are the new name.
        store::PutProfile(file, options.Replaces.empty() ? name : options.Replaces, name, profile,
                          options.SetDefault);
        return Error();
      },
      store::WhenMissing::kStartEmpty, env);
  // Tested before `saved`, so a conflict reads the same as in the early check and does not get the
  // "save profile" prefix.
  if (taken) return Fail(taken);
  if (Error err = saved) {
    return Fail(Wrap("create: save profile", err));
  }
  return Created{std::move(profile), std::move(name)};
}

}  // namespace zarn::profile
