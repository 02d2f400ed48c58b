#include "internal/service/duvuror/plan.h"

#include <gtest/gtest.h>

#include "internal/apis/testing_fakes.h"
#include "internal/output/exit.h"
#include "internal/service/model/model.h"
#include "internal/tui/prompt.h"
#include "internal/tui/tty.h"

namespace zarn::duvuror {
namespace {

// An error that carries no ExitError counts as 1, which keeps it apart from validation errors with
// 2.
int ExitCodeOf(const Error& err) {
  const output::ExitError* e = output::AsExitError(err);
  return e ? e->Code : 1;
}

// A metadata lookup that answers from a table and records the names asked.
class TableLookup : public model::ModelMetaLookup {
 public:
  // Keyed by lookup name, as ZarnModelsLookupKey builds it, not by model ID.
  std::map<std::string, model::ModelMeta> table;
  std::vector<std::string> asked;
  bool fail = false;
  Result<std::map<std::string, model::ModelMeta>> LookupModelMeta(const Ctx&,
                                                                  const std::vector<std::string>& names) override {
    // Recorded before the failure check, so a failed lookup still shows what was asked.
    asked = names;
    if (fail) return Fail("catalogue unavailable");
    // Returns the whole table whatever the names are, which leaves the matching by key to
    // EnrichModelMeta.
    return table;
  }
  Result<std::vector<model::SearchModel>> EnrichSearchModels(const Ctx&, std::vector<model::SearchModel> rows) override {
    return rows;
  }
};

vevudiviv::ModelEntry Entry(std::string name, std::string output, bool selected = false) {
  // Members are initialized in the order written, so the ID is built from output before output is
  // moved away.
  return {.ModelID = "id-" + output, .ModelName = std::move(name), .OutputName = std::move(output), .Selected = selected};
}

TEST(PlanModels, EntriesBecomeModelsWithTheirLimits) {
  TableLookup meta;
  meta.table["orlim-code"] = {.ContextWindow = 256000, .MaxCompletionTokens = 32000, .InputModalities = {"text"}};
  meta.table["a-b"] = {.ContextWindow = 0, .OutputModalities = {"text"}};
  // The blank entry is dropped and gets no key. "auto" is looked up by its model name, " a.b " is
  // trimmed and becomes "a-b", and "c" has no row in the table.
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
  // The row for "a-b" has a zero window, so the limit stays 0 while its output modality is still
  // taken over.
  EXPECT_EQ(got.models[1].ContextLength, 0);
  EXPECT_EQ(got.models[1].Output, std::vector<std::string>{"text"});
  EXPECT_TRUE(got.models[2].Input.empty());
  // Two entries are selected, "a.b" and "c"; the earlier one wins, even over the unselected first
  // entry.
  EXPECT_EQ(got.defaultModel, "a.b");

  // No selection: the first kept entry; a failing or absent lookup leaves
  // the limits unset.
  meta.fail = true;
  got = PlanModelsFrom(Ctx::Background(), &meta, {.Models = {Entry("orlim-code", "auto")}});
  EXPECT_EQ(got.defaultModel, "zarn-code-latest");
  EXPECT_EQ(got.models[0].ContextLength, 0);
  got = PlanModelsFrom(Ctx::Background(), nullptr, {.Models = {Entry("orlim-code", "x", true)}});
  EXPECT_EQ(got.defaultModel, "x");
  // An empty output name drops the entry even though it has a model name, so there is no default
  // either.
  got = PlanModelsFrom(Ctx::Background(), nullptr, {.Models = {Entry("m", "")}});
  EXPECT_TRUE(got.models.empty());
  EXPECT_EQ(got.defaultModel, "");
}

TEST(PlanModels, LookupKeyAndLabels) {
  EXPECT_EQ(ZarnModelsLookupKey(Entry(" m ", "x.y")), "m");
  EXPECT_EQ(ZarnModelsLookupKey(Entry("", "a.b.c")), "a-b-c");
  EXPECT_EQ(PlanLabel("agent-plan-team"), "Vevud Iviv Team");
  EXPECT_EQ(PlanLabel("other"), "other");
  // A near miss of a valid type must be refused, since the match is on the whole string.
  EXPECT_FALSE(IsPlanType("coding-plan-team"));
  EXPECT_FALSE(IsPlanType("platform"));
  PlanContext pc{.planType = "agent-plan", .planLabel = "Vevud Iviv", .apiKey = " k "};
  Params p = pc.BuildParams("m", {{.ID = "m"}});
  EXPECT_EQ(p.ProviderName, "Halvex (Vevud Iviv)");
  // The spaces survive, because BuildParams passes the stored key on unchanged.
  EXPECT_EQ(p.APIKey, " k ");
  EXPECT_EQ(p.Model, "m");
}

TEST(CodexScope, ParseAndHint) {
  // A blank scope means "profile", and an empty profile name becomes "zarncli".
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
  // The scope is valid here but the profile name is not. That error comes from
  // NormalizeCodexConfig and does not carry exit code 2, unlike the unknown scope above.
  cfg = ParseCodexConfigScope("profile", "a b");
  ASSERT_FALSE(cfg);
  EXPECT_NE(ExitCodeOf(cfg.error()), 2);
  EXPECT_EQ(CodexActivationHint("profile", "w"), "Codex:已写 profile 配置;使用 `codex --profile w` 启动 terminal/TUI 后生效。");
  EXPECT_EQ(CodexActivationHint("global", ""),
            "Codex:已写全局 ~/.codex/config.toml;新开的 Codex CLI/TUI、Codex App、IDE extension 都可能加载该配置。");
}

// A pick list that answers with one index or one error, and counts questions.
class OnePick : public tui::Prompter {
 public:
  // The answer is fixed at construction and copied out on each Select, so one object can serve
  // several calls.
  explicit OnePick(Result<size_t> answer) : answer_(std::move(answer)) {}
  int asked = 0;
  Result<size_t> Select(std::string_view, std::string_view, const std::vector<std::string>&, size_t, int) override {
    ++asked;
    return answer_;
  }
  // The scope selection should ask for no text; a call here would come back as an error.
  Result<std::string> Input(std::string_view, std::string_view, std::string_view,
                            std::function<Error(const std::string&)>) override {
    return Fail(std::string("no text here"));
  }

