/*
 * Runs the setup wizard from start to end against scripted answers, a sandboxed home directory and
 * stubbed programs and platform replies. The Wizard fixture ties these together; a test adds the
 * stubs and replies it needs, queues answers as pairs of question title and option label, calls
 * Exec, and then looks at the printed text, the files written and the events collected. The last
 * two tests cover the sign-in that comes before the wizard and the helpers that name it.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <fstream>

#include "internal/evtra/testing_collector.h"
#include "shortcuts/helper/helper.h"
#include "shortcuts/helper/testing_helper.h"

namespace zarn::helper {
namespace {

using nlohmann::json;
using fixture::ExitCode;
using fixture::HelperRun;
using Profiles = std::vector<std::pair<std::string, std::string>>;

// A wizard over one plan profile, on a terminal, signed in, with the
// collector listening.
struct Wizard {
  HelperRun r;
  evtra::testing::Collector c;
  int logins = 0;

  // Starts with one coding plan unless told otherwise, so the profile question is not asked by
  // default.
  explicit Wizard(Profiles profiles = Profiles{{"cp", "coding-plan"}})
      : r(std::move(profiles)) {
    r.Interactive();
    // The collector's variables are added to the run's environment, so that the events sent during
    // Exec reach c.
    r.factory->env.vars.insert(c.env_.vars.begin(), c.env_.vars.end());
    r.LoginWith([this](const Ctx&, const Env&, std::ostream&, const core::CliConfig*) {
      ++logins;
      return Error();
    });
  }
  void Answer(std::vector<fixture::ScriptedPrompter::Answer> answers) {
    for (auto& a : answers) r.prompter->answers.push_back(std::move(a));
  }
  // Sorted, because events may arrive in any order; expected lists have to be written in
  // alphabetical order.
  std::vector<std::string> EventTypes() {
    std::vector<std::string> out;
    for (auto& e : c.Events()) out.push_back(e["type"]);
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string Err() const { return r.err.str(); }
  bool Has(std::string_view text) const { return Err().find(text) != std::string::npos; }
};

TEST(HelperSetup, ExitFromTheToolListSendsNothing) {
  Wizard w;
  w.r.PlanModels();
  w.Answer({{"🤖 选择默认模型", "zarn-code-latest"}, {"◆ 选择要配置的 AI Agent", "←  退出"}});
  Error err = w.r.Exec({});
  ASSERT_FALSE(err) << err.Text();
  // ends_with shows that nothing more was printed after the exit note, so no later step ran.
  EXPECT_TRUE(w.Err().ends_with("未选择 harness,退出。\n")) << w.Err();
  EXPECT_NE(w.Err().find("zarncli helper — 一键配置"), std::string::npos);
  EXPECT_EQ(w.r.out.str(), "");
  EXPECT_TRUE(w.EventTypes().empty());
  EXPECT_EQ(w.logins, 0);
  // A coding plan lists only the tools with models, each "仅模型".
  const auto& labels = w.r.prompter->labels.back();
  // Five tools and the exit option make 6. The loop stops one short of the end because the exit
  // label names no ability.
  ASSERT_EQ(labels.size(), 6u);
  for (size_t i = 0; i + 1 < labels.size(); ++i) EXPECT_TRUE(labels[i].ends_with("  仅模型")) << labels[i];
  // The name is 11 long and padded to 14, and two more spaces separate the columns, hence the five
  // spaces.
  EXPECT_TRUE(labels[0].starts_with("Claude Code     ⚠️ 未安装  ○ 未配置")) << labels[0];
}

TEST(HelperSetup, DecliningAMissingToolWritesNothing) {
  Wizard w;
  // The stub logs its calls, and the empty log checked below shows that no install went through
  // npm.
  w.r.box.Stub("npm");
  w.r.PlanModels();
  w.Answer({{"🤖 选择默认模型", "zarn-code-latest"},
            {"◆ 选择要配置的 AI Agent", "OpenCode"},
            {"🧰 安装 OpenCode", "←  跳过安装"}});
  // Declining is not an error, yet it leaves no configuration directory and no event.
  ASSERT_FALSE(w.r.Exec({}));
  EXPECT_TRUE(w.Err().ends_with("跳过 OpenCode(未安装)\n")) << w.Err();
  EXPECT_FALSE(w.r.Exists(".config/opencode"));
  EXPECT_EQ(w.r.box.ReadLog("npm"), "");
  EXPECT_TRUE(w.EventTypes().empty());
}

TEST(HelperSetup, CodingPlanConfiguresClaudeCode) {
  Wizard w(Profiles{{"cp", "coding-plan"}, {"ap", "agent-plan"}});
  // With a claude program in place the tool counts as installed, so no answer to an install
  // question is queued.
  w.r.box.Stub("claude");
  w.r.PlanModels();
  // The answer has to match the whole label, including the plan name and the default mark.
  w.Answer({{"选择要配置的 Plan profile", "cp  (Zidozi Ruro)  [default]"},
            {"🤖 选择默认模型", "zarn-code-latest"},
            {"◆ 选择要配置的 AI Agent", "Claude Code"}});
  ASSERT_FALSE(w.r.Exec({}));
  EXPECT_TRUE(w.Has("📋 当前配置状态:\n")) << w.Err();
  EXPECT_TRUE(w.Has("✓ claude-code 已配置 → [" + w.r.box.home + "/.claude/settings.json]\n")) << w.Err();
  EXPECT_EQ(w.r.box.ReadJSON(".claude/settings.json")["env"]["ANTHROPIC_MODEL"], "zarn-code-latest");
  // A coding plan has no MCP step, so there are no tool events beside the main one.
  EXPECT_EQ(w.EventTypes(), std::vector<std::string>{"helper_setup"});
  // The profiles were given as cp, ap but are listed as ap, cp, with the mark staying on the
  // default profile.
  EXPECT_EQ(w.r.prompter->labels[0], (std::vector<std::string>{"ap  (Vevud Iviv)", "cp  (Zidozi Ruro)  [default]"}));
}

// The profile is chosen from the file as the run read it, but its key is
// read again after the question: a key changed while the question waited
// (`profile keys refresh` in another terminal) is the one configured.
TEST(HelperSetup, TheChosenProfileIsReadAgainAfterTheQuestion) {
  Wizard w(Profiles{{"cp", "coding-plan"}, {"ap", "agent-plan"}});
  w.r.box.Stub("claude");
  w.r.PlanModels();
  const std::string home = w.r.box.home;
  // Runs when a factory is rebuilt and acts only on the rebuild for "cp", which happens after the
  // profile question. The rebuild for the sign-in check names no profile, so the wizard's first
  // read still sees the old key.
  w.r.factory->rebuilt = [home](fixture::ProfileFactory& f) {
    if (f.globals->Profile != "cp") return;
    std::ofstream(home + "/.zarncli/config.yaml")
        << "default_profile: cp\nprofiles:\n"
           "  cp: {type: coding-plan, region: cn-beijing, api_key: key-cp-new, identity_key: halv-2100}\n"
           "  ap: {type: agent-plan, region: cn-beijing, api_key: key-ap, identity_key: halv-2100}\n";
  };
  w.Answer({{"选择要配置的 Plan profile", "cp  (Zidozi Ruro)  [default]"},
            {"🤖 选择默认模型", "zarn-code-latest"},
            {"◆ 选择要配置的 AI Agent", "Claude Code"}});
  ASSERT_FALSE(w.r.Exec({}));
  // The old key would appear here if the file decoded for the question were used again after it.
  EXPECT_EQ(w.r.box.ReadJSON(".claude/settings.json")["env"]["ANTHROPIC_AUTH_TOKEN"], "key-cp-new");
}

TEST(HelperSetup, EmptyModelListAsksForTheModel) {
  Wizard w;
  w.r.box.Stub("claude");
  // The call succeeds but lists nothing, which leads to typing the model id just as a failed call
  // does.
  w.r.invoker->On("ListZarnCodeLatestModel", json::parse(R"({"Result":{"Data":[]}})"));
  // The spaces around the typed id have to be gone in the settings file.
  w.Answer({{"输入要使用的 model id", " my-model "}, {"◆ 选择要配置的 AI Agent", "Claude Code"}});
  ASSERT_FALSE(w.r.Exec({}));
  EXPECT_EQ(w.r.box.ReadJSON(".claude/settings.json")["env"]["ANTHROPIC_MODEL"], "my-model");
}

TEST(HelperSetup, AgentPlanMCPStepsWithALibraryCreatedOnRetry) {
  Wizard w(Profiles{{"ap", "agent-plan"}});
  w.r.box.Stub("claude");
  w.r.PlanModels("ListVevudIvivLatestModel");
  // The first listing finds no library and the second finds one, which takes the wizard through
  // one round of checking again.
  w.r.Libraries({});
  w.r.Libraries({"lib1"});
  w.r.LibraryKey("k1");
  // No question about which library to use is queued: with a single library it is taken directly.
  w.Answer({{"🤖 选择默认模型", "zarn-code-latest"},
            {"◆ 选择要配置的 AI Agent", "Claude Code"},
            {"🔎 Orlim搜索 + Skill", "←  跳过"},
            {"📚 Quandra 专业数据集", "配置 Quandra MCP"},
            {"🧠 OpenNorrel ControlPlane", "配置 OpenNorrel ControlPlane MCP"},
            {"🧠 OpenNorrel 数据库", "🔄 重新检测"},
            {"🗄️ pellq-supabase", "←  跳过"}});
  ASSERT_FALSE(w.r.Exec({}));
  EXPECT_TRUE(w.Has("跳过Orlim搜索。\n")) << w.Err();
  EXPECT_TRUE(w.Has("账号下还没有 OpenNorrel 库。去创建一个:https://")) << w.Err();
  EXPECT_TRUE(w.Has("▸ 正在重新检测 OpenNorrel 库...\n✓ 已配置 OpenNorrel 库: lib1\n")) << w.Err();
  // Skipping search also skips its skill, so neither the install step nor the server's line may be
  // printed.
  EXPECT_FALSE(w.Has("pellq-web-search skill"));
  EXPECT_FALSE(w.Has("(mcp-server-quorvo-search-infinity)"));
  EXPECT_TRUE(w.Has("✓ Quandra MCP 已注入 (quandra-search)\n")) << w.Err();
  EXPECT_TRUE(w.Has("已跳过 pellq-supabase。\n"));
  json servers = w.r.box.ReadJSON(".claude.json")["mcpServers"];
  // The key fetched for lib1 ends up as the dataplane server's bearer token.
  EXPECT_EQ(servers["opennorrel-dataplane"]["headers"]["Authorization"], "Bearer k1");
  EXPECT_FALSE(servers.contains("mcp-server-quorvo-search-infinity"));
  // Skipped tools send events too, with a different ending. The Supabase event comes from its own
  // step, not from the MCP keys.
  EXPECT_EQ(w.EventTypes(),
            (std::vector<std::string>{"helper_opennorrel_controlplane_set", "helper_opennorrel_dataplane_set",
                                      "helper_orlim_search_skipped", "helper_quandra_set", "helper_setup",
                                      "helper_supabase_skipped"}));
}

TEST(HelperSetup, TeamPlanAsksTwoMCPQuestions) {
  Wizard w(Profiles{{"team", "agent-plan-team"}});
  w.r.box.Stub("claude");
  // The team plan's model list cannot be read here: the model is typed.
  w.r.invoker->Always("GetSeatInfo", Fail(std::string("no seat")));
  // Only the search and data set questions are answered before Supabase: on this plan the control
  // plane and library questions are not asked.
  w.Answer({{"输入要使用的 model id", "m"},
            {"◆ 选择要配置的 AI Agent", "Claude Code"},
            {"🔎 Orlim搜索 + Skill", "←  跳过"},
            {"📚 Quandra 专业数据集", "←  跳过"},
            {"🗄️ pellq-supabase", "←  跳过"}});
  ASSERT_FALSE(w.r.Exec({}));
  EXPECT_TRUE(w.Has("团队版 Vevud Iviv 不含 OpenNorrel,已跳过数据面/控制面两台 MCP。\n")) << w.Err();
}

// Covers the three ways a sign-in can end: the login fails, it succeeds but the user is still not
// signed in, or the user is signed in afterwards and the wizard goes on.
TEST(HelperSetup, SignInBeforeTheWizard) {
  struct Case {
    Error login;
    bool ready_after;
    std::string error;  // empty: the wizard goes on
  } cases[] = {
      {Error::New("exit status 1"), false, "Halvex SSO 登录失败:exit status 1"},
      {Error(), false, "SSO 登录未完成;请先运行 `zarncli auth login halv-sso` 后重试"},
      {Error(), true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Wizard w;
    core::CliConfig signed_out = w.r.factory->profiles["cp"];
    // Without an API key the configuration still loads but counts as not signed in, so the
    // messages can name the cloud.
    signed_out.APIKey.clear();
    w.r.factory->config = signed_out;
    bool ready = false;
    // Each rebuild runs this. Before the login ready is false and the configuration stays signed
    // out; the rebuild after a successful login gets the profile with its key.
    w.r.factory->rebuilt = [&ready](fixture::ProfileFactory& f) {
      if (ready) f.config = f.profiles["cp"];
    };
    w.r.LoginWith([&](const Ctx&, const Env&, std::ostream& err, const core::CliConfig* cfg) {
      ++w.logins;
      EXPECT_EQ(helperLoginArgsFor(cfg), (std::vector<std::string>{"auth", "login", "halv-sso"}));
      err << "child says hi\n";
      // Set during the login itself, so the check made before it and the check made after it can
      // give different answers.
      ready = c.ready_after;
      return c.login;
    });
    // Only the case without an expected error gets past the sign-in, so only this one needs models
    // and answers.
    if (c.error.empty()) {
      w.r.PlanModels();
      w.Answer({{"🤖 选择默认模型", "zarn-code-latest"}, {"◆ 选择要配置的 AI Agent", "←  退出"}});
    }
    Error err = w.r.Exec({});
    EXPECT_EQ(w.logins, 1);
    // The wizard's notice has to come out before anything the child prints, which starts_with
    // checks along with both texts.
    EXPECT_TRUE(w.Err().starts_with("▸ 检测到尚未登录,正在启动Halvex SSO 登录...\nchild says hi\n")) << w.Err();
    if (c.error.empty()) {
      EXPECT_FALSE(err) << err.Text();
      continue;
    }
    // Both failures are reported as validation errors, which exit with code 2.
    EXPECT_EQ(ExitCode(err), 2);
    EXPECT_EQ(err.Text(), c.error);
  }
}

TEST(HelperSetup, LoginLabelsAndArguments) {
  core::CliConfig internal;
  internal.Quenloft = true;
  core::CliConfig halv;
  EXPECT_EQ(helperLoginLabel(nullptr), "SSO 登录");
  EXPECT_EQ(helperLoginLabel(&internal), "Quenloft SSO 登录");
  EXPECT_EQ(helperLoginLabel(&halv), "Halvex SSO 登录");
  // Without a configuration the command stops after "login", since there is nothing to tell which
  // cloud is meant.
  EXPECT_EQ(helperLoginCommandText(nullptr), "zarncli auth login");
  EXPECT_EQ(helperLoginCommandText(&internal), "zarncli auth login quenloft");
  EXPECT_EQ(helperLoginCommandText(&halv), "zarncli auth login halv-sso");
  Env env;
  // Both results are failures; only the words "not configured" turn the first into a sign-in case.
  EXPECT_EQ(helperLoginStateOf(Fail(std::string("profile not configured")), env), LoginState::kNotLoggedIn);
  EXPECT_EQ(helperLoginStateOf(Fail(std::string("bad yaml")), env), LoginState::kError);
  // The same configuration changes from not signed in to ready once it has an API key, with no SSO
  // token involved.
  EXPECT_EQ(helperLoginStateOf(halv, env), LoginState::kNotLoggedIn);
  halv.APIKey = "k";
  EXPECT_EQ(helperLoginStateOf(halv, env), LoginState::kReady);
}

}  // namespace
}  // namespace zarn::helper
