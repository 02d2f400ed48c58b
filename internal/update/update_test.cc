/*
 * Runs the update check against a temporary home folder and a fake registry. A typical test writes
 * a state file, scripts the registry's answer, calls the check, then reads back the file, the
 * recorded requests or the notice. Two things outlive a single call and need care: the pending
 * notice is process-wide, so tests that publish one clear it again, and background refreshes must
 * be awaited before their effect on the file is examined.
 */
#include "internal/update/update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/common/request_recorder.h"
#include "tests/common/temp_dir.h"
#include "tests/fake/fake_server.h"

namespace zarn::update {
namespace {

using namespace std::chrono_literals;

// Whole Unix seconds, the unit of checked_at. With the 24-hour limit, HoursAgo(23) makes a fresh
// state and HoursAgo(25) a stale one.
int64_t HoursAgo(int h) {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() -
         h * 3600;
}

// A fresh HOME, the check switched on, a fake registry and no telemetry.
class UpdateTest : public ::testing::Test {
 protected:
  UpdateTest() {
    env.home = home.Path();
    // The map is replaced as a whole, so a CI or RUN_ID variable of the machine running the tests
    // is not in it and cannot switch the check off.
    env.vars = {{"ZARNCLI_SKIP_POSTINSTALL", "1"}, {"ZARNCLI_REGISTRY_URL", registry.BaseURL()}};
  }
  void WriteState(std::string_view json) { home.WriteFile(".zarncli/update-state.json", json); }
  std::string State() { return home.ReadFile(".zarncli/update-state.json"); }