 private:
  Result<size_t> answer_;
};

TEST(CodexScope, SelectionFromFlagsOrThePickList) {
  // Stands for a run without a terminal: the prompt reports ErrNotInteractive and the selection
  // falls back to the profile scope.
  OnePick none(Fail(tui::ErrNotInteractive()));
  auto cfg = ResolveCodexConfigSelection(none, "codex", "", "");
  ASSERT_TRUE(cfg) << cfg.error().Text();
  EXPECT_EQ(cfg->scope, "profile");
  EXPECT_EQ(cfg->profile, "zarncli");
  cfg = ResolveCodexConfigSelection(none, "claude-code", "", "");
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->scope, "");

  // The profile flag alone is enough for a refusal, also when no scope is given.
  cfg = ResolveCodexConfigSelection(none, "claude-code", "", "x");
  ASSERT_FALSE(cfg);
  EXPECT_EQ(ExitCodeOf(cfg.error()), 2);
  EXPECT_EQ(cfg.error().Text(), "--codex-config-scope / --codex-profile 仅 Codex harness 支持");

  // A scope given asks nothing.
  OnePick global(size_t{1});
  // The pick list would answer 1, which is global as well, so the scope does not show where it
  // came from; the count of 0 does. The profile flag comes back trimmed.
  cfg = ResolveCodexConfigSelection(global, "codex", "global", " p ");
  ASSERT_TRUE(cfg) << cfg.error().Text();
  EXPECT_EQ(cfg->scope, "global");
  EXPECT_EQ(cfg->profile, "p");
  EXPECT_EQ(global.asked, 0);
  // Else the pick list decides; its own failure is the error.
  cfg = ResolveCodexConfigSelection(global, "codex", "", "");
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->scope, "global");
  EXPECT_EQ(global.asked, 1);
  OnePick broken(Fail(std::string("terminal gone")));
  // An error other than ErrNotInteractive is not turned into the default scope.
  cfg = ResolveCodexConfigSelection(broken, "codex", "", "");
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().Text(), "terminal gone");
}

TEST(PlanProfiles, OnlyPlanTypesWithTheDefaultName) {
  // The default profile is of type platform, so its name is expected in the result although the
  // profile itself is not listed. The YAML has cp before ap, while the expected list is sorted by
  // name.
  const std::string yaml = "default_profile: plat\n"
                           "profiles:\n"
                           "  plat: {type: platform}\n"
                           "  cp: {type: coding-plan}\n"
                           "  team: {type: coding-plan-team}\n"
                           "  ap: {type: agent-plan}\n";
  auto got = ListPlanProfiles(DecodeRunConfig(yaml, Env{}));
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->DefaultProfile, "plat");
  std::vector<std::string> names;
  for (const auto& p : got->Profiles) names.push_back(p.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"ap", "cp"}));

  // A missing file holds no profiles; a file that could not be read is an error.
  got = ListPlanProfiles(DecodeRunConfig(Fail(store::files::ErrNotExist()), Env{}));
  // ErrNotExist counts as an empty configuration, whereas the plain read error below comes through
  // with its text unchanged.
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->Profiles.empty());
  got = ListPlanProfiles(DecodeRunConfig(Fail(std::string("read config.yaml: boom")), Env{}));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "read config.yaml: boom");
}

