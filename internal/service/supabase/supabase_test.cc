/*
 * Exercises the database program's bridge from text parsing up to the whole configure flow. The
 * pure helpers (skill status, eligibility, login arguments, credential record) are checked
 * directly. Inject and Configure run in a sandbox where stub programs stand in for the real ones
 * and log their arguments one per line, so a test sees both the returned error and what a program
 * was given. BridgeFixture ties this together: changes to the sandbox environment, such as a
 * narrower PATH, go before Make, which hands that environment to the Bridge.
 */
#include "internal/service/supabase/supabase.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "base/core/json_library.h"
#include "base/core/strings.h"
#include "internal/auth/identity_store.h"
#include "internal/service/duvuror/testing_sandbox.h"

namespace zarn::supabase {
namespace {

using duvuror::testing::Sandbox;

// Finding "installed" in the text is not enough: "not installed", "Installed? not found" and
// "installed, config missing" must read as false, and so must an empty text.
TEST(SupabaseSkill, StatusTextsReadInAnyCase) {
  struct Case {
    const char* text;
    bool want;
  } cases[] = {
      {"skill: INSTALLED", true},   {"Installed (v1.2)", true},   {"skill not installed", false},
      {"Installed? not found", false}, {"installed, config missing", false}, {"", false},
      {"ready", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parseSkillInstalled(c.text), c.want) << c.text;
}

// The tenant is compared without its surrounding spaces, so " halv " passes, and an agent-plan
// type does not help a foreign tenant.
TEST(SupabaseEligible, HalvTenantAndAgentPlanTypes) {
  struct Case {
    const char* tenant;
    const char* type;
    bool want;
  } cases[] = {
      {"", "agent-plan", true},       {" halv ", "agent-plan-team", true}, {"quenloft", "agent-plan", false},
      {"halv", "coding-plan", false}, {"", "platform", false},
  };
  for (const auto& c : cases) {
    core::ProfileConfig p;
    p.Tenant = c.tenant;
    p.Type = c.type;
    p.IdentityKey = "id-1";
    EXPECT_EQ(Eligible(&p), c.want) << c.tenant << "/" << c.type;
    // Blanking the identity turns the rows that were eligible a moment ago to false, which shows
    // that a key of spaces counts as no identity.
    p.IdentityKey = " ";
    EXPECT_FALSE(Eligible(&p)) << c.tenant << "/" << c.type << " without an identity";
  }
  EXPECT_FALSE(Eligible(nullptr));
}

// The seat needs both the team type and a non-blank id: a personal plan drops "seat-1" though it
// was given, and a team plan with a seat of spaces gets the personal arguments.
TEST(SupabaseLogin, SeatOnlyForTheTeamPlanWithASeat) {
  std::vector<std::string> personal = {"login", "--credential-file", "/t/f.json", "--profile", "zarn_login",
                                       "--is-agent-plan", "--skip-region", "--yes"};
  EXPECT_EQ(buildLoginArgs("/t/f.json", "agent-plan", "seat-1"), personal);
  EXPECT_EQ(buildLoginArgs("/t/f.json", "agent-plan-team", "  "), personal);
  std::vector<std::string> team = personal;
  // Index 6 is where "--skip-region" stands in the personal list, so the seat pair goes right
  // after "--is-agent-plan".
  team.insert(team.begin() + 6, {"--agent-plan-seat-id", "seat-1"});
  EXPECT_EQ(buildLoginArgs("/t/f.json", "agent-plan-team", "seat-1"), team);
}

TEST(SupabaseCredential, LayoutAndExpiry) {
  Env env;
  env.vars["ZARNCLI_SIGNIN_URL"] = "https://signin.test";
  const int64_t now = 1767225600000;  // 2026-01-01T00:00:00Z
  // Expiry less now is 90500 - 250 = 90250 ms, which is cut to 90 whole seconds; the 250 ms also
  // vanish from issued_at. The blank client id gives way to the default one, and the sign-in
  // address comes from the environment.
  auto got = BuildCredentialFile("qrn:user", "idt", "rt", "  ", 5, "ak", "sk", "st", now + 90500, now + 250, env);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, R"({
  "login_session": "qrn:user",
  "access_token": {
    "access_key_id": "ak",
    "secret_access_key": "sk",
    "session_token": "st"
  },
  "refresh_token": "rt",
  "id_token": "idt",
  "scope": "Console:All:All",
  "client_id": "qrn:signin:::devtools/same-device",
  "endpoint_url": "https://signin.test",
  "issued_at": "2026-01-01T00:00:00Z",
  "expires_in": 90,
  "token_type": "urn:ietf:params:oauth:token-type:access_token_sts"
})");
  // An expiry 500 ms in the past must give 0, not a negative lifetime, and a client id that is
  // present is trimmed, " c " to "c".
  got = BuildCredentialFile("q", "i", "r", " c ", 0, "ak", "sk", "st", now - 500, now, env);
  ASSERT_TRUE(got);
  auto doc = nlohmann::json::parse(*got);
  EXPECT_EQ(doc["expires_in"], 0);
  EXPECT_EQ(doc["client_id"], "c");

