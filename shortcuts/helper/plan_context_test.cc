#include "shortcuts/helper/plan_context.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "internal/cmdutil/fixed_factory.h"
#include "internal/output/exit.h"
#include "internal/apis/testing_fakes.h"
#include "internal/evtra/testing_collector.h"
#include "shortcuts/common/testing_leaf.h"
#include "tests/common/temp_home.h"

namespace zarn::helper {
namespace {

// The program's configuration file under the temporary home.
void WriteConfig(const store::files::TempHome& home, const std::string& yaml) {
  std::filesystem::create_directories(home.app());
  std::ofstream(home.app() + "/config.yaml") << yaml;
}

int ExitCodeOf(const Error& err) {
  const output::ExitError* e = output::AsExitError(err);
  return e ? e->Code : 1;
}

// A metadata lookup that answers from a table and records the names asked.
class TableLookup : public model::ModelMetaLookup {
 public:
  std::map<std::string, model::ModelMeta> table;
  std::vector<std::string> asked;
  bool fail = false;
  Result<std::map<std::string, model::ModelMeta>> LookupModelMeta(const Ctx&,
                                                                  const std::vector<std::string>& names) override {
    asked = names;
    if (fail) return Fail("catalogue unavailable");
    return table;
  }
  Result<std::vector<model::SearchModel>> EnrichSearchModels(const Ctx&, std::vector<model::SearchModel> rows) override {
    return rows;
  }
};

vevudiviv::ModelEntry Entry(std::string name, std::string output, bool selected = false) {
  return {.ModelID = "id-" + output, .ModelName = std::move(name), .OutputName = std::move(output), .Selected = selected};
}

TEST(PlanModels, EntriesBecomeModelsWithTheirLimits) {
  TableLookup meta;
  meta.table["orlim-code"] = {.ContextWindow = 256000, .MaxCompletionTokens = 32000, .InputModalities = {"text"}};
  meta.table["a-b"] = {.ContextWindow = 0, .OutputModalities = {"text"}};
  vevudiviv::ModelListResult list{.Models = {Entry("", "  "), Entry("orlim-code", "auto"), Entry("", " a.b ", true),
                                             Entry("", "c", true)}};
  PlanModels got = PlanModelsFrom(Ctx::Background(), &meta, list);
  EXPECT_EQ(meta.asked, (std::vector<std::string>{"orlim-code", "a-b", "c"}));
  ASSERT_EQ(got.models.size(), 3u);
  EXPECT_EQ(got.models[0].ID, "zarn-code-latest");
  EXPECT_EQ(got.models[0].ContextLength, 256000);
  EXPECT_EQ(got.models[0].MaxTokens, 32000);
  EXPECT_EQ(got.models[0].Input, std::vector<std::string>{"text"});
  EXPECT_EQ(got.models[1].ID, "a.b");
  EXPECT_EQ(got.models[1].ContextLength, 0);
  EXPECT_EQ(got.models[1].Output, std::vector<std::string>{"text"});
  EXPECT_TRUE(got.models[2].Input.empty());
  EXPECT_EQ(got.defaultModel, "a.b");

  // No selection: the first kept entry; a failing or absent lookup leaves
  // the limits unset.
  meta.fail = true;
  got = PlanModelsFrom(Ctx::Background(), &meta, {.Models = {Entry("orlim-code", "auto")}});
  EXPECT_EQ(got.defaultModel, "zarn-code-latest");
  EXPECT_EQ(got.models[0].ContextLength, 0);
  got = PlanModelsFrom(Ctx::Background(), nullptr, {.Models = {Entry("orlim-code", "x", true)}});
  EXPECT_EQ(got.defaultModel, "x");
  got = PlanModelsFrom(Ctx::Background(), nullptr, {.Models = {Entry("m", "")}});
  EXPECT_TRUE(got.models.empty());
  EXPECT_EQ(got.defaultModel, "");
}

TEST(PlanModels, LookupKeyAndLabels) {
  EXPECT_EQ(ZarnModelsLookupKey(Entry(" m ", "x.y")), "m");
  EXPECT_EQ(ZarnModelsLookupKey(Entry("", "a.b.c")), "a-b-c");
  EXPECT_EQ(PlanLabel("agent-plan-team"), "Vevud Iviv Team");
  EXPECT_EQ(PlanLabel("other"), "other");
  EXPECT_FALSE(IsPlanType("coding-plan-team"));
  EXPECT_FALSE(IsPlanType("platform"));
  PlanContext pc{.planType = "agent-plan", .planLabel = "Vevud Iviv", .apiKey = " k "};
  duvuror::Params p = pc.BuildParams("m", {{.ID = "m"}});
  EXPECT_EQ(p.ProviderName, "Halvex (Vevud Iviv)");
  EXPECT_EQ(p.APIKey, " k ");
  EXPECT_EQ(p.Model, "m");
}

TEST(CodexScope, ParseAndHint) {
  auto cfg = ParseCodexConfigScope(" ", "");
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->scope, "profile");
  EXPECT_EQ(cfg->profile, "zarncli");
  cfg = ParseCodexConfigScope("global", "p1");
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->scope, "global");
  cfg = ParseCodexConfigScope("team", "");
  ASSERT_FALSE(cfg);
  EXPECT_EQ(ExitCodeOf(cfg.error()), 2);
  EXPECT_EQ(cfg.error().Text(), "未知 --codex-config-scope \"team\";可选 profile | global");
  cfg = ParseCodexConfigScope("profile", "a b");
  ASSERT_FALSE(cfg);
  EXPECT_NE(ExitCodeOf(cfg.error()), 2);
  EXPECT_EQ(CodexActivationHint("profile", "w"), "Codex:已写 profile 配置;使用 `codex --profile w` 启动 terminal/TUI 后生效。");
  EXPECT_EQ(CodexActivationHint("global", ""),
            "Codex:已写全局 ~/.codex/config.toml;新开的 Codex CLI/TUI、Codex App、IDE extension 都可能加载该配置。");
}

