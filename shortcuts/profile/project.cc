// `profile project`: moves the signed-in identity to another project. The one
// platform profile is replaced by a fresh one for the chosen project (the old
// one goes in the same write that stores the new one, so a failed creation
// leaves the profiles as they were), then the plan profiles follow the new
// project: re-keyed where the plan or seat is visible there, created for a
// newly visible team seat, removed where the plan is gone.
#include <algorithm>
#include <functional>
#include <map>

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "internal/confirm/confirm.h"
#include "internal/evtra/evtra.h"
#include "internal/service/apikey/apikey.h"
#include "internal/service/iam/iam.h"
#include "internal/service/plandiscovery/plandiscovery.h"
#include "internal/service/vevudiviv/vevudiviv.h"
#include "internal/store/config_file.h"
#include "shortcuts/profile/profile.h"

namespace zarn::profilecmd {

namespace {

using reflect::Value;
using Object = std::map<std::string, Value>;  // printed with its keys in ascending order

// Scene filter used when listing the keys for agent plan profiles; the platform and coding plan
// listings are made without it.
constexpr std::string_view kVevudIvivScene = "RealVevudIvivPersonal";

// The project listings and plan probes ask about: the chosen project, with
// the account-wide marker (and nothing) meaning "default".
std::string effectiveDetectProject(std::string_view project) {
  // A name is only trimmed, so " alpha " gives "alpha", while blank text and the account-wide
  // marker both give kDefaultProject. The result goes into lookups only; profiles store the
  // project as it was chosen.
  std::string_view p = TrimSpace(project);
  if (p.empty() || core::IsAccountWideProject(p)) return std::string(core::kDefaultProject);
  return std::string(p);
}

// A prompter for the run's forms, living as long as the run's.
profile::TTYPrompter runPrompter(const common::Deps& deps) {
  // The aliasing constructor with an empty owner gives a shared_ptr that owns nothing and deletes
  // nothing. The prompter inside deps must therefore outlive the returned object.
  return profile::TTYPrompter(std::shared_ptr<tui::Prompter>(std::shared_ptr<void>(), &deps.Prompter()));
}

// Lists the projects with the signed-in identity and returns the name picked. A failed listing, an
// empty one or a failed prompt comes back as an error, which ends the run before anything is
// stored.
Result<std::string> pickProjectInteractive(const Ctx& ctx, const common::Deps& deps) {
  auto invoker = deps.Factory()->ZarnInvoker();
  if (!invoker) return Fail(invoker.error());
  auto projects = iam::ListSelectableProjects(ctx, **invoker, &deps.Stderr());
  if (!projects) {
    return Fail(Wrap("拉取 project 列表失败 (需有效 Halv SSO STS, 过期请重新登录)", projects.error()));
  }
  if (projects->empty()) return Fail(std::string("当前身份名下无可选 active project"));
  // The account-wide entry always comes first, and the loop below skips a listed project of the
  // same name so that it is offered once.
  std::vector<profile::ProjectOption> options = {
      {std::string(core::kAccountWideProject), profile::ProjectDisplay(core::kAccountWideProject)}};
  for (const auto& p : *projects) {
    if (p.ProjectName != core::kAccountWideProject) options.push_back({p.ProjectName, p.DisplayName});
  }
  const auto& cfg = deps.Factory()->Config();
  auto prompter = runPrompter(deps);
  // A config that failed to load passes an empty current name here instead of stopping the picker;
  // runProject checks the same config later and returns its error.
  return prompter.SelectProject(options, cfg ? cfg->ProjectName : "");
}

// The active keys of `project` in clear; a failed listing gives none.
std::vector<std::string> activeKeys(const Ctx& ctx, apis::RawInvoker& invoker, const apikey::Identity& who,
                                    std::vector<apikey::Option> options) {
  // Callers can't tell a failed listing from an empty one: runProject warns and goes on in both
  // cases, and moveProfile leaves the stored keys alone.
  auto keys = apikey::FetchActiveRaw(ctx, invoker, who, options);
  return keys ? *keys : std::vector<std::string>{};
}

// A plan profile moved to `project`: the keys replace its own when there
// are any.
void moveProfile(core::ProfileConfig& p, const std::string& project, const std::vector<std::string>& keys) {
  p.Project = project;
  // With keys {a, b} the profile gets a as its key and both as the available ones; with no keys
  // just the project changes.
  if (!keys.empty()) {
    p.APIKey = keys.front();
    p.AvailableAPIKeys = keys;
  }
}

// The profiles of exactly `type`, by name.
std::vector<std::pair<std::string, core::ProfileConfig>> profilesOfType(const core::ConfigFile& file,
                                                                        std::string_view type) {
  // Entries are copied out, so callers can change the store while walking the result. Null
  // profiles are skipped.
  std::vector<std::pair<std::string, core::ProfileConfig>> out;
  for (const auto& [name, p] : file.Profiles) {
    if (p && p->Type == type) out.emplace_back(name, *p);
  }
  return out;
}

// Profile names touched by one refresh step, kept per outcome for the printed result. Only the
// team step fills created.
struct Refresh {
  std::vector<std::string> refreshed;
  std::vector<std::string> removed;
  std::vector<std::string> created;
};

// Re-keys (plan held) or removes (plan gone) the stored profiles of `type`.
// A store call that fails leaves its profile out of the counts.
void applyPlan(const core::ConfigFile& file, std::string_view type, bool held, const std::string& project,
               const std::vector<std::string>& keys, Refresh& out, const Env& env) {
  for (auto& [name, p] : profilesOfType(file, type)) {
    if (held) {
      // Edited as stored now, under the lock: a change another run made
      // since this run read the file is kept.
      const bool edited = !profile::ChangeProfile(name, "project", env, [&](core::ProfileConfig& q) {
        // The names come from the snapshot in file, but the edit works on q, the profile handed in
        // by ChangeProfile, and not on the copy p.
        moveProfile(q, project, keys);
        return Error();
      });
      if (edited) out.refreshed.push_back(name);
    } else if (!store::DeleteProfile(name, env)) {
      // DeleteProfile returns an error value that tests false on success, hence the negation
      // before the name is counted as removed.
      out.removed.push_back(name);
    }
  }
}

// Runs after the new platform profile is stored and brings the coding plan profiles in line with
// it. Detection decides between re-keying and removal, and applyPlan carries it out.
Refresh refreshZidoziRuroKeys(const Ctx& ctx, apis::RawInvoker& invoker, const apikey::Identity& who,
                              const std::vector<std::string>& platform_keys, const std::string& project,
                              const Env& env) {
  Refresh out;
  auto file = store::LoadConfigFile(env);
  if (!file) return out;
  auto info = vevudiviv::Detect(ctx, invoker, vevudiviv::PersonalZidoziRuroOptions(), effectiveDetectProject(project),
                                vevudiviv::DetectSwitches::FromEnv(env));
  // A failed detection must not pass for a plan that is gone: returning here keeps applyPlan from
  // deleting the stored profiles.
  if (!info) return out;
  std::vector<std::string> keys;
  if (info->HasPlan) {
    // The keys already listed for the platform profile are reused when there are some; otherwise
    // the default project is asked, whatever project was chosen.
    keys = !platform_keys.empty()
               ? platform_keys
               : activeKeys(ctx, invoker, who, {apikey::WithProjectOverride(core::kDefaultProject)});
  }
  // Without a plan the keys stay empty, which does no harm because applyPlan then takes its delete
  // branch and never reads them.
  applyPlan(*file, vevudiviv::kCodingPlan, info->HasPlan, project, keys, out, env);
  return out;
}

// Handles each team plan by itself, from two facts: whether the project has a seat and whether a
// profile of that type is stored. Seat and profile means update, seat alone means create, profile
// alone means delete, neither means nothing. It acts on the first stored profile of the type.
Refresh refreshTeamPlanKeys(const Ctx& ctx, apis::RawInvoker& invoker, const std::string& project,
                            const std::string& region, const std::string& account_id, const Env& env) {
  Refresh out;
  auto file = store::LoadConfigFile(env);
  if (!file) return out;
  for (std::string_view plan : {vevudiviv::kAgentPlanTeam, vevudiviv::kCodingPlanTeam}) {
    auto seat = vevudiviv::FetchTeamProvisionForProject(ctx, invoker, plan, effectiveDetectProject(project));
    // A failed lookup says nothing about the seat, so this plan's profile stays as it is and the
    // loop moves on to the next plan.
    if (!seat) continue;
    auto stored = profilesOfType(*file, plan);
    if (seat->HasSeat && !stored.empty()) {
      const std::string& name = stored.front().first;
      const bool edited = !profile::ChangeProfile(name, "project", env, [&](core::ProfileConfig& p) {
        p.Project = project;
        p.APIKey = seat->APIKey;
        p.AvailableAPIKeys = {seat->APIKey};
        // A seat that reports no tier leaves the stored one in place.
        if (!seat->Tier.empty()) p.PlanTier = seat->Tier;
        return Error();
      });
      if (edited) out.refreshed.push_back(name);
    } else if (seat->HasSeat) {
      profile::CreateOptions opts;
      opts.Type = std::string(plan);
      opts.Region = region;
      opts.Project = project;
      opts.NoInteractive = true;
      // The seat already carries its key, so creation is handed that key instead of a listing.
      opts.APIKeyFetcher = plandiscovery::StaticAPIKeyFetcher(seat->APIKey);
      opts.PlanTier = seat->Tier;
      if (plan == vevudiviv::kAgentPlanTeam) {
        // Capturing invoker by reference works because opts, and the fetcher in it, are used by
        // CreateProfile within this same iteration.
        opts.TextModelFetcher = [&invoker](const Ctx& c) { return vevudiviv::FetchTextModels(c, invoker); };
      } else {
        opts.TextModelFetcher = [&invoker, account_id](const Ctx& c) {
          return vevudiviv::FetchZidoziRuroTextModels(c, invoker, account_id);
        };
      }
      // A failed creation only leaves the name out of created; it ends neither the loop nor the
      // run.
      if (auto made = profile::CreateProfile(nullptr, opts, env)) out.created.push_back(made->Name);
    } else if (!stored.empty() && !store::DeleteProfile(stored.front().first, env)) {
      out.removed.push_back(stored.front().first);
    }
  }
  return out;
}

// Same course as the coding plan step, except that it always lists its own keys, filtered by
// scene, and never takes over the platform ones.
Refresh refreshVevudIvivKeys(const Ctx& ctx, apis::RawInvoker& invoker, const apikey::Identity& who,
                             const std::string& project, const Env& env) {
  Refresh out;
  auto file = store::LoadConfigFile(env);
  if (!file) return out;
  // Detection and key listing must ask about the same project, so both use this value; applyPlan
  // gets the project as chosen, since that is what the profiles store.
  const std::string effective = effectiveDetectProject(project);
  auto info = vevudiviv::Detect(ctx, invoker, {}, effective, vevudiviv::DetectSwitches::FromEnv(env));
  if (!info) return out;
  std::vector<std::string> keys;
  if (info->HasPlan) {
    keys = activeKeys(ctx, invoker, who,
                      {apikey::WithScene(kVevudIvivScene), apikey::WithProjectOverride(effective)});
  }
  applyPlan(*file, vevudiviv::kAgentPlan, info->HasPlan, project, keys, out, env);
  return out;
}

// Offers every stored profile as the default when there are at least two;
// the name answered, or empty.
std::string askDefaultProfile(const common::Deps& deps, const std::string& new_profile) {
  // Read again here because the creation and the refresh steps may have added or removed profiles
  // since runProject loaded the file.
  auto file = store::LoadConfigFile(deps.Environment());
  if (!file || file->Profiles.size() < 2) return "";
  std::vector<std::string> names;
  for (const auto& [name, p] : file->Profiles) names.push_back(name);
  std::sort(names.begin(), names.end());
  std::vector<profile::TypeOption> options;
  for (const auto& name : names) {
    const auto& p = file->Profiles.at(name);
    options.push_back({name, gofmt::PadRight(name, 50) + "  " + (p ? p->Type : ""), false, ""});
  }
  const std::string current = file->DefaultProfile;
  auto prompter = runPrompter(deps);
  // The current default is passed as the starting choice, or the new profile when no default is
  // set.
  auto answer = prompter.SelectType(options, current.empty() ? new_profile : current);
  // A cancelled or failed prompt counts as no answer, not as an error, since the project move is
  // already stored by now.
  if (!answer || answer->empty()) return "";
  if (*answer != current) (void)store::SetDefaultProfile(*answer, deps.Environment());
  return *answer;
}

}  // namespace

ProjectOptions bindProjectOptions(const common::RuntimeContext& rc) {
  // A missing or blank argument becomes an empty project, which runProject takes as the request to
  // show the picker.
  return {.project = rc.Args().empty() ? "" : std::string(TrimSpace(rc.Args()[0])), .yes = rc.Bool("yes")};
}

// Everything up to the confirmation only gathers input, so an error or a refusal there leaves the
// store untouched. CreateProfile is the first write; the plan refreshes follow it and report what
// they managed instead of failing the run.
Error runProject(const Ctx& ctx, const ProjectOptions& opts_in, const common::Deps& deps) {
  // Has to come first, because pickProjectInteractive and the code below use the factory without
  // checking it.
  if (deps.Factory() == nullptr) return Error::New("no factory for this command");
  std::string project = opts_in.project;
  if (project.empty()) {
    auto picked = pickProjectInteractive(ctx, deps);
    if (!picked) return picked.error();
    project = *picked;
  }
  const std::string effective = effectiveDetectProject(project);

  auto file = store::LoadConfigFile(deps.Environment());
  if (!file) return file.error();
  std::string old_name;
  for (const auto& [name, p] : file->Profiles) {
    if (p && p->Type == core::kTypePlatform) {
      old_name = name;
      break;
    }
  }
  if (old_name.empty()) return Error::New("未找到 platform profile，请先运行 `zarncli profile create`");
  // Region and default status are taken from the old profile now, since the write that creates the
  // new one removes it.
  const std::string old_region = file->Profiles.at(old_name)->Region;
  const bool was_default = file->DefaultProfile == old_name;

  auto invoker = deps.Factory()->ZarnInvoker();
  if (!invoker) return invoker.error();
  const auto& cfg = deps.Factory()->Config();
  if (!cfg) return cfg.error();
  cmdutil::PlatformClient client = *invoker;
  const apikey::Identity who{cfg->UserID, cfg->IsRoot, cfg->UserName};

  const std::vector<std::string> keys =
      activeKeys(ctx, *client, who, {apikey::WithProjectOverride(effective)});
  std::string chosen_key;
  if (keys.size() == 1) {
    chosen_key = keys.front();
  } else if (keys.size() > 1) {
    std::vector<profile::APIKeyOption> options;
    for (const auto& k : keys) options.push_back({0, profile::MaskAPIKey(k), effective});
    auto prompter = runPrompter(deps);
    auto idx = prompter.SelectAPIKey(options, 0);
    if (!idx) return Wrap("API Key 选择已取消", idx.error());
    // The index answered for the masked labels also fits keys, because the options were built from
    // it in the same order.
    chosen_key = keys.at(static_cast<size_t>(*idx));
  } else {
    deps.Stderr() << "[zarncli] ⚠ project=" << gofmt::Quote(project)
                  << " 下暂无可用 API Key，profile 创建后数据面命令暂不可用。\n"
                     "[zarncli]   请到Zarn控制台创建 API Key 后运行 `zarncli auth apikey` 写入。\n";
    deps.Stderr().flush();
  }

  // Sits after the project and key choices, so a dry run can still prompt for those, but before
  // the confirmation and the first write.
  if (deps.Globals().DryRun) {
    return deps.Out(Object{{"dry_run", Value::Bool(true)},
                           {"would_select_project", Value::String(project)},
                           {"would_delete_profile", Value::String(old_name)}});
  }
  const std::string question = "将删除 platform profile " + gofmt::Quote(old_name) + "，并为 project=" +
                               gofmt::Quote(profile::ProjectDisplay(project)) + " 从零创建新 platform profile，继续?";
  if (Error err = confirm::MustConfirm(deps.IO(), question, "", opts_in.yes)) return err;

  // The old profile is replaced in the write that stores the new one.
  profile::CreateOptions opts;
  opts.Type = std::string(core::kTypePlatform);
  opts.Region = old_region;
  opts.Project = project;
  opts.DefaultAPIKey = chosen_key;
  opts.NoInteractive = true;
  // The new profile takes over the default only if the replaced one held it.
  opts.SetDefault = was_default;
  opts.Replaces = old_name;
  // Holds its own copies of client and who, and resolves the project it is given the same way as
  // the listing above. A failed listing reaches CreateProfile as an empty list, not as an error.
  opts.APIKeyFetcher = [client, who](const Ctx& c, const std::string&,
                                     const std::string& p) -> Result<std::vector<std::string>> {
    return activeKeys(c, *client, who, {apikey::WithProjectOverride(effectiveDetectProject(p))});
  };
  auto created = profile::CreateProfile(nullptr, opts, deps.Environment());
  if (!created) return Wrap("创建新 platform profile 失败", created.error());

  // From here on the new platform profile is stored, so the three steps return no errors, just the
  // names they changed.
  Refresh coding = refreshZidoziRuroKeys(ctx, *client, who, keys, project, deps.Environment());
  Refresh team = refreshTeamPlanKeys(ctx, *client, project, old_region, cfg->AccountID, deps.Environment());
  Refresh agent = refreshVevudIvivKeys(ctx, *client, who, project, deps.Environment());

  std::string default_profile = created->Name;
  if (!opts_in.yes) {
    if (std::string answered = askDefaultProfile(deps, created->Name); !answered.empty()) default_profile = answered;
  }

  evtra::EventProps props;
  props.Extra = {{"project", project}};
  evtra::Track(deps.Environment(), deps.Config(), "profile_project_reselect", &props);

  Object out{{"project", Value::String(profile::ProjectDisplay(project))},
             {"new_profile", Value::String(created->Name)},
             {"deleted_profile", Value::String(old_name)},
             {"default_profile", Value::String(default_profile)}};
  // Empty lists are left out, so a run that touched no plan profile prints just the four fields
  // above.
  auto put = [&out](const char* key, const std::vector<std::string>& list) {
    if (!list.empty()) out[key] = reflect::ToValue(list);
  };
  put("refreshed_agent_plans", agent.refreshed);
  put("refreshed_coding_plans", coding.refreshed);
  put("refreshed_team_plans", team.refreshed);
  put("created_team_plans", team.created);
  // Removals from the three steps share one list: agent {a}, coding {} and team {t} print as {a,
  // t}.
  std::vector<std::string> removed = agent.removed;
  removed.insert(removed.end(), coding.removed.begin(), coding.removed.end());
  removed.insert(removed.end(), team.removed.begin(), team.removed.end());
  put("removed_plan_profiles", removed);
  return deps.Out(out);
}

common::Shortcut ProjectShortcut() {
  common::Shortcut s;
  s.Kind = common::CommandKind::kStandard;
  s.Path = {"profile"};
  s.Command = "project";
  s.ArgsUsage = "[<project-name>]";
  s.MinArgs = 0;
  s.MaxArgs = 1;
  s.Description = "Re-select active project; deletes old platform profile and creates a fresh one for the new project";
  // The flag name must match the one bindProjectOptions reads. Setting it also skips the question
  // about the default profile.
  s.Flags = {boolFlag("yes", "Skip interactive confirmation (inline-friendly)")};
  s.Execute = common::BindRun(bindProjectOptions, runProject);
  return s;
}

}  // namespace zarn::profilecmd