  // Missing parts are named together in one error. The empty secret key alone makes the whole STS
  // triple count as missing, while the empty client id is not reported because it has a default.
  got = BuildCredentialFile(" ", "i", "", "", 0, "ak", "", "st", now, now, env);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "credential 缺字段: login_session(qrn), refresh_token, access_token(sts)");
}

// A JWT whose claims carry the qrn (no signature is checked).
std::string IDToken() {
  return "e30.eyJzdWIiOiIyMTAwIiwicXJuIjoicXJuOmlhbTo6MjEwMDp1c2VyL2EifQ.sig";  // {"sub":"2100","qrn":"qrn:iam::2100:user/a"}
}

// The box must be declared before tmp, whose initialiser asks it for a path.
struct BridgeFixture {
  Sandbox box;
  std::string tmp = box.Path("tmp");
  const char* kKey = "halv-2100";

  BridgeFixture() {
    std::filesystem::create_directories(tmp);
    // Temporary files land in a directory of the fixture's own, so a test can prove that nothing
    // was left behind by finding it empty.
    box.env.vars["TMPDIR"] = tmp;
  }
  // Stores the identity token and its STS under kKey. It returns void because the ASSERT macros
  // need that, and an empty refresh_token sets up the failing credential case.
  void SaveIdentity(const std::string& refresh_token) {
    auth::IdentityKey key{kKey};
    auth::IdentityToken tok{.IDToken = IDToken(), .RefreshToken = refresh_token, .ClientID = "cid"};
    ASSERT_FALSE(auth::SaveIdentityTokenFull(key, tok, box.env));
    // Milliseconds since the epoch on the real clock, unlike the fixed time that the tests pass to
    // Inject.
    int64_t in_an_hour = std::chrono::duration_cast<std::chrono::milliseconds>(
                             (std::chrono::system_clock::now() + std::chrono::hours(1)).time_since_epoch())
                             .count();
    ASSERT_FALSE(auth::SaveIdentitySTS(key, "AK", "SK", "ST", in_an_hour, box.env));
  }
  Bridge Make() {
    Bridge b(box.env);
    b.refreshers = {};  // a refresh would be a fault here: the STS are fresh
    return b;
  }
  // The stub's log line after "--credential-file" was recorded with the
  // file's mode and first bytes by the stub itself.
  void StubLogin(int code) {
    // $3 is the credential path because the arguments start with login, --credential-file, path.
    // Mode and content have to be copied while the stub runs, since the file is gone once Inject
    // returns.
    box.Stub("pellq-supabase-cli", code, "login said no",
             "f=\"$3\"; stat -c %a \"$f\" > '" + box.Log("mode") + "'; cat \"$f\" > '" + box.Log("file") + "'");
  }
};