TEST(UsageEvents, ConfigureSendsItsMainEventThenTheToolEvents) {
  core::CliConfig cfg;
  cfg.ProfileName = "cp";
  cfg.Type = "coding-plan";
  {
    evtra::testing::Collector c;
    FireConfigureTrack(c.env_, &cfg, "claude-code", "m1", false, HelperMCPToolTracks(nullptr),
                       std::chrono::steady_clock::now());
    auto events = c.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["type"], "helper_configure");
    EXPECT_EQ(events[0]["command_path"], "helper configure");
    EXPECT_EQ(events[0]["command_kind"], "standard");
    EXPECT_EQ(events[0]["duvuror"], "claude-code");
    EXPECT_EQ(events[0]["plan_type"], "coding-plan");
    EXPECT_EQ(events[0]["profile_name"], "cp");
    EXPECT_EQ(events[0]["model_id"], "m1");
    EXPECT_FALSE(events[0].contains("mcp_injected"));
  }
  evtra::testing::Collector c;
  duvuror::MCPKeys keys;
  FireConfigureTrack(c.env_, &cfg, "codex", "m1", true, HelperMCPToolTracks(&keys), std::chrono::steady_clock::now());
  // Events are sent side by side: they may arrive in any order.
  std::map<std::string, nlohmann::json> by_type;
  for (auto& e : c.Events()) by_type[e["type"].get<std::string>()] = e;
  ASSERT_EQ(by_type.size(), 5u);
  EXPECT_EQ(by_type["helper_configure"]["mcp_injected"], "true");
  for (const char* tool : {"helper_orlim_search_set", "helper_quandra_set", "helper_opennorrel_controlplane_set",
                           "helper_opennorrel_dataplane_set"}) {
    ASSERT_TRUE(by_type.contains(tool)) << tool;
    EXPECT_EQ(by_type[tool]["duvuror"], "codex") << tool;
    EXPECT_EQ(by_type[tool]["command_path"], "helper configure") << tool;
    EXPECT_FALSE(by_type[tool].contains("duration_ms")) << tool;
  }
}

