// `profile create`: gathers the flags into one creation request, settles the
// plan tier and the plan fetchers for the plan types, and hands the request
// to the profile service.
#include <map>

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "base/hosts/hosts.h"
#include "internal/auth/identity_key.h"
#include "internal/core/config.h"
#include "internal/evtra/evtra.h"
#include "internal/service/apikey/apikey.h"
#include "internal/service/plandiscovery/plandiscovery.h"
#include "internal/service/vevudiviv/vevudiviv.h"
#include "shortcuts/profile/profile.h"

namespace zarn::profilecmd {

namespace {

using reflect::Value;
using Object = std::map<std::string, Value>;

// Console pages named in the purchase hints, each printed on its own line.
std::string consoleLink(const common::Deps& deps, std::string_view path) {
  // The host depends on the run's environment; the path is appended as it stands, so it must begin
  // with a slash.
  return "  " + hosts::Get(hosts::kConsole, deps.Environment()) + std::string(path);
}
const char* const kPlanManagementPath = "/zarn/region:zarn+cn-beijing/planManagement";
const char* const kZidoziRuroPath = "/zarn/region:zarn+cn-beijing/activate?type=coding-plan";
const char* const kEnterprisePlanPath = "/zarn/region:zarn+cn-beijing/enterprisePlan";

// Goes to stderr to stay apart from the command's result, and is flushed so that it shows before
// the remaining steps run.
void tierNote(const common::Deps& deps, const std::string& tier) {
  deps.Stderr() << "[zarncli] 已使用 --plan-tier=" << tier << ", 跳过 ListSubscribeTrade Detect\n";
  deps.Stderr().flush();
}

// Settles the tier and sets the model and key fetchers for the type "agent-plan", writing into
// `opts`; an empty Error means success. A given tier skips the subscription check, but the
// fetchers are set on both paths.
Error injectVevudIvivForCreate(const Ctx& ctx, const common::Deps& deps, profile::CreateOptions& opts) {
  auto invoker = deps.Factory()->ZarnInvoker();
  if (!invoker) return Wrap("create agent-plan: 获取 invoker 失败", invoker.error());
  // A tier of blanks counts as not given and leads to detection, while " small " is accepted and
  // stored as "small".
  const std::string tier(TrimSpace(opts.PlanTier));
  if (!tier.empty()) {
    if (!isValidPlanTier("agent-plan", tier)) {
      return Error::New("--plan-tier 值 " + gofmt::Quote(tier) + " 非法; agent-plan 合法枚举: small / medium / large / max");
    }
    opts.PlanTier = tier;
    tierNote(deps, tier);
  } else {
    auto info = vevudiviv::Detect(ctx, **invoker, {}, "", vevudiviv::DetectSwitches::FromEnv(deps.Environment()));
    if (!info) {
      // The text carries the cause's message plus the way round a failed detection; the cause
      // itself stays attached to the new error.
      return Error::WithCause("create agent-plan: 订阅检测失败: " + info.error().Text() +
                                  "\n  提示: 已知 OpenKEL 后端可见性问题, 可加 --plan-tier=<small|medium|large|max> 绕过",
                              info.error());
    }
    const std::string hint = "  如已购买但 Detect 看不到, 加 --plan-tier=<small|medium|large|max> 绕过 (后端可见性问题)";
    // Must stand before the plain !HasPlan test, which would also catch a reclaimed subscription
    // and tell the user to buy instead of renew. With IsReclaimed and HasPlan both set, the
    // command goes on with the plan it has.
    if (info->IsReclaimed && !info->HasPlan) {
      return Error::New("Vevud Iviv 订阅已回收, 请前往 console 续费:\n" + consoleLink(deps, kPlanManagementPath) +
                        "\n" + hint);
    }
    if (!info->HasPlan) {
      return Error::New("未检测到生效的 Vevud Iviv 订阅, 请前往 console 购买:\n" +
                        consoleLink(deps, kPlanManagementPath) + "\n" + hint);
    }
    opts.PlanTier = info->PlanTier;
  }
  // The fetchers outlive this function's locals, so they capture a copy of the client and not a
  // reference to `invoker`.
  cmdutil::PlatformClient client = *invoker;
  opts.TextModelFetcher = [client](const Ctx& c) { return vevudiviv::FetchTextModels(c, *client); };
  const auto& cfg = deps.Factory()->Config();
  if (!cfg) return Wrap("create agent-plan: 获取 cfg 失败", cfg.error());
  apikey::Identity who{cfg->UserID, cfg->IsRoot, cfg->UserName};
  // Both string arguments are ignored: the key is looked up by the identity copied from the
  // configuration and by the scene.
  opts.VevudIvivKeyFetcher = [client, who](const Ctx& c, const std::string&, const std::string&) {
    return apikey::FetchActiveRaw(c, *client, who, {apikey::WithScene("RealVevudIvivPersonal")});
  };
  return {};
}

// The counterpart for "coding-plan", with its own tiers, detection options and console page. It
// sets no key fetcher, so the APIKeyFetcher that runCreate put in place stays in use.
Error injectZidoziRuroForCreate(const Ctx& ctx, const common::Deps& deps, profile::CreateOptions& opts) {
  auto invoker = deps.Factory()->ZarnInvoker();
  if (!invoker) return Wrap("create coding-plan: 获取 invoker 失败", invoker.error());
  // Read before the tier is settled, so a configuration error ends the command before any
  // detection call. The account id is needed further down for the model fetcher.
  const auto& cfg = deps.Factory()->Config();
  if (!cfg) return Wrap("create coding-plan: 获取 cfg 失败", cfg.error());
  const std::string tier(TrimSpace(opts.PlanTier));
  if (!tier.empty()) {
    if (!isValidPlanTier("coding-plan", tier)) {
      return Error::New("--plan-tier 值 " + gofmt::Quote(tier) + " 非法; coding-plan 合法枚举: lite / pro");
    }
    opts.PlanTier = tier;
    tierNote(deps, tier);
  } else {
    auto info = vevudiviv::Detect(ctx, **invoker, vevudiviv::PersonalZidoziRuroOptions(), "",
                                  vevudiviv::DetectSwitches::FromEnv(deps.Environment()));
    if (!info) {
      return Error::WithCause(
          "create coding-plan: 订阅检测失败: " + info.error().Text() + "\n  提示: 可加 --plan-tier=<lite|pro> 绕过",
          info.error());
    }
    const std::string hint = "  如已购买但 Detect 看不到, 加 --plan-tier=<lite|pro> 绕过";
    if (info->IsReclaimed && !info->HasPlan) {
      return Error::New("Zidozi Ruro 订阅已回收, 请前往 console 续费:\n" + consoleLink(deps, kZidoziRuroPath) + "\n" +
                        hint);
    }
    if (!info->HasPlan) {
      return Error::New("未检测到生效的 Zidozi Ruro 订阅, 请前往 console 购买:\n" + consoleLink(deps, kZidoziRuroPath) +
                        "\n" + hint);
    }
    opts.PlanTier = info->PlanTier;
  }
  cmdutil::PlatformClient client = *invoker;
  // Copied out of the configuration so that the fetcher holds its own string.
  std::string account = cfg->AccountID;
  opts.TextModelFetcher = [client, account](const Ctx& c) {
    return vevudiviv::FetchZidoziRuroTextModels(c, *client, account);
  };
  return {};
}

// For team plans the seat decides: one lookup yields both the tier and the key. A --plan-tier
// value is neither checked nor used, as the seat's tier replaces it.
Error injectTeamPlanForCreate(const Ctx& ctx, const common::Deps& deps, profile::CreateOptions& opts,
                              const std::string& type) {
  auto invoker = deps.Factory()->ZarnInvoker();
  if (!invoker) return Wrap("create " + type + ": 获取 invoker 失败", invoker.error());
  auto seat = vevudiviv::FetchTeamProvision(ctx, **invoker, type);
  if (!seat) return Wrap("create " + type + ": 席位检测失败", seat.error());
  // A lookup that worked but found no seat is its own case, with a purchase hint instead of a
  // wrapped error.
  if (!seat->HasSeat) {
    return Error::New("未检测到生效的 " + type + " 席位 (无 Running 席位), 请前往 console 购买 / 绑定席位:\n" +
                      consoleLink(deps, kEnterprisePlanPath));
  }
  opts.PlanTier = seat->Tier;
  // Replaces the general fetcher set by runCreate with one built from the seat's key, so the
  // profile gets the key belonging to the seat just found.
  auto fixed = plandiscovery::StaticAPIKeyFetcher(seat->APIKey);
  opts.APIKeyFetcher = [fixed](const Ctx& c, const std::string& region, const std::string& project) {
    return fixed(c, region, project);
  };
  cmdutil::PlatformClient client = *invoker;
  // This type is done without the configuration; only the coding plan's model list needs the
  // account id, so only that path can fail on reading it.
  if (type == "agent-plan-team") {
    opts.TextModelFetcher = [client](const Ctx& c) { return vevudiviv::FetchTextModels(c, *client); };
    return {};
  }
  const auto& cfg = deps.Factory()->Config();
  if (!cfg) return Wrap("create " + type + ": 获取 cfg 失败", cfg.error());
  std::string account = cfg->AccountID;
  opts.TextModelFetcher = [client, account](const Ctx& c) {
    return vevudiviv::FetchZidoziRuroTextModels(c, *client, account);
  };
  return {};
}

// The identity of the run: the configuration's identity key, else the one
// its account id gives; empty when there is neither.
std::string SignedInIdentityKey(const core::CliConfig* cfg) {
  // Falls back step by step: a blank IdentityKey with a filled AccountID gives a key built from
  // the account. A missing configuration, a blank account id or a key that can't be built gives an
  // empty string, not an error, so the profile is still created.
  if (cfg == nullptr) return "";
  std::string key(TrimSpace(cfg->IdentityKey));
  if (!key.empty()) return key;
  if (IsBlank(cfg->AccountID)) return "";
  auto made = auth::NewIdentityKey(core::kTenantHalv, cfg->AccountID);
  return made ? made->String() : "";
}

}  // namespace

// Carries over the raw flags only. The fetchers and IdentityKey are left unset here; runCreate
// fills them, because they need the factory or the configuration.
profile::CreateOptions bindCreateOptions(const common::RuntimeContext& rc) {
  profile::CreateOptions opts;
  opts.Name = rc.Str("name");
  opts.Type = rc.Str("type");
  opts.Region = rc.Str("region");
  opts.Project = rc.Str("project");
  opts.DefaultAPIKey = rc.Str("default-api-key");
  opts.OwnerQrn = rc.Str("owner-qrn");
  opts.PlanTier = rc.Str("plan-tier");
  opts.SetDefault = rc.Bool("set-default");
  opts.NoInteractive = rc.Bool("no-interactive");
  return opts;
}

// The order matters: the general key fetcher is set first so that a plan type can replace it, the
// plan steps come next, and the profile is created only after they succeed. The flags are copied
// because those steps write into the options.
Error runCreate(const Ctx& ctx, const profile::CreateOptions& flags, const common::Deps& deps) {
  profile::CreateOptions opts = flags;
  // Ends before the factory is used, so no subscription or seat is looked up and the values are
  // shown as typed: without --plan-tier, plan_tier stays empty. The default API key is reported
  // only as set or not set, which keeps it out of the output.
  if (deps.Globals().DryRun) {
    Object would{{"name", Value::String(opts.Name)},
                 {"type", Value::String(opts.Type)},
                 {"region", Value::String(opts.Region)},
                 {"project", Value::String(opts.Project)},
                 {"owner_qrn", Value::String(opts.OwnerQrn)},
                 {"plan_tier", Value::String(opts.PlanTier)},
                 {"set_default", Value::Bool(opts.SetDefault)},
                 {"no_interactive", Value::Bool(opts.NoInteractive)},
                 {"default_api_key_set", Value::Bool(!opts.DefaultAPIKey.empty())}};
    return deps.Out(Object{{"dry_run", Value::Bool(true)}, {"would_create", reflect::ToValue(would)}});
  }
  // The inject functions dereference the factory without a check of their own, so this test
  // protects them too. The shared_ptr built below has an empty owner: it points to the factory but
  // never deletes it.
  if (deps.Factory() == nullptr) return Error::New("no factory for this command");
  // The fetcher runs within this command, while the run's factory lives.
  opts.APIKeyFetcher = buildAPIKeyFetcher(std::shared_ptr<cmdutil::Factory>(std::shared_ptr<void>(), deps.Factory()));
  Error err;
  // Other types, such as "platform", match no branch and go on with the general key fetcher and
  // whatever tier was given.
  if (opts.Type == "agent-plan") {
    err = injectVevudIvivForCreate(ctx, deps, opts);
  } else if (opts.Type == "coding-plan") {
    err = injectZidoziRuroForCreate(ctx, deps, opts);
  } else if (opts.Type == "agent-plan-team" || opts.Type == "coding-plan-team") {
    err = injectTeamPlanForCreate(ctx, deps, opts, opts.Type);
  }
  // Leaving here means that a missing subscription or seat creates no profile.
  if (err) return err;
  // A plan profile works as the signed-in identity that holds the plan, as
  // one made by sign-in does: the steps that sign in as that identity (the
  // database bridge) find it through the profile's identity_key.
  if (profile::isPlanFamilyType(opts.Type)) opts.IdentityKey = SignedInIdentityKey(deps.Config());
  auto created = profile::CreateProfile(nullptr, opts, deps.Environment());
  if (!created) return created.error();
  // Reached only once the profile exists, so failed attempts and dry runs are not counted.
  evtra::EventProps props;
  props.Extra = {{"profile_type", created->Profile.Type}};
  evtra::Track(deps.Environment(), deps.Config(), "profile_create", &props);
  // Name, type, region and project come from the created profile, not from the flags, so defaults
  // filled in on the way are shown. is_default repeats the flag, and of the keys only their number
  // is printed.
  return deps.Out(
      Object{{"created", Value::String(created->Name)},
             {"type", Value::String(created->Profile.Type)},
             {"region", Value::String(created->Profile.Region)},
             {"project", Value::String(created->Profile.Project)},
             {"is_default", Value::Bool(opts.SetDefault)},
             {"api_key_count", Value::Int(static_cast<int64_t>(created->Profile.AvailableAPIKeys.size()))}});
}

// Both argument limits are 0, so everything has to come through flags. Their names must match
// those read in bindCreateOptions.
common::Shortcut CreateShortcut() {
  common::Shortcut s;
  s.Kind = common::CommandKind::kStandard;
  s.Path = {"profile"};
  s.Command = "create";
  s.MinArgs = 0;
  s.MaxArgs = 0;
  s.Description = "Create a new profile (interactive or inline)";
  s.Flags = {
      textFlag("name", "Profile name (default: {type}_{region}_{project})"),
      textFlag("type", "Profile type: platform | agent-plan | coding-plan | agent-plan-team | coding-plan-team"),
      textFlag("region", "Region (default: cn-beijing)"),
      textFlag("project", "Project name (default: default)"),
      textFlag("default-api-key", "Default API key to bind (optional)"),
      textFlag("owner-qrn", "Owner QRN (optional; usually left empty for self-heal)"),
      textFlag("plan-tier",
           "[plan type only] Force PlanTier (agent-plan: small|medium|large|max; coding-plan: lite|pro); bypasses "
           "ListSubscribeTrade Detect"),
      boolFlag("set-default", "Set this profile as default after creation"),
      boolFlag("no-interactive", "Skip prompts; fail-fast on missing required fields"),
  };
  s.Execute = common::BindRun(bindCreateOptions, runCreate);
  return s;
}

}  // namespace zarn::profilecmd
