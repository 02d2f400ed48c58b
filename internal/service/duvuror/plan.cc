/*
 * Turns a stored profile into the PlanContext that the tool configurators get their Params from,
 * and settles the model list and Codex scope that go with it. ResolvePlanContext checks the
 * profile first and asks for clients last, so a refused profile costs no client. FetchPlanModels
 * then uses the context's invoker to get the plan's entries, and PlanModelsFrom converts them and
 * adds metadata. Metadata is optional throughout: its absence leaves fields unset and is no error.
 * The Codex functions work apart from the context, on flag values and a prompt.
 */
#include "internal/service/duvuror/plan.h"

#include "base/core/strings.h"
#include "base/files/files.h"
#include "base/gofmt/gofmt.h"
#include "internal/apis/registry.h"
#include "internal/output/exit.h"
#include "internal/service/model/model.h"
#include "internal/store/config_file.h"
#include "internal/tui/prompt.h"
#include "internal/tui/tty.h"

namespace zarn::duvuror {

// Exact, case-sensitive match; coding-plan-team is not accepted. ResolvePlanContext and
// ListPlanProfiles both filter through here, so a new type also needs a label in PlanLabel and
// base URLs from DeriveBaseURLs.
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

// The label ends up in the provider name, for example "Halvex (Zidozi Ruro)". The key goes out
// exactly as stored, spaces included.
Params PlanContext::BuildParams(const std::string& model, std::vector<ModelInfo> models) const {
  return Params{.PlanType = planType,
                         .ProviderName = "Halvex (" + planLabel + ")",
                         .BaseURLs = baseURLs,
                         .APIKey = apiKey,
                         .Model = model,
                         .Models = std::move(models)};
}

Result<PlanContext> ResolvePlanContext(const PlanSource& run) {
  if (!run.config) return Fail(run.config.error());
  const core::CliConfig& cfg = *run.config;
  PlanContext pc;
  // The name the configuration resolved to wins over the one asked for; the key lookup below
  // depends on it.
  pc.profileName = cfg.ProfileName.empty() ? run.profile : cfg.ProfileName;
  if (!IsPlanType(cfg.Type)) {
    return Fail(output::ErrValidation(
        "profile " + gofmt::Quote(pc.profileName) + " 不是 plan 类型 (type=" + gofmt::Quote(cfg.Type) +
        ");helper 仅支持 Vevud Iviv / Zidozi Ruro。\n  先 `zarncli auth login` 开通,或 `zarncli profile use "
        "<plan-profile>` 切到 plan profile 后重试。"));
  }
  auto key = profile::RawDefaultAPIKeyIn(run.file, pc.profileName);
  if (!key) return Fail(key.error());
  // Blankness is tested without trimming the key, so " k " passes and is kept with its spaces.
  if (IsBlank(*key)) {
    return Fail(output::ErrValidation(
        "当前 plan profile 没有可用 API Key;请先 `zarncli auth apikey` 选一把,或 `zarncli profile keys refresh` 刷新。"));
  }
  auto urls = DeriveBaseURLs(cfg.Region, cfg.Type, run.env);
  if (!urls) {
    return Fail(output::ErrValidation("无法为 region=" + gofmt::Quote(cfg.Region) + " type=" + gofmt::Quote(cfg.Type) +
                                      " 派生 base URL(暂不支持的组合)"));
  }
  // Calling an empty std::function would throw, so its absence is turned into an error first.
  if (!run.invoker) return Fail(std::string("no platform client"));
  auto invoker = run.invoker();
  if (!invoker) return Fail(invoker.error());
  pc.planType = cfg.Type;
  pc.planLabel = PlanLabel(cfg.Type);
  pc.region = cfg.Region;
  pc.apiKey = std::move(*key);
  pc.accountID = cfg.AccountID;
  pc.baseURLs = *urls;
  pc.known = KnownValuesIn(run.file);
  pc.invoker = *invoker;
  // From here nothing can fail the resolution: no factory, a failed service or one without the
  // lookup interface leaves meta null.
  if (!run.models) return pc;
  if (auto svc = run.models()) {
    if (auto* lookup = dynamic_cast<model::ModelMetaLookup*>(svc->get())) {
      // meta is a raw pointer into the service, so metaOwner must be kept with it to hold the
      // object alive, also in copies of the context.
      pc.metaOwner = *svc;
      pc.meta = lookup;
    }
  }
  return pc;
}

// Null profiles and empty keys are skipped. A key that is both a profile's APIKey and among its
// AvailableAPIKeys is listed twice.
KnownValues KnownValuesIn(const Result<core::ConfigFile>& file) {
  KnownValues out;
  if (!file) return out;
  for (const auto& [name, profile] : file->Profiles) {
    if (!profile) continue;
    if (!profile->APIKey.empty()) out.APIKeys.push_back(profile->APIKey);
    for (const std::string& key : profile->AvailableAPIKeys) {
      if (!key.empty()) out.APIKeys.push_back(key);
    }
  }
  return out;
}

Result<core::ConfigFile> DecodeRunConfig(const Result<std::string>& config_text, const Env& env) {
  if (config_text) return store::DecodeConfigFile(*config_text, env);
  // Just the not-found error becomes an empty configuration; another read error must go on, or an
  // unreadable file would look like one without profiles.
  if (store::files::IsNotExist(config_text.error())) return core::ConfigFile{};
  return Fail(config_text.error());
}

Result<profile::ListResult> ListPlanProfiles(const Result<core::ConfigFile>& file) {
  if (!file) return Fail(file.error());
  profile::ListResult all = profile::ListProfilesOf(*file);
  profile::ListResult out{.DefaultProfile = all.DefaultProfile};
  for (auto& p : all.Profiles) {
    if (IsPlanType(p.Type)) out.Profiles.push_back(std::move(p));
  }
  return out;
}

std::string ResolveModelID(std::string_view output_name) {
  if (output_name == "auto") return "zarn-code-latest";
  return std::string(output_name);
}

// A model name is used with its dots kept; the rewriting applies to the output name, so "a.b.c"
// gives "a-b-c". An entry "auto" without a model name is looked up as "auto", not under its
// resolved ID.
std::string ZarnModelsLookupKey(const vevudiviv::ModelEntry& entry) {
  std::string_view name = TrimSpace(entry.ModelName);
  if (!name.empty()) return std::string(name);
  std::string out(TrimSpace(entry.OutputName));
  for (char& c : out) {
    if (c == '.') c = '-';
  }
  return out;
}

void EnrichModelMeta(const Ctx& ctx, model::ModelMetaLookup* meta, std::vector<ModelInfo>& models,
                     const std::vector<std::string>& keys) {
  if (meta == nullptr || models.empty()) return;
  auto found = meta->LookupModelMeta(ctx, keys);
  if (!found) return;
  // Pairs by index and stops at the shorter list. Zero limits and empty modality lists in the
  // metadata mean unknown and leave the model's value as it was.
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
    // Must be pushed together with the model above, since EnrichModelMeta matches the two lists by
    // position.
    keys.push_back(ZarnModelsLookupKey(entry));
    if (first.empty()) first = output;
    if (entry.Selected && selected.empty()) selected = output;
  }
  EnrichModelMeta(ctx, meta, out.models, keys);
  // With "auto" unselected and "a.b" selected the default is "a.b"; with no selection it is
  // "auto", which resolves to "zarn-code-latest". No kept entries leave it empty.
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

Result<CodexConfig> ParseCodexConfigScope(std::string_view scope, std::string_view profile) {
  std::string_view s = TrimSpace(scope);
  if (s.empty() || s == "profile") return NormalizeCodexConfig("profile", profile);
  if (s == "global") return NormalizeCodexConfig("global", profile);
  return Fail(output::ErrValidation("未知 --codex-config-scope " + gofmt::Quote(s) + ";可选 profile | global"));
}

Result<CodexConfig> ResolveCodexConfigSelection(tui::Prompter& prompter, std::string_view id,
                                                std::string_view scope_flag, std::string_view profile_flag) {
  const std::string scope(TrimSpace(scope_flag));
  const std::string profile(TrimSpace(profile_flag));
  // Both flags are trimmed before this test, so a flag of spaces counts as not given. Without
  // flags another tool gets an empty CodexConfig.
  if (id != "codex") {
    if (!scope.empty() || !profile.empty()) {
      return Fail(output::ErrValidation("--codex-config-scope / --codex-profile 仅 Codex harness 支持"));
    }
    return CodexConfig{};
  }
  if (!scope.empty()) return ParseCodexConfigScope(scope, profile);
  // The order of these labels is tied to the index test below, where 1 means global.
  const std::vector<std::string> labels = {"Profile 模式(推荐): ~/.codex/zarncli.config.toml",
                                           "Global 模式: ~/.codex/config.toml"};
  auto idx = prompter.Select(
      "选择 Codex 配置范围",
      "Profile 只在 codex --profile zarncli 加载;Global 会影响 Codex CLI/App/IDE 共享配置层。", labels, 0, 0);
  if (!idx) {
    // Without a terminal the default scope is taken, so scripted runs work; other prompt failures
    // are passed on.
    if (IsError(idx.error(), tui::ErrNotInteractive())) return ParseCodexConfigScope("profile", profile);
    return Fail(idx.error());
  }
  return NormalizeCodexConfig(*idx == 1 ? "global" : "profile", profile);
}

std::string CodexActivationHint(std::string_view scope, std::string_view profile) {
  auto cfg = NormalizeCodexConfig(scope, profile);
  if (cfg && cfg->scope == "global") {
    return "Codex:已写全局 ~/.codex/config.toml;新开的 Codex CLI/TUI、Codex App、IDE extension 都可能加载该配置。";
  }
  // A hint cannot fail, so a scope or profile that does not normalize falls back to the name
  // "zarncli".
  const std::string name = cfg ? cfg->profile : "zarncli";
  return "Codex:已写 profile 配置;使用 `codex --profile " + name + "` 启动 terminal/TUI 后生效。";
}

}  // namespace zarn::duvuror