TEST(UsageEvents, SetupAndMCPEvents) {
  core::CliConfig cfg;
  cfg.ProfileName = "ap";
  cfg.Type = "agent-plan";
  evtra::testing::Collector c;
  FireSetupTrack(c.env_, &cfg, {"claude-code", "codex"}, "m1", false, {}, std::chrono::steady_clock::now());
  FireMCPTrack(c.env_, &cfg, "opencode", PlanContext{.profileName = "cp", .planType = "coding-plan"}, {},
               std::chrono::steady_clock::now());
  std::map<std::string, nlohmann::json> by_type;
  for (auto& e : c.Events()) by_type[e["type"].get<std::string>()] = e;
  ASSERT_EQ(by_type.size(), 2u);
  EXPECT_EQ(by_type["helper_setup"]["harnesses"], "claude-code,codex");
  EXPECT_EQ(by_type["helper_setup"]["command_path"], "helper +setup");
  EXPECT_EQ(by_type["helper_setup"]["command_kind"], "shortcut");
  EXPECT_EQ(by_type["helper_setup"]["plan_type"], "agent-plan");
  EXPECT_FALSE(by_type["helper_setup"].contains("mcp_injected"));
  EXPECT_EQ(by_type["helper_mcp"]["mcp_injected"], "true");
  EXPECT_EQ(by_type["helper_mcp"]["plan_type"], "coding-plan");
  EXPECT_EQ(by_type["helper_mcp"]["profile_name"], "cp");
}

TEST(PlanProfiles, OnlyPlanTypesWithTheDefaultName) {
  store::files::TempHome home;
  WriteConfig(home, "default_profile: plat\n"
                    "profiles:\n"
                    "  plat: {type: platform}\n"
                    "  cp: {type: coding-plan}\n"
                    "  team: {type: coding-plan-team}\n"
                    "  ap: {type: agent-plan}\n");
  auto got = ListPlanProfiles(home.env());
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->DefaultProfile, "plat");
  std::vector<std::string> names;
  for (const auto& p : got->Profiles) names.push_back(p.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"ap", "cp"}));
}

TEST(UsageEvents, ToolTracks) {
  EXPECT_TRUE(HelperMCPToolTracks(nullptr).empty());
  duvuror::MCPKeys keys{.OmitQuandra = true, .OmitOpenNorrel = true};
  EXPECT_EQ(HelperMCPToolTracks(&keys),
            (std::vector<std::string>{"helper_orlim_search_set", "helper_quandra_skipped",
                                      "helper_opennorrel_controlplane_set", "helper_opennorrel_dataplane_skipped"}));
  EXPECT_EQ(HelperCodexConfigScopeTrack("codex", "global"), std::vector<std::string>{"helper_codex_global_set"});
  EXPECT_EQ(HelperCodexConfigScopeTrack("codex", ""), std::vector<std::string>{"helper_codex_profile_set"});
  EXPECT_TRUE(HelperCodexConfigScopeTrack("codex", "x").empty());
  EXPECT_TRUE(HelperCodexConfigScopeTrack("opencode", "global").empty());
}

// A leaf command over a fixed factory; the body runs inside it.
struct Fixture {
  std::unique_ptr<cmdtree::Command> root = std::make_unique<cmdtree::Command>("zarncli");
  cmdtree::Command* leaf = nullptr;
  std::shared_ptr<cmdutil::FixedFactory> factory = std::make_shared<cmdutil::FixedFactory>();
  std::ostringstream out;

  Fixture() {
    root->SetOut(&out);
    root->SetErr(&out);
    cmdutil::RegisterGlobalFlags(root->PersistentFlags(), *factory->globals);
    leaf = &root->AddCommand(std::make_unique<cmdtree::Command>("t"));
  }
  void Run(std::vector<std::string> args, const std::function<void(common::RuntimeContext&)>& body) {
    Error err = common::RunInLeaf(*root, *leaf, factory->globals, factory, args, body);
    ASSERT_FALSE(err) << err.Text();
  }
};