TEST(SupabaseInject, LoginGetsTheFileWhichIsGoneAfterwards) {
  // Exit status 0 and 1 run the same checks, as the file must be removed whether the login
  // succeeds or fails.
  for (int code : {0, 1}) {
    SCOPED_TRACE(code);
    BridgeFixture f;
    f.SaveIdentity("rt");
    f.StubLogin(code);
    Error err = f.Make().Inject(Ctx::Background(), f.kKey, "agent-plan", "", 1767225600000);
    std::vector<std::string> args = SplitTrimmed(f.box.ReadLog("pellq-supabase-cli"), '\n');
    // Eight arguments is the personal form; a seat pair would make ten.
    ASSERT_EQ(args.size(), 8u);
    EXPECT_EQ(args[0], "login");
    EXPECT_TRUE(args[2].starts_with(f.tmp + "/zarncli-bs-") && args[2].ends_with(".json")) << args[2];
    EXPECT_EQ(TrimSpace(f.box.ReadLog("mode")), "600");
    auto doc = nlohmann::json::parse(f.box.ReadLog("file"));
    // SaveIdentity is given no login session: the value is the qrn claim inside the ID token.
    EXPECT_EQ(doc["login_session"], "qrn:iam::2100:user/a");
    EXPECT_EQ(doc["access_token"]["session_token"], "ST");
    EXPECT_EQ(doc["client_id"], "cid");
    EXPECT_FALSE(std::filesystem::exists(args[2]));
    EXPECT_TRUE(std::filesystem::is_empty(f.tmp));
    if (code == 0) {
      EXPECT_FALSE(err) << err.Text();
    } else {
      ASSERT_TRUE(err);
      // The error carries both the exit status and what the program printed.
      EXPECT_EQ(err.Text(), "pellq-supabase-cli login: exit status 1 (login said no)");
    }
  }
}

TEST(SupabaseInject, MissingRefreshTokenOrProgramLeavesNoFile) {
  BridgeFixture f;
  f.SaveIdentity("");
  f.StubLogin(0);
  Error err = f.Make().Inject(Ctx::Background(), f.kKey, "agent-plan", "", 1767225600000);
  ASSERT_TRUE(err);
  // The record is refused before the program runs, hence the empty stub log below.
  EXPECT_EQ(err.Text(), "credential 缺字段: refresh_token");
  EXPECT_TRUE(std::filesystem::is_empty(f.tmp));
  EXPECT_EQ(f.box.ReadLog("pellq-supabase-cli"), "");

  BridgeFixture g;
  g.SaveIdentity("rt");
  err = g.Make().Inject(Ctx::Background(), g.kKey, "agent-plan", "", 1767225600000);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "pellq-supabase-cli 未在 PATH 中找到");
  EXPECT_TRUE(std::filesystem::is_empty(g.tmp));

  // The program is still absent here, yet the unknown identity is what gets reported, so reading
  // the identity comes first.
  err = g.Make().Inject(Ctx::Background(), "halv-9999", "agent-plan", "", 0);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Text().starts_with("读 identity token: ")) << err.Text();
}

// Each row has a later fault too, or passes the earlier checks, which fixes the order: tenant,
// then plan type, then identity. The wrong tenant also lacks an identity, for example, but only
// the tenant is named.
TEST(SupabaseConfigure, RefusalsInOrder) {
  BridgeFixture f;
  struct Case {
    core::ProfileConfig profile;
    const char* error;
  } cases[] = {
      {{.Tenant = "quenloft", .Type = "agent-plan"}, "pellq-supabase 集成仅Halvex (halv) 租户支持"},
      {{.Type = "coding-plan"}, "当前 profile (type=coding-plan) 不是 agent-plan 家族, 不支持 pellq-supabase 集成"},
      {{.IdentityKey = " ", .Type = "agent-plan"}, "profile 无 identity (identity_key 为空)"},
  };
  for (const auto& c : cases) {
    std::ostringstream w;
    Error err = f.Make().Configure(Ctx::Background(), &c.profile, nullptr, w);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), c.error);
  }
  std::ostringstream w;
  EXPECT_EQ(f.Make().Configure(Ctx::Background(), nullptr, nullptr, w).Text(), "nil profile");
}

