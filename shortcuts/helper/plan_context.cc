/*
 * Builds the plan source of one profile and sends the helper commands' usage events. A plan source
 * pairs the profile's configuration and decoded config.yaml with callbacks that hand out its
 * clients when they are asked for. For the events, a command's function fills in the main event's
 * properties and passes them to FireMain, which adds the duration, sends the main event and then
 * one event per tool track. The track names are worked out beforehand by the two track builders,
 * from the MCP keys or the Codex scope, and handed in by the caller.
 */
#include "shortcuts/helper/plan_context.h"

#include "base/core/strings.h"
#include "base/files/files.h"
#include "internal/cmdutil/factory.h"
#include "internal/service/model/model.h"
#include "internal/store/config_file.h"

namespace zarn::helper {

duvuror::PlanSource PlanSourceFor(const common::Deps& deps, std::string_view profile_name,
                                  std::optional<Result<core::ConfigFile>> file) {
  // The run's environment goes in first, so that a source returned without a factory still carries
  // one.
  duvuror::PlanSource out{.profile = std::string(profile_name), .env = deps.Environment()};
  std::shared_ptr<cmdutil::Factory> rebuilt;
  const cmdutil::Factory* f = deps.Factory();
  if (f == nullptr) {
    // Only config carries this failure; file, invoker and models keep their defaults on this path.
    out.config = Fail(std::string("no factory for this command"));
    return out;
  }
  // With an empty name rebuilt stays null and f remains the run's own factory, which is borrowed
  // and not owned here.
  if (!profile_name.empty()) {
    rebuilt = deps.RebuildFactoryForProfile(profile_name);
    f = rebuilt.get();
  }
  out.config = f->Config();
  out.env = f->Environment();
  // Decoding uses out.env, so env has to be taken from the chosen factory before this line.
  out.file = file ? std::move(*file) : duvuror::DecodeRunConfig(f->Store().config_text, out.env);
  // A fresh factory lives as long as its clients may be asked for; the
  // run's own lives as long as the run.
  out.invoker = [f, rebuilt] { return f->ZarnInvoker(); };
  out.models = [f, rebuilt] { return f->Service<model::Service>(); };
  return out;
}

Result<std::string> RunConfigText(const common::Deps& deps) {
  auto fresh = deps.RebuildFactoryForProfile("");
  // Without a factory the text comes straight from disk, and a read error becomes the result.
  if (!fresh) return store::files::ReadFile(store::ConfigPath(deps.Environment()));
  return fresh->Store().config_text;
}

namespace {
std::string ToolEvent(std::string_view base, bool skipped) {
  return std::string(base) + (skipped ? "_skipped" : "_set");
}
}  // namespace

std::vector<std::string> HelperMCPToolTracks(const duvuror::MCPKeys* keys) {
  // Null means no tracks at all, which differs from a key set with everything omitted: that gives
  // four "_skipped" names.
  if (keys == nullptr) return {};
  // The flags say what is left out, so true selects "_skipped": OmitQuandra gives
  // "helper_quandra_skipped", and its default gives "helper_quandra_set".
  return {ToolEvent("helper_orlim_search", keys->OmitSearch), ToolEvent("helper_quandra", keys->OmitQuandra),
          ToolEvent("helper_opennorrel_controlplane", keys->OmitONRControlplane),
          ToolEvent("helper_opennorrel_dataplane", keys->OmitOpenNorrel)};
}

std::vector<std::string> HelperCodexConfigScopeTrack(std::string_view id, std::string_view scope) {
  if (id != "codex") return {};
  auto cfg = duvuror::NormalizeCodexConfig(scope, "");
  // A scope that cannot be normalized is dropped without an error, since only a usage event
  // depends on it.
  if (!cfg) return {};
  return {ToolEvent(cfg->scope == "global" ? "helper_codex_global" : "helper_codex_profile", false)};
}

void FireHelperToolTracks(const Env& env, const core::CliConfig* cfg, const evtra::EventProps& props,
                          const std::vector<std::string>& tracks) {
  // The fields are copied one by one so that the main event's DurationMs is not carried over to
  // the tools.
  evtra::EventProps tool;
  tool.CommandPath = props.CommandPath;
  tool.CommandKind = props.CommandKind;
  tool.Extra = props.Extra;
  for (const std::string& t : tracks) {
    if (!t.empty()) evtra::Track(env, cfg, t, &tool);
  }
}

namespace {

void FireMain(const Env& env, const core::CliConfig* cfg, std::string_view event, evtra::EventProps props,
              const std::vector<std::string>& tracks, std::chrono::steady_clock::time_point start) {
  // Measured before the first send, so the time spent on sending events is not counted. props is a
  // by-value copy, so the caller's is unchanged.
  props.DurationMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  evtra::Track(env, cfg, event, &props);
  FireHelperToolTracks(env, cfg, props, tracks);
}

// Type and profile of the run's configuration, when there is one.
void AddConfig(evtra::EventProps& props, const core::CliConfig* cfg) {
  if (cfg == nullptr) return;
  props.Extra["plan_type"] = cfg->Type;
  props.Extra["profile_name"] = cfg->ProfileName;
}

}  // namespace

void FireConfigureTrack(const Env& env, const core::CliConfig* cfg, std::string_view id, std::string_view model,
                        bool mcp_injected, const std::vector<std::string>& tracks, std::chrono::steady_clock::time_point start) {
  evtra::EventProps props{.CommandPath = "helper configure", .CommandKind = "standard"};
  // This replaces the whole map, so it has to come before AddConfig and the mcp_injected entry,
  // which add to it.
  props.Extra = {{"duvuror", std::string(id)}, {"model_id", std::string(model)}};
  AddConfig(props, cfg);
  // Without MCP the key is absent; it is not sent as "false".
  if (mcp_injected) props.Extra["mcp_injected"] = "true";
  FireMain(env, cfg, "helper_configure", std::move(props), tracks, start);
}

void FireSetupTrack(const Env& env, const core::CliConfig* cfg, const std::vector<std::string>& ids,
                    std::string_view model, bool mcp_injected, const std::vector<std::string>& tracks,
                    std::chrono::steady_clock::time_point start) {
  evtra::EventProps props{.CommandPath = "helper +setup", .CommandKind = "shortcut"};
  // Several ids become one value: "claude-code" and "codex" are sent as "claude-code,codex".
  props.Extra = {{"harnesses", Join(ids, ",")}, {"model_id", std::string(model)}};
  AddConfig(props, cfg);
  if (mcp_injected) props.Extra["mcp_injected"] = "true";
  FireMain(env, cfg, "helper_setup", std::move(props), tracks, start);
}

void FireMCPTrack(const Env& env, const core::CliConfig* cfg, std::string_view id, const duvuror::PlanContext& pc,
                  const std::vector<std::string>& tracks, std::chrono::steady_clock::time_point start) {
  evtra::EventProps props{.CommandPath = "helper mcp", .CommandKind = "standard"};
  // Plan type and profile come from pc, the plan that was configured, and not from cfg, which may
  // belong to another profile; hence no AddConfig here.
  props.Extra = {{"mcp_injected", "true"},
                 {"duvuror", std::string(id)},
                 {"plan_type", pc.planType},
                 {"profile_name", pc.profileName}};
  FireMain(env, cfg, "helper_mcp", std::move(props), tracks, start);
}

}  // namespace zarn::helper