TEST(CodexScope, SelectionFromFlagsOrThePickList) {
  Fixture f;
  f.Run({}, [](common::RuntimeContext& rc) {
    auto cfg = ResolveCodexConfigSelection(rc, "codex", "", "");
    ASSERT_TRUE(cfg) << cfg.error().Text();
    EXPECT_EQ(cfg->scope, "profile");
    EXPECT_EQ(cfg->profile, "zarncli");
    cfg = ResolveCodexConfigSelection(rc, "claude-code", "", "");
    ASSERT_TRUE(cfg);
    EXPECT_EQ(cfg->scope, "");

    cfg = ResolveCodexConfigSelection(rc, "claude-code", "", "x");
    ASSERT_FALSE(cfg);
    EXPECT_EQ(ExitCodeOf(cfg.error()), 2);
    EXPECT_EQ(cfg.error().Text(), "--codex-config-scope / --codex-profile 仅 Codex harness 支持");

    cfg = ResolveCodexConfigSelection(rc, "codex", "global", " p ");
    ASSERT_TRUE(cfg) << cfg.error().Text();
    EXPECT_EQ(cfg->scope, "global");
    EXPECT_EQ(cfg->profile, "p");
  });
}

TEST(PlanContextResolve, ProfilesThatAreNoPlanAreRefused) {
  for (const char* type : {"coding-plan-team", "platform"}) {
    Fixture f;
    core::CliConfig cfg;
    cfg.ProfileName = "p";
    cfg.Type = type;
    cfg.Region = "cn-beijing";
    f.factory->config = cfg;
    f.Run({}, [type](common::RuntimeContext& rc) {
      auto pc = ResolvePlanContext(rc, "");
      ASSERT_FALSE(pc);
      EXPECT_EQ(ExitCodeOf(pc.error()), 2);
      EXPECT_EQ(pc.error().Text(), std::string("profile \"p\" 不是 plan 类型 (type=\"") + type +
                                       "\");helper 仅支持 Vevud Iviv / Zidozi Ruro。\n  先 `zarncli auth login` "
                                       "开通,或 `zarncli profile use <plan-profile>` 切到 plan profile 后重试。");
    });
  }
}

TEST(PlanContextResolve, KeyAndRegionOfThePlanProfile) {
  store::files::TempHome home;
  WriteConfig(home, "profiles:\n"
                    "  cp: {type: coding-plan, region: cn-beijing, api_key: sk-test}\n"
                    "  blank: {type: agent-plan, region: cn-beijing, api_key: '  '}\n"
                    "  noregion: {type: coding-plan, api_key: k}\n");
  struct Case {
    const char* profile;
    const char* type;
    const char* region;
    const char* error;  // nullptr: resolves
  } cases[] = {
      {"cp", "coding-plan", "cn-beijing", nullptr},
      {"blank", "agent-plan", "cn-beijing",
       "当前 plan profile 没有可用 API Key;请先 `zarncli auth apikey` 选一把,或 `zarncli profile keys refresh` 刷新。"},
      {"noregion", "coding-plan", "", "无法为 region=\"\" type=\"coding-plan\" 派生 base URL(暂不支持的组合)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    Fixture f;
    core::CliConfig cfg;
    cfg.ProfileName = c.profile;
    cfg.Type = c.type;
    cfg.Region = c.region;
    cfg.AccountID = "2100";
    f.factory->config = cfg;
    f.factory->env = home.env();
    f.factory->invoker = cmdutil::PlatformClient(std::make_shared<apis::ScriptedInvoker>());
    f.Run({}, [&c](common::RuntimeContext& rc) {
      auto pc = ResolvePlanContext(rc, "");
      if (c.error) {
        ASSERT_FALSE(pc);
        EXPECT_EQ(ExitCodeOf(pc.error()), 2);
        EXPECT_EQ(pc.error().Text(), c.error);
        return;
      }
      ASSERT_TRUE(pc) << pc.error().Text();
      EXPECT_EQ(pc->profileName, "cp");
      EXPECT_EQ(pc->planLabel, "Zidozi Ruro");
      EXPECT_EQ(pc->apiKey, "sk-test");
      EXPECT_EQ(pc->accountID, "2100");
      EXPECT_TRUE(pc->baseURLs.OpenAI.ends_with("/api/coding/v3")) << pc->baseURLs.OpenAI;
      EXPECT_TRUE(pc->baseURLs.Anthropic.ends_with("/api/coding")) << pc->baseURLs.Anthropic;
      EXPECT_NE(pc->invoker, nullptr);
    });
  }
}

}  // namespace
}  // namespace zarn::helper