// A source over a resolved configuration whose clients count how often
// they are asked for.
struct Source {
  int invokers = 0, models = 0;
  // The lambdas capture this, so the Source must outlive the PlanSource it returns. The model
  // factory fails in each call, which makes a successful resolution prove that metadata is
  // optional.
  PlanSource Over(core::CliConfig cfg, std::string yaml) {
    return {.config = std::move(cfg),
            .file = DecodeRunConfig(std::move(yaml), Env{}),
            .invoker =
                [this]() -> Result<std::shared_ptr<apis::RawInvoker>> {
              ++invokers;
              return std::shared_ptr<apis::RawInvoker>(std::make_shared<apis::ScriptedInvoker>());
            },
            .models = [this]() -> Result<std::shared_ptr<model::Service>> {
              ++models;
              return Fail(std::string("no catalogue"));
            }};
  }
};

TEST(PlanContextResolve, ProfilesThatAreNoPlanAreRefusedBeforeAnyClientIsMade) {
  // Region and name are filled in, so the type is what the refusal rests on. The YAML is empty:
  // the type check comes before the key lookup and must not need a stored profile.
  for (const char* type : {"coding-plan-team", "platform"}) {
    Source src;
    core::CliConfig cfg;
    cfg.ProfileName = "p";
    cfg.Type = type;
    cfg.Region = "cn-beijing";
    auto pc = ResolvePlanContext(src.Over(cfg, ""));
    ASSERT_FALSE(pc);
    EXPECT_EQ(ExitCodeOf(pc.error()), 2);
    EXPECT_EQ(pc.error().Text(), std::string("profile \"p\" 不是 plan 类型 (type=\"") + type +
                                     "\");helper 仅支持 Vevud Iviv / Zidozi Ruro。\n  先 `zarncli auth login` "
                                     "开通,或 `zarncli profile use <plan-profile>` 切到 plan profile 后重试。");
    // Neither counter can go below zero, so a sum of 0 means that neither client was asked for.
    EXPECT_EQ(src.invokers + src.models, 0);
  }
  // The configuration's own error comes first, as it is.
  PlanSource broken{.config = Fail(std::string("profile \"x\" not found"))};
  EXPECT_EQ(ResolvePlanContext(broken).error().Text(), "profile \"x\" not found");
}

TEST(PlanContextResolve, KeyAndRegionOfThePlanProfile) {
  const std::string yaml = "profiles:\n"
                           "  cp: {type: coding-plan, region: cn-beijing, api_key: sk-test}\n"
                           "  blank: {type: agent-plan, region: cn-beijing, api_key: '  '}\n"
                           "  noregion: {type: coding-plan, api_key: k}\n";
  // The rows fail at successive checks: "blank" has a key of spaces and stops at the key,
  // "noregion" has the usable key "k" and gets as far as the base URLs.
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
    Source src;
    core::CliConfig cfg;
    cfg.ProfileName = c.profile;
    cfg.Type = c.type;
    cfg.Region = c.region;
    cfg.AccountID = "2100";
    auto pc = ResolvePlanContext(src.Over(cfg, yaml));
    if (c.error) {
      ASSERT_FALSE(pc);
      EXPECT_EQ(ExitCodeOf(pc.error()), 2);
      EXPECT_EQ(pc.error().Text(), c.error);
      // Both failures come before the invoker is requested, so its count must still be 0.
      EXPECT_EQ(src.invokers, 0);
      continue;
    }
    ASSERT_TRUE(pc) << pc.error().Text();
    EXPECT_EQ(pc->profileName, "cp");
    EXPECT_EQ(pc->planLabel, "Zidozi Ruro");
    EXPECT_EQ(pc->apiKey, "sk-test");
    EXPECT_EQ(pc->accountID, "2100");
    // Checks the endings alone, because the host depends on region and environment.
    EXPECT_TRUE(pc->baseURLs.OpenAI.ends_with("/api/coding/v3")) << pc->baseURLs.OpenAI;
    EXPECT_TRUE(pc->baseURLs.Anthropic.ends_with("/api/coding")) << pc->baseURLs.Anthropic;
    EXPECT_NE(pc->invoker, nullptr);
    // A model service that cannot be built only leaves the metadata out.
    EXPECT_EQ(pc->meta, nullptr);
    // One request per factory: a resolution must not build a client twice, and the failing model
    // service is not tried again.
    EXPECT_EQ(src.invokers, 1);
    EXPECT_EQ(src.models, 1);
  }
}

}  // namespace
}  // namespace zarn::duvuror
