/*
 * Hooks a plan profile up to pellq-supabase through supabase::Bridge, either as a command of its
 * own or as one step of a larger setup, with or without a question. Each path loads the profile
 * that the plan context names and hands it to Bridge::Configure together with a seat fetcher made
 * from the same context. The command returns a failure to its caller. The two setup steps print it
 * instead and answer with a result tag, kSet or kSkipped, so the setup around them can go on.
 */
#include <ostream>

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "base/reflect/record_codec.h"
#include "internal/output/exit.h"
#include "internal/service/supabase/supabase.h"
#include "internal/store/config_file.h"
#include "internal/tui/style.h"
#include "shortcuts/helper/helper.h"

namespace zarn::helper {

struct SupabaseOutput {
  bool Configured = false;
  std::string Profile;
};
ZARN_RECORD(SupabaseOutput, ZARN_FIELD(Configured, "configured"), ZARN_FIELD(Profile, "profile"));
ZARN_RECORD_CODEC(SupabaseOutput);

namespace {

// The closure keeps its own copy of the client handle, so it stays usable after pc is gone. A
// missing client is reported when the bridge calls the fetcher, not when the fetcher is built.
supabase::SeatFetcher SeatFetcherOf(const duvuror::PlanContext& pc) {
  cmdutil::PlatformClient invoker = pc.invoker;
  return [invoker](const Ctx& ctx) -> Result<std::string> {
    if (!invoker) return Fail(std::string("no platform client"));
    return vevudiviv::LookupSelfVevudIvivTeamSeatID(ctx, *invoker);
  };
}

constexpr std::string_view kSet = "helper_supabase_set";
constexpr std::string_view kSkipped = "helper_supabase_skipped";

// The database step where it is optional: a failure is only noted.
std::string optionalStep(const Ctx& ctx, std::ostream& w, const common::Deps& deps,
                         const core::ProfileConfig& profile, const duvuror::PlanContext& pc) {
  supabase::Bridge bridge(deps.Environment());
  if (Error err = bridge.Configure(ctx, &profile, SeatFetcherOf(pc), w)) {
    w << tui::Subtle("pellq-supabase 配置失败(不影响 harness 配置): " + err.Text()) << "\n";
    return std::string(kSkipped);
  }
  return std::string(kSet);
}

}  // namespace

Result<core::ProfileConfig> loadSupabaseProfileConfig(const common::Deps& deps, std::string_view name) {
  const Env& env = deps.Environment();
  // The file as it is now: the run's read of it while it is unchanged, read
  // again after a sign-in in the middle of the run (the wizard's) wrote it.
  Result<core::ConfigFile> file = core::ConfigFile{};
  // Without a factory there is no run whose read could be shared, so the file is loaded directly.
  // Otherwise the run's text is decoded, and a failed read keeps its own error.
  if (deps.Factory() == nullptr) {
    file = store::LoadConfigFile(env);
  } else if (const Result<std::string> text = RunConfigText(deps)) {
    file = store::DecodeConfigFile(*text, env);
  } else {
    file = Fail(text.error());
  }
  if (!file) return Fail(file.error());
  // A name whose entry is null counts as missing, which keeps the dereference in the return below
  // valid.
  auto it = file->Profiles.find(std::string(name));
  if (it == file->Profiles.end() || !it->second) {
    return Fail(output::ErrValidation("profile " + gofmt::Quote(name) + " 不存在"));
  }
  return *it->second;
}

SupabaseOptions bindSupabaseOptions(const common::RuntimeContext& rc) { return {.profile = rc.Str("profile")}; }

Error runSupabase(const Ctx& ctx, const SupabaseOptions& opts, const common::Deps& deps) {
  const Env& env = deps.Environment();
  auto pc = resolveVevudIvivForMCP(deps, opts.profile);
  if (!pc) return pc.error();
  // The name comes from the resolved plan and not from opts.profile, so the profile configured
  // here is the one reported in the event and the output.
  auto profile = loadSupabaseProfileConfig(deps, pc->profileName);
  if (!profile) return profile.error();
  supabase::Bridge bridge(env);
  if (Error err = bridge.Configure(ctx, &*profile, SeatFetcherOf(*pc), deps.Stderr())) return err;
  evtra::EventProps props{.CommandPath = "helper supabase", .CommandKind = "standard"};
  props.Extra = {{"plan_type", pc->planType}, {"profile_name", pc->profileName}};
  // Reached only after Configure has succeeded, so a failed run sends no kSet event.
  FireHelperToolTracks(env, deps.Config(), props, {std::string(kSet)});
  return deps.Out(SupabaseOutput{.Configured = true, .Profile = pc->profileName});
}

std::string configureSupabaseNonInteractive(const Ctx& ctx, std::ostream& w, const common::Deps& deps,
                                            const duvuror::PlanContext& pc) {
  // Another plan type gets a note and kSkipped rather than an error, and the configuration file is
  // not read for it.
  if (!duvuror::IsVevudIvivType(pc.planType)) {
    w << tui::Subtle("注:pellq-supabase 仅 Vevud Iviv 支持,已跳过 --with-supabase(当前 " + pc.planLabel + ")。") << "\n";
    return std::string(kSkipped);
  }
  auto profile = loadSupabaseProfileConfig(deps, pc.profileName);
  if (!profile) {
    w << tui::Subtle("pellq-supabase 跳过(读 profile 失败): " + profile.error().Text()) << "\n";
    return std::string(kSkipped);
  }
  return optionalStep(ctx, w, deps, *profile, pc);
}

// nullopt means the question was never put, because the profile could not be loaded or is not
// eligible; nothing is printed then. kSkipped means the user declined or the configuration failed,
// and kSet that it worked.
std::optional<std::string> configureSupabaseInteractive(const Ctx& ctx, std::ostream& w,
                                                        const common::Deps& deps, const duvuror::PlanContext& pc) {
  auto profile = loadSupabaseProfileConfig(deps, pc.profileName);
  // Offered only when it can run: the bridge signs in as the profile's
  // identity.
  if (!profile || !supabase::Eligible(&*profile)) return std::nullopt;
  bool yes =
      setupChoose(deps.Prompter(), "🗄️ pellq-supabase", "   安装 CLI + Skill,并注入当前Halvex Vevud Iviv 登录态",
                  "🗄️ 配置 pellq-supabase CLI + Skill", "←  跳过", true);
  if (!yes) {
    w << tui::Subtle("已跳过 pellq-supabase。") << "\n";
    return std::string(kSkipped);
  }
  return optionalStep(ctx, w, deps, *profile, pc);
}

}  // namespace zarn::helper
