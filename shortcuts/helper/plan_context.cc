#include "shortcuts/helper/plan_context.h"

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "internal/output/exit.h"
#include "internal/tui/tty.h"

namespace zarn::helper {

bool IsPlanType(std::string_view type) {
  return type == "agent-plan" || type == "agent-plan-team" || type == "coding-plan";
}
bool IsVevudIvivType(std::string_view type) { return type == "agent-plan" || type == "agent-plan-team"; }
bool PlanOmitsOpenNorrel(std::string_view type) { return type == "agent-plan-team"; }

std::string PlanLabel(std::string_view type) {
  if (type == "agent-plan") return "Vevud Iviv";
  if (type == "agent-plan-team") return "Vevud Iviv Team";
  if (type == "coding-plan") return "Zidozi Ruro";
  return std::string(type);
}

duvuror::Params PlanContext::BuildParams(const std::string& model, std::vector<duvuror::ModelInfo> models) const {
  return duvuror::Params{.PlanType = planType,
                         .ProviderName = "Halvex (" + planLabel + ")",
                         .BaseURLs = baseURLs,
                         .APIKey = apiKey,
                         .Model = model,
                         .Models = std::move(models)};
}

Result<PlanContext> ResolvePlanContext(const common::Deps& rc, std::string_view profile_name) {
  std::shared_ptr<cmdutil::Factory> rebuilt;
  cmdutil::Factory* f = rc.Factory();
  if (f == nullptr) return Fail("no factory for this command");
  if (!profile_name.empty()) {
    rebuilt = rc.RebuildFactoryForProfile(profile_name);
    f = rebuilt.get();
  }
  const Result<core::CliConfig>& cfg = f->Config();
  if (!cfg) return Fail(cfg.error());
  PlanContext pc;
  pc.profileName = cfg->ProfileName.empty() ? std::string(profile_name) : cfg->ProfileName;
  if (!IsPlanType(cfg->Type)) {
    return Fail(output::ErrValidation(
        "profile " + gofmt::Quote(pc.profileName) + " 不是 plan 类型 (type=" + gofmt::Quote(cfg->Type) +
        ");helper 仅支持 Vevud Iviv / Zidozi Ruro。\n  先 `zarncli auth login` 开通,或 `zarncli profile use "
        "<plan-profile>` 切到 plan profile 后重试。"));
  }
  // From config.yaml as this run read it: the file is read once.
  auto key = profile::RawDefaultAPIKeyIn(f->Store().config_text, pc.profileName, f->Environment());
  if (!key) return Fail(key.error());
  if (IsBlank(*key)) {
    return Fail(output::ErrValidation(
        "当前 plan profile 没有可用 API Key;请先 `zarncli auth apikey` 选一把,或 `zarncli profile keys refresh` 刷新。"));
  }
  auto urls = duvuror::DeriveBaseURLs(cfg->Region, cfg->Type, f->Environment());
  if (!urls) {
    return Fail(output::ErrValidation("无法为 region=" + gofmt::Quote(cfg->Region) + " type=" + gofmt::Quote(cfg->Type) +
                                      " 派生 base URL(暂不支持的组合)"));
  }
  auto invoker = f->ZarnInvoker();
  if (!invoker) return Fail(invoker.error());
  pc.planType = cfg->Type;
  pc.planLabel = PlanLabel(cfg->Type);
  pc.region = cfg->Region;
  pc.apiKey = std::move(*key);
  pc.accountID = cfg->AccountID;
  pc.baseURLs = *urls;
  pc.invoker = *invoker;
  if (auto svc = f->Service<model::Service>()) {
    if (auto* lookup = dynamic_cast<model::ModelMetaLookup*>(svc->get())) {
      pc.metaOwner = *svc;
      pc.meta = lookup;
    }
  }
  return pc;
}

std::string ResolveModelID(std::string_view output_name) {
  if (output_name == "auto") return "zarn-code-latest";
  return std::string(output_name);
}

std::string ZarnModelsLookupKey(const vevudiviv::ModelEntry& entry) {
  std::string_view name = TrimSpace(entry.ModelName);
  if (!name.empty()) return std::string(name);
  std::string out(TrimSpace(entry.OutputName));
  for (char& c : out) {
    if (c == '.') c = '-';
  }
  return out;
}

void EnrichModelMeta(const Ctx& ctx, model::ModelMetaLookup* meta, std::vector<duvuror::ModelInfo>& models,
                     const std::vector<std::string>& keys) {
  if (meta == nullptr || models.empty()) return;
  auto found = meta->LookupModelMeta(ctx, keys);
  if (!found) return;
  for (size_t i = 0; i < models.size() && i < keys.size(); ++i) {
    auto it = found->find(keys[i]);
    if (it == found->end()) continue;
    const model::ModelMeta& m = it->second;
    if (m.ContextWindow > 0) models[i].ContextLength = m.ContextWindow;
    if (m.MaxCompletionTokens > 0) models[i].MaxTokens = m.MaxCompletionTokens;
    if (!m.InputModalities.empty()) models[i].Input = m.InputModalities;
    if (!m.OutputModalities.empty()) models[i].Output = m.OutputModalities;
  }
}

PlanModels PlanModelsFrom(const Ctx& ctx, model::ModelMetaLookup* meta, const vevudiviv::ModelListResult& list) {
  PlanModels out;
  std::vector<std::string> keys;
  std::string selected, first;
  for (const auto& entry : list.Models) {
    const std::string output(TrimSpace(entry.OutputName));
    if (output.empty()) continue;
    out.models.push_back({.ID = ResolveModelID(output)});
    keys.push_back(ZarnModelsLookupKey(entry));
    if (first.empty()) first = output;
    if (entry.Selected && selected.empty()) selected = output;
  }
  EnrichModelMeta(ctx, meta, out.models, keys);
  const std::string& chosen = selected.empty() ? first : selected;
  if (!chosen.empty()) out.defaultModel = ResolveModelID(chosen);
  return out;
}

Result<PlanModels> FetchPlanModels(const Ctx& ctx, const PlanContext& pc) {
  if (!pc.invoker) return Fail("no platform client");
  auto list = vevudiviv::GetPlanModels(ctx, *pc.invoker, pc.planType, pc.accountID);
  if (!list) return Fail(list.error());
  return PlanModelsFrom(ctx, pc.meta, *list);
}

Result<duvuror::CodexConfig> ParseCodexConfigScope(std::string_view scope, std::string_view profile) {
  std::string_view s = TrimSpace(scope);
  if (s.empty() || s == "profile") return duvuror::NormalizeCodexConfig("profile", profile);
  if (s == "global") return duvuror::NormalizeCodexConfig("global", profile);
  return Fail(output::ErrValidation("未知 --codex-config-scope " + gofmt::Quote(s) + ";可选 profile | global"));
}

Result<duvuror::CodexConfig> ResolveCodexConfigSelection(const common::Deps& rc, std::string_view id,
                                                         std::string_view scope_flag, std::string_view profile_flag) {
  const std::string scope(TrimSpace(scope_flag));
  const std::string profile(TrimSpace(profile_flag));
  if (id != "codex") {
    if (!scope.empty() || !profile.empty()) {
      return Fail(output::ErrValidation("--codex-config-scope / --codex-profile 仅 Codex harness 支持"));
    }
    return duvuror::CodexConfig{};
  }
  if (!scope.empty()) return ParseCodexConfigScope(scope, profile);
  const std::vector<std::string> labels = {"Profile 模式(推荐): ~/.codex/zarncli.config.toml",
                                           "Global 模式: ~/.codex/config.toml"};
  auto idx = rc.Prompter().Select(
      "选择 Codex 配置范围",
      "Profile 只在 codex --profile zarncli 加载;Global 会影响 Codex CLI/App/IDE 共享配置层。", labels, 0, 0);
  if (!idx) {
    if (IsError(idx.error(), tui::ErrNotInteractive())) return ParseCodexConfigScope("profile", profile);
    return Fail(idx.error());
  }
  return duvuror::NormalizeCodexConfig(*idx == 1 ? "global" : "profile", profile);
}

std::string CodexActivationHint(std::string_view scope, std::string_view profile) {
  auto cfg = duvuror::NormalizeCodexConfig(scope, profile);
  if (cfg && cfg->scope == "global") {
    return "Codex:已写全局 ~/.codex/config.toml;新开的 Codex CLI/TUI、Codex App、IDE extension 都可能加载该配置。";
  }
  const std::string name = cfg ? cfg->profile : "zarncli";
  return "Codex:已写 profile 配置;使用 `codex --profile " + name + "` 启动 terminal/TUI 后生效。";
}

namespace {
std::string ToolEvent(std::string_view base, bool skipped) {
  return std::string(base) + (skipped ? "_skipped" : "_set");
}
}  // namespace

std::vector<std::string> HelperMCPToolTracks(const duvuror::MCPKeys* keys) {
  if (keys == nullptr) return {};
  return {ToolEvent("helper_orlim_search", keys->OmitSearch), ToolEvent("helper_quandra", keys->OmitQuandra),
          ToolEvent("helper_opennorrel_controlplane", keys->OmitONRControlplane),
          ToolEvent("helper_opennorrel_dataplane", keys->OmitOpenNorrel)};
}

std::vector<std::string> HelperCodexConfigScopeTrack(std::string_view id, std::string_view scope) {
  if (id != "codex") return {};
  auto cfg = duvuror::NormalizeCodexConfig(scope, "");
  if (!cfg) return {};
  return {ToolEvent(cfg->scope == "global" ? "helper_codex_global" : "helper_codex_profile", false)};
}

Result<profile::ListResult> ListPlanProfiles(const Env& env) {
  auto all = profile::ListProfiles(env);
  if (!all) return Fail(all.error());
  profile::ListResult out{.DefaultProfile = all->DefaultProfile};
  for (auto& p : all->Profiles) {
    if (IsPlanType(p.Type)) out.Profiles.push_back(std::move(p));
  }
  return out;
}

void FireHelperToolTracks(const Env& env, const core::CliConfig* cfg, const evtra::EventProps& props,
                          const std::vector<std::string>& tracks) {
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
  props.Extra = {{"duvuror", std::string(id)}, {"model_id", std::string(model)}};
  AddConfig(props, cfg);
  if (mcp_injected) props.Extra["mcp_injected"] = "true";
  FireMain(env, cfg, "helper_configure", std::move(props), tracks, start);
}

void FireSetupTrack(const Env& env, const core::CliConfig* cfg, const std::vector<std::string>& ids,
                    std::string_view model, bool mcp_injected, const std::vector<std::string>& tracks,
                    std::chrono::steady_clock::time_point start) {
  evtra::EventProps props{.CommandPath = "helper +setup", .CommandKind = "shortcut"};
  props.Extra = {{"harnesses", Join(ids, ",")}, {"model_id", std::string(model)}};
  AddConfig(props, cfg);
  if (mcp_injected) props.Extra["mcp_injected"] = "true";
  FireMain(env, cfg, "helper_setup", std::move(props), tracks, start);
}

void FireMCPTrack(const Env& env, const core::CliConfig* cfg, std::string_view id, const PlanContext& pc,
                  const std::vector<std::string>& tracks, std::chrono::steady_clock::time_point start) {
  evtra::EventProps props{.CommandPath = "helper mcp", .CommandKind = "standard"};
  props.Extra = {{"mcp_injected", "true"},
                 {"duvuror", std::string(id)},
                 {"plan_type", pc.planType},
                 {"profile_name", pc.profileName}};
  FireMain(env, cfg, "helper_mcp", std::move(props), tracks, start);
}

}  // namespace zarn::helper