TEST(SupabaseConfigure, InstallNotesWhenTheProgramIsMissing) {
  core::ProfileConfig p{.IdentityKey = "halv-2100", .Type = "agent-plan"};
  {
    // No npm on the PATH.
    BridgeFixture f;
    // Narrowing PATH to the stub directory keeps an npm installed on the machine from being found.
    f.box.env.vars["PATH"] = f.box.bin;
    std::ostringstream w;
    Error err = f.Make().Configure(Ctx::Background(), &p, nullptr, w);
    EXPECT_EQ(err.Text(), "pellq-supabase-cli 未就绪 (安装失败或安装指令缺失)");
    EXPECT_EQ(w.str(), "▸ 正在安装 pellq-supabase-cli ...\n未找到 npm,请先安装 Node.js / npm 后重试。\n");
  }
  {
    // npm runs but the program still is not there.
    BridgeFixture f;
    f.box.env.vars["PATH"] = f.box.bin;
    // This npm succeeds without adding the program, so success of the installer must not be taken
    // as proof.
    f.box.Stub("npm");
    std::ostringstream w;
    Error err = f.Make().Configure(Ctx::Background(), &p, nullptr, w);
    EXPECT_EQ(err.Text(), "pellq-supabase-cli 未就绪 (安装失败或安装指令缺失)");
    EXPECT_EQ(f.box.ReadLog("npm"), "i\n-g\n@pellq-supabase/cli\n");
    EXPECT_TRUE(w.str().ends_with("pellq-supabase-cli 安装后仍未在 PATH 中找到 (npm 全局 bin 不在 PATH?)。\n")) << w.str();
  }
  {
    BridgeFixture f;
    Bridge b = f.Make();
    // With an empty install spec there is nothing to run, and the user gets the manual command
    // instead.
    b.install = {};
    std::ostringstream w;
    EXPECT_TRUE(b.Configure(Ctx::Background(), &p, nullptr, w));
    EXPECT_EQ(w.str(), "pellq-supabase-cli 未安装。请手动 `npm i -g @pellq-supabase/cli` 后重试。\n");
  }
}

// Three calls go through a missing fetcher, a failing one whose error is passed on, and one whose
// padded seat is trimmed to "seat-9".
TEST(SupabaseConfigure, TeamPlanAsksForTheSeat) {
  BridgeFixture f;
  f.SaveIdentity("rt");
  f.StubLogin(0);
  core::ProfileConfig p{.IdentityKey = "halv-2100", .Type = "agent-plan-team"};
  std::ostringstream w;
  Error err = f.Make().Configure(Ctx::Background(), &p, nullptr, w);
  EXPECT_EQ(err.Text(), "企业版注入缺 seat 查询通道 (seatFetcher 为 nil)");
  err = f.Make().Configure(Ctx::Background(), &p, [](const Ctx&) -> Result<std::string> { return Fail("denied"); }, w);
  EXPECT_EQ(err.Text(), "未取到 agent-plan-team seat ID: denied");
  err = f.Make().Configure(Ctx::Background(), &p, [](const Ctx&) -> Result<std::string> { return " seat-9 "; }, w);
  ASSERT_FALSE(err) << err.Text();
  std::string log = f.box.ReadLog("pellq-supabase-cli");
  // Searching for a run of lines tolerates other calls in the log, and the trailing --skip-region
  // pins the seat's place.
  EXPECT_NE(log.find("--agent-plan-seat-id\nseat-9\n--skip-region"), std::string::npos) << log;
  EXPECT_TRUE(w.str().ends_with("✓ 已安装HalvexSupabase CLI+Skill并登录\n")) << w.str();
}

TEST(SupabaseSkill, StatusOfTheProgram) {
  BridgeFixture f;
  // With no program on the PATH the answer is false and nothing is run.
  EXPECT_FALSE(f.Make().SkillInstalled(Ctx::Background()));
  EXPECT_EQ(f.box.ReadLog("pellq-supabase-cli"), "");
  f.box.Stub("pellq-supabase-cli", 0, "Skill Installed");
  EXPECT_TRUE(f.Make().SkillInstalled(Ctx::Background()));
  EXPECT_EQ(f.box.ReadLog("pellq-supabase-cli"), "skills\nstatus\n");
  // A non-zero exit outweighs the word "installed" in the output.
  f.box.Stub("pellq-supabase-cli", 3, "installed");
  EXPECT_FALSE(f.Make().SkillInstalled(Ctx::Background()));
  // A status query that hangs is cut off by its time-out.
  f.box.Stub("pellq-supabase-cli", 0, "installed", "sleep 30");
  Bridge b = f.Make();
  // 200 ms keeps the test short; the default would wait 8 seconds.
  b.skill_status_timeout = std::chrono::milliseconds(200);
  EXPECT_FALSE(b.SkillInstalled(Ctx::Background()));
}

}  // namespace
}  // namespace zarn::supabase