  testutil::TempDir home;
  fake::FakeServer registry;
  zarn::Env env;
};

TEST(UpdateVersions, ParseAndCompare) {
  EXPECT_EQ(ParseVersion("v1.2.3"), (std::array<uint64_t, 3>{1, 2, 3}));
  // Leading zeros and everything from the suffix on are dropped, leaving 1, 2, 3.
  EXPECT_EQ(ParseVersion("01.002.3-beta+b5"), (std::array<uint64_t, 3>{1, 2, 3}));
  EXPECT_EQ(ParseVersion("9223372036854775807.0.0"), (std::array<uint64_t, 3>{9223372036854775807ULL, 0, 0}));
  // Each part is capped at the int64 maximum although it is returned as uint64:
  // 9223372036854775807 parses above, one more is rejected here.
  for (auto bad : {"1.2", "1.2.3.4", "a.b.c", "1..3", "1.2.x", "18446744073709551616.0.0", "9223372036854775808.0.0", ""}) {
    EXPECT_FALSE(ParseVersion(bad).has_value()) << bad;
  }
  // Suffixes do not count, so 1.0.4-beta equals 1.0.4 and is not newer. Parts compare as numbers
  // from the left: 2 beats 1 whatever follows. An unparsable first version is never newer, while a
  // parsable one beats an unparsable second.
  struct {
    const char *a, *b;
    bool newer;
  } cases[] = {
      {"1.0.4", "1.0.3", true},   {"1.0.3", "1.0.3", false},       {"1.0.2", "1.0.3", false},
      {"v1.1.0", "1.0.3", true},  {"1.0.4-beta", "1.0.4", false},  {"2.0.0", "1.99.99", true},
      {"junk", "1.0.0", false},   {"1.0.0", "junk", true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsNewer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(UpdateVersions, ReleasesOnly) {
  // A tail of count and "g" plus hex digits marks a build between releases only when the hash is
  // long enough: five digits still pass as a release, the seven and ten digits below do not.
  for (auto v : {"1.0.3", "v1.0.3", "1.0.3-beta", "1.0.3-5-gabc12"}) EXPECT_TRUE(internal::IsRelease(v)) << v;
  for (auto v : {"1.0.3-5-g1a2b3c4", "v2.0.0-12-gdeadbeef99", "dev", "1.0"}) EXPECT_FALSE(internal::IsRelease(v)) << v;
}

TEST(UpdateVersions, NoticeTexts) {
  UpdateInfo info{"1.0.3", "1.0.4", " @scope/pkg "};
  EXPECT_EQ(info.Message(), "zarncli 1.0.4 available, current 1.0.3");
  EXPECT_EQ(info.InstallCommand(), "kwnpm install -g @scope/pkg");
  // A name that is blank after trimming falls back to kDefaultPackageName.
  info.PackageName = "  ";
  EXPECT_EQ(info.InstallCommand(), "kwnpm install -g @pellq-kor/zarn-cli");
}

TEST_F(UpdateTest, SkipRules) {
  // The baseline: without it, the skips below could come from the fixture's own environment.
  EXPECT_FALSE(internal::ShouldSkip("1.0.3", env));
  for (auto v : {"", "dev", "DEV", "1.0.3-5-g1a2b3c4", "nonsense"}) EXPECT_TRUE(internal::ShouldSkip(v, env)) << v;
  for (const char* var : {"ZARNCLI_NO_UPDATE_NOTIFIER", "CI", "BUILD_NUMBER", "RUN_ID"}) {
    zarn::Env e = env;
    // The value "false" still skips: the variable's presence decides, not its meaning as a
    // boolean. Each variable is set in its own copy of env, so it is tested alone.
    e.vars[var] = "false";
    EXPECT_TRUE(internal::ShouldSkip("1.0.3", e)) << var;
  }
}

TEST_F(UpdateTest, NoticeComesFromTheSavedState) {
  // checked_at is 1, a moment in 1970, in every readable row: the age of the state matters to the
  // refresh, not to the notice. The saved text is reported as it stands, so "v1.1.0" keeps its
  // "v".
  struct {
    const char* state;
    std::optional<std::string> latest;
  } cases[] = {
      {R"({"latest_version":"1.0.4","checked_at":1})", "1.0.4"},
      {R"({"latest_version":"v1.1.0","checked_at":1})", "v1.1.0"},
      {R"({"latest_version":"1.0.3","checked_at":1})", std::nullopt},
      {R"({"latest_version":"1.0.2","checked_at":1})", std::nullopt},
      {R"({"latest_version":"","checked_at":1})", std::nullopt},
      {R"({"latest_version":"1.0.4",)", std::nullopt},
      {R"({"latest_version":104,"checked_at":1})", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    WriteState(c.state);
    auto info = CheckCached("1.0.3", "@pellq-kor/zarn-cli", env);
    // An assertion that stops the test, so that c.latest is dereferenced below only when it holds
    // a value.
    ASSERT_EQ(info.has_value(), c.latest.has_value()) << c.state;
    if (info) {
      EXPECT_EQ(info->Latest, *c.latest);
      EXPECT_EQ(info->Current, "1.0.3");
      EXPECT_EQ(info->PackageName, "@pellq-kor/zarn-cli");
    }
  }
  WriteState(R"({"latest_version":"1.0.4","checked_at":1})");
  // The same state that gave a notice in the first row gives none once the run counts as skipped.
  env.vars["CI"] = "1";
  EXPECT_FALSE(CheckCached("1.0.3", "", env).has_value());
}

TEST_F(UpdateTest, RefreshAsksTheRegistryOnlyWhenStale) {
  registry.Expect().Method("GET").Path("/@pellq-kor/zarn-cli/latest").Respond(200, R"({"name":"x","version":"1.2.0"})");
  WriteState(R"({"latest_version":"1.0.4","checked_at":)" + std::to_string(HoursAgo(23)) + "}");
  RefreshCache("1.0.3", "@pellq-kor/zarn-cli", env);
  EXPECT_TRUE(registry.Requests().empty());

  WriteState(R"({"latest_version":"1.0.4","checked_at":)" + std::to_string(HoursAgo(25)) + "}");
  RefreshCache("1.0.3", "@pellq-kor/zarn-cli", env);
  std::string saved = State();
  // Only the start is compared, because checked_at is the time of this run.
  EXPECT_TRUE(saved.starts_with(R"({"latest_version":"1.2.0","checked_at":)")) << saved;
  EXPECT_NE(saved.back(), '\n');
  struct stat st{};
  ASSERT_EQ(::stat(home.Join(".zarncli/update-state.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// No state is written first, so the folder does not exist and the refresh has to create it, open
// to its owner only.
TEST_F(UpdateTest, TheFirstCheckMakesAPrivateFolder) {
  registry.Expect().Path("/@pellq-kor/zarn-cli/latest").Respond(200, R"({"version":"1.0.3"})");
  RefreshCache("1.0.3", "@pellq-kor/zarn-cli", env);
  struct stat st{};
  ASSERT_EQ(::stat(home.Join(".zarncli").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The saved version equals the running one, which is not newer.
  EXPECT_FALSE(CheckCached("1.0.3", "", env).has_value());
}

TEST_F(UpdateTest, BadRegistryAnswersLeaveTheStateAlone) {
  // Two days old, so every refresh below really asks; with a fresh state the file would stay
  // unchanged without testing the answers.
  std::string stale = R"({"latest_version":"1.0.4","checked_at":)" + std::to_string(HoursAgo(48)) + "}";
  // The 404 carries a well-formed higher version, which shows that the status is checked as well
  // as the body.
  struct {
    int status;
    const char* body;
  } answers[] = {{404, R"({"version":"9.9.9"})"}, {200, "<html>garbage"}, {200, R"({"version":""})"},
                 {200, R"({"version":12})"},      {500, ""}};
  for (const auto& a : answers) {
    registry.Expect().Path("/@pellq-kor/zarn-cli/latest").Respond(a.status, a.body);
    WriteState(stale);
    RefreshCache("1.0.3", "@pellq-kor/zarn-cli", env);
    // The comparison covers the whole file, so checked_at has not advanced either and the next run
    // will ask again.
    EXPECT_EQ(State(), stale) << a.status << " " << a.body;
  }
  registry.Expect().Path("/@pellq-kor/zarn-cli/latest").Respond(404);
  EXPECT_EQ(internal::FetchLatestVersion("", env).error().Text(), "registry: HTTP 404");
}

TEST_F(UpdateTest, AnUnreadableStateIsRewrittenByTheNextCheck) {
  registry.Expect().Path("/@pellq-kor/zarn-cli/latest").Respond(200, R"({"version":"1.0.9"})");
  WriteState("{not json");
  // The empty package name stands for the default one, as the path expected above shows.
  RefreshCache("1.0.3", "", env);
  EXPECT_TRUE(State().starts_with(R"({"latest_version":"1.0.9",)")) << State();
}

// A state that cannot be read as one (a number beyond a double, nesting
// past the reader's limit, a folder in its place) is no state: no notice,
// and the next check rewrites it.
TEST_F(UpdateTest, ACorruptStateReadsAsNoState) {
  std::string deep = std::string(60000, '[') + std::string(60000, ']');
  // Each JSON object names 1.0.9, newer than 1.0.3, so the missing notice shows that one bad value
  // discards the whole state, even in the unknown field "x".
  for (std::string state : {std::string(R"({"latest_version":"1.0.9","checked_at":1e999})"),
                            std::string(R"({"latest_version":"1.0.9","checked_at":1,"x":-1e400})"), deep,
                            std::string("{\"latest_version\":\"1.0.9\xff\",\"checked_at\":1e400}")}) {
    WriteState(state);
    EXPECT_FALSE(CheckCached("1.0.3", "", env).has_value()) << state.substr(0, 60);
    registry.Expect().Path("/@pellq-kor/zarn-cli/latest").Respond(200, R"({"version":"1.0.7"})");
    RefreshCache("1.0.3", "", env);
    EXPECT_TRUE(State().starts_with(R"({"latest_version":"1.0.7",)")) << State().substr(0, 60);
  }
  // A folder takes the file's place; here only the reading side is checked.
  ASSERT_EQ(::unlink(home.Join(".zarncli/update-state.json").c_str()), 0);
  ASSERT_EQ(::mkdir(home.Join(".zarncli/update-state.json").c_str(), 0700), 0);
  EXPECT_FALSE(CheckCached("1.0.3", "", env).has_value());
}

// checked_at comes from a file anyone may edit: the age of the state is
// held at the int64 limits instead of overflowing.
TEST_F(UpdateTest, CheckedAtAtTheInt64LimitsDoesNotOverflow) {
  registry.Expect().Path("/@pellq-kor/zarn-cli/latest").Respond(200, R"({"version":"1.0.8"})");
  // Subtracting the int64 minimum from the current time would overflow; held at the maximum, the
  // age exceeds 24 hours and the refresh asks.
  WriteState(R"({"latest_version":"1.0.4","checked_at":-9223372036854775808})");
  RefreshCache("1.0.3", "", env);
  EXPECT_TRUE(State().starts_with(R"({"latest_version":"1.0.8",)")) << State();
  // The recorder's list grows over the whole test, so the second refresh is judged against this
  // count and not against zero.
  size_t asked = registry.Requests().size();
  // A check from the far future counts as fresh.
  WriteState(R"({"latest_version":"1.0.4","checked_at":9223372036854775807})");
  RefreshCache("1.0.3", "", env);
  EXPECT_EQ(registry.Requests().size(), asked);
  EXPECT_EQ(CheckCached("1.0.3", "", env)->Latest, "1.0.4");
}

TEST_F(UpdateTest, SkippedRunsTouchNothing) {
  env.vars["RUN_ID"] = "42";
  RefreshCache("1.0.3", "@pellq-kor/zarn-cli", env);
  CheckAsync("1.0.3", "@pellq-kor/zarn-cli", env);
  // Gives a task started by mistake time to reach the registry or the home folder before both are
  // checked.
  internal::WaitForBackground(5s);
  EXPECT_TRUE(registry.Requests().empty());
  struct stat st{};
  EXPECT_NE(::stat(home.Join(".zarncli").c_str(), &st), 0);
}

// Nothing can answer under the reserved .example domain, the built-in
// registry's among them: the check asks nothing there and starts no task,
// and the state stays as it was; the notice an earlier check saved is still
// shown.
TEST_F(UpdateTest, NoRequestToARegistryThatCannotAnswer) {
  const std::string stale = R"({"latest_version":"1.0.5","checked_at":)" + std::to_string(HoursAgo(30)) + "}";
  // The null entry means that the variable is unset; the cast gives the list one element type.
  for (const char* url : {static_cast<const char*>(nullptr), "https://registry.example", "https://npm.corp.example/"}) {
    zarn::Env e = env;
    if (url) {
      e.vars["ZARNCLI_REGISTRY_URL"] = url;
    } else {
      e.vars.erase("ZARNCLI_REGISTRY_URL");
    }
    WriteState(stale);
    // Clears the notice of the previous round, so the one read below comes from this CheckAsync.
    SetPending(std::nullopt, e);
    testutil::RequestRecorder seen;
    CheckAsync("1.0.3", "@pellq-kor/zarn-cli", e);
    internal::WaitForBackground(5s);
    RefreshCache("1.0.3", "@pellq-kor/zarn-cli", e);
    EXPECT_EQ(seen.URLs(), std::vector<std::string>{}) << (url ? url : "(unset)");
    EXPECT_EQ(State(), stale);
    auto pending = GetPending();
    ASSERT_TRUE(pending) << (url ? url : "(unset)");
    EXPECT_EQ(pending->Latest, "1.0.5");
  }
  SetPending(std::nullopt, env);
}

TEST_F(UpdateTest, CheckAsyncPublishesTheSavedNoticeAndRefreshesForLaterRuns) {
  registry.Expect().Path("/@pellq-kor/zarn-cli/latest").Respond(200, R"({"version":"1.0.6"})");
  WriteState(R"({"latest_version":"1.0.5","checked_at":)" + std::to_string(HoursAgo(30)) + "}");
  SetPending(std::nullopt, env);
  CheckAsync("1.0.3", "@pellq-kor/zarn-cli", env);
  // Read before the wait on purpose: CheckAsync publishes from the saved state before it returns,
  // and the refresh changes only the file.
  auto pending = GetPending();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->Latest, "1.0.5");  // this run shows what an earlier run saved
  // The file can be compared only after the task has ended; the wait also keeps the task from
  // outliving the registry and home folder it uses.
  internal::WaitForBackground(10s);
  EXPECT_TRUE(State().starts_with(R"({"latest_version":"1.0.6",)"));
  EXPECT_EQ(CheckCached("1.0.3", "", env)->Latest, "1.0.6");
  SetPending(std::nullopt, env);
  EXPECT_FALSE(GetPending());
}

}  // namespace
}  // namespace zarn::update
