/*
 * Tests the credential file end to end and its text merge on its own. Most tests make a TempHome,
 * put exact text at Path(env), call a saver or loader with that env, then compare the file's
 * bytes, its mode or the loaded value. MergeRules and the 48-hour test need no file: they call
 * mergeEnvText and the functions that take an explicit "now". Error texts are compared word for
 * word, so changing a message breaks a test here.
 */
#include "internal/auth/env_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/files/files.h"
#include "tests/common/temp_home.h"

namespace zarn::auth {
namespace {

using store::files::TempHome;
using store::files::FileMode;
using store::files::ReadText;
using store::files::WriteText;

TEST(EnvFile, PathsFollowTheEnvironmentsHome) {
  TempHome home;
  EXPECT_EQ(Dir(home.env()), home.path() + "/.zarncli");
  EXPECT_EQ(Path(home.env()), home.path() + "/.zarncli/.env");
  {
    // The second home is made while the first still exists, so the folder has to come from the Env
    // passed in and not from a value remembered after the first call.
    TempHome other;
    EXPECT_EQ(Dir(other.env()), other.path() + "/.zarncli");
  }
  EXPECT_EQ(Dir(Env{}), ".zarncli");
}

TEST(EnvFile, MergeKeepsCommentsBlankLinesAndOtherKeysInPlace) {
  TempHome home;
  WriteText(Path(home.env()), "# my credentials\n\nB=1\nA=old\n");
  // An Error is true when it holds a failure, so ASSERT_FALSE here means that the save succeeded.
  // Only the line of A may change: it keeps its place after B and gains quotes.
  ASSERT_FALSE(saveEnvVars({{"A", "x"}}, home.env()));
  EXPECT_EQ(ReadText(Path(home.env())), "# my credentials\n\nB=1\nA=\"x\"\n");
  EXPECT_EQ(FileMode(Path(home.env())), 0600u);
}

TEST(EnvFile, SaveIntoMissingHomeCreatesPrivateFolderAndFile) {
  TempHome home;
  ASSERT_FALSE(SaveRefreshToken("r1", home.env()));
  EXPECT_EQ(FileMode(Dir(home.env())), 0700u);
  EXPECT_EQ(FileMode(Path(home.env())), 0600u);
  EXPECT_EQ(ReadText(Path(home.env())), "HALVEX_REFRESH_TOKEN=\"r1\"\n");
}

// Each case gives the text before, the updates and the exact text after. An update touches all
// lines of its key, also one with spaces around the name such as " A = 3". A "#" line is no key
// line, so updating c leaves "# c=1" alone and appends a new line. Blank lines at the end are
// dropped even when no key changes.
TEST(EnvFile, MergeRules) {
  struct Case {
    const char* name;
    std::string current;
    EnvVars updates;
    std::string want;
  } cases[] = {
      {"empty value drops every line of the key", "A=1\nB=2\n A = 3\n", {{"A", ""}}, "B=2\n"},
      {"empty value for an absent key only tidies the end", "B=2\n\n\n", {{"A", ""}}, "B=2\n"},
      {"new key appended after the last non-blank line", "B=2\n\n  \n", {{"A", "v"}}, "B=2\nA=\"v\"\n"},
      {"a save that leaves nothing writes an empty file", "A=1\n\n", {{"A", ""}}, ""},
      {"values lose quotes and line breaks", "", {{"A", "a\"b\r\nc"}}, "A=\"abc\"\n"},
      {"every line of a repeated key is rewritten", "A=1\nx\nA=2\n", {{"A", "n"}}, "A=\"n\"\nx\nA=\"n\"\n"},
      {"lines that are not key lines stay untouched", "  # c=1\n=x\nno-equals\n", {{"c", "2"}},
       "  # c=1\n=x\nno-equals\nc=\"2\"\n"},
      {"a file without a final newline gets one", "B=2", {{"C", "3"}}, "B=2\nC=\"3\"\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(mergeEnvText(c.current, c.updates), c.want) << c.name;
}

// Quotes are removed from either end on their own, so the unbalanced "open and close" both lose
// theirs. Spaces outside the quotes are trimmed while those inside stay, and of two D lines the
// later one wins.
TEST(EnvFile, ReaderRules) {
  TempHome home;
  WriteText(Path(home.env()),
           "E1=\"\"\nE2=\n=ignored\nO1=\"open\nO2=close\"\n  K  =  \" in side \"  \n# C=1\nD=first\nD=second\n");
  auto vars = readEnvVars(home.env());
  ASSERT_TRUE(vars) << vars.error().Text();
  EXPECT_EQ(vars->at("E1"), "");
  EXPECT_EQ(vars->at("E2"), "");
  EXPECT_EQ(vars->count(""), 0u);
  EXPECT_EQ(vars->at("O1"), "open");
  EXPECT_EQ(vars->at("O2"), "close");
  EXPECT_EQ(vars->at("K"), " in side ");
  EXPECT_EQ(vars->count("C"), 0u);
  EXPECT_EQ(vars->count("# C"), 0u);
  EXPECT_EQ(vars->at("D"), "second");
}

TEST(EnvFile, UnreadableFileIsAnErrorAndIsNeverReplaced) {
  TempHome home;
  // A folder where the file should be: it exists but cannot be read as text.
  std::filesystem::create_directories(Path(home.env()));
  // The file inside makes the folder non-empty and shows afterwards that nothing in it was
  // touched. A save that took a failed read for an empty file would lose the lines it could not
  // see.
  WriteText(Path(home.env()) + "/keep", "x");
  Error err = SaveToken("t", home.env());
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find(Path(home.env())), std::string::npos) << err.Text();
  EXPECT_TRUE(std::filesystem::is_directory(Path(home.env())));
  EXPECT_EQ(ReadText(Path(home.env()) + "/keep"), "x");
}

TEST(EnvFile, TokenRoundTripAndTimestamp) {
  TempHome home;
  // Without a file LoadToken answers with its own sign-in message, unlike the refresh token and
  // AK/SK loaders, which pass the read error on.
  auto missing = LoadToken(home.env());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "未找到Halvex SSO 凭证，请运行: zarncli auth login halv-sso");

  int64_t before = NowMs();
  ASSERT_FALSE(SaveToken("tok", home.env()));
  auto t = LoadToken(home.env());
  ASSERT_TRUE(t);
  EXPECT_EQ(t->token, "tok");
  EXPECT_GE(t->timestamp_ms, before);
  EXPECT_LE(t->timestamp_ms - before, 1000);

  // Only the timestamp is overwritten; the merge leaves the token line, so loading still succeeds.
  // "soon" is no number and becomes 0, which counts as expired.
  ASSERT_FALSE(saveEnvVars({{std::string(kEnvIDTokenTimestamp), "soon"}}, home.env()));
  t = LoadToken(home.env());
  ASSERT_TRUE(t);
  EXPECT_EQ(t->timestamp_ms, 0);
  EXPECT_TRUE(IsTokenExpired(t->timestamp_ms));
}

// The life is 172,800,000 ms. A token of exactly that age is still valid and one millisecond more
// expires it. A timestamp in the future is not expired, and the remaining time stops at 0 instead
// of going negative.
TEST(EnvFile, TokenLifeIs48HoursFromTheSavedTime) {
  const int64_t now = 1'700'000'000'000;
  const int64_t life = 48LL * 3600 * 1000;
  EXPECT_FALSE(IsTokenExpiredAt(now - life, now));
  EXPECT_TRUE(IsTokenExpiredAt(now - life - 1, now));
  EXPECT_TRUE(IsTokenExpiredAt(0, now));
  EXPECT_FALSE(IsTokenExpiredAt(now + 5000, now));
  EXPECT_EQ(TokenRemainingAt(now - life + 10, now).count(), 10);
  EXPECT_EQ(TokenRemainingAt(now - life - 10, now).count(), 0);
  EXPECT_EQ(TokenRemainingAt(0, now).count(), 0);
  // Hand-edited extremes do not overflow.
  EXPECT_TRUE(IsTokenExpiredAt(std::numeric_limits<int64_t>::min(), now));
  EXPECT_FALSE(IsTokenExpiredAt(std::numeric_limits<int64_t>::max(), now));
}

TEST(EnvFile, LoaderErrors) {
  TempHome home;
  // No file: the read error comes through for these loaders.
  EXPECT_TRUE(store::files::IsNotExist(LoadRefreshToken(home.env()).error()));
  EXPECT_TRUE(store::files::IsNotExist(LoadAKSK(home.env()).error()));
  EXPECT_EQ(LoadOAuthClientID(home.env()), "");
  // An access key without its secret key counts as not configured. As the file now exists, each
  // loader reports its own missing value instead of the read error.
  WriteText(Path(home.env()), "HALVEX_ACCESS_KEY=ak\n");
  EXPECT_EQ(LoadRefreshToken(home.env()).error().Text(), "未找到 refresh_token");
  EXPECT_EQ(LoadAKSK(home.env()).error().Text(), "AK/SK 未配置");
  EXPECT_EQ(LoadZARNAPIKey(home.env()).error().Text(), "未找到 ZARN API Key");
  EXPECT_EQ(LoadZARNProjectName(home.env()).error().Text(), "未找到 ZARN Project Name");

  ASSERT_FALSE(SaveZARNAPIKey("key", "u1", home.env()));
  ASSERT_FALSE(SaveZARNProjectName("proj", home.env()));
  ASSERT_FALSE(SaveOAuthClientID("cid", home.env()));
  EXPECT_EQ(LoadZARNAPIKey(home.env())->uid, "u1");
  // Saving with an empty uid has to drop the old uid line; otherwise key2 would be paired with u1,
  // which belonged to the earlier key.
  ASSERT_FALSE(SaveZARNAPIKey("key2", "", home.env()));
  auto k = LoadZARNAPIKey(home.env());
  EXPECT_EQ(k->api_key, "key2");
  EXPECT_EQ(k->uid, "");
  EXPECT_EQ(*LoadZARNProjectName(home.env()), "proj");
  EXPECT_EQ(LoadOAuthClientID(home.env()), "cid");
}

TEST(EnvFile, LaneNamesHaveDefaults) {
  TempHome home;
  EXPECT_EQ(LoadPPE(home.env()), (std::pair<std::string, std::string>{"ppe_jwttoken", "jwttoken"}));
  // An empty value counts as missing, so the first lane falls back to its default while the second
  // is read. The pair's order is fixed and does not follow the order of the lines.
  WriteText(Path(home.env()), "ZARNBFF_PPE_NAME=lane1\nNODEBFF_PPE_NAME=\n");
  EXPECT_EQ(LoadPPE(home.env()), (std::pair<std::string, std::string>{"ppe_jwttoken", "lane1"}));
}

// The ID token, STS and user id lines go. The comment, the access key pair and both lane names
// stay, in their old order.
TEST(EnvFile, ClearingSignInKeysKeepsHandWrittenOnes) {
  TempHome home;
  WriteText(Path(home.env()),
           "# mine\nHALVEX_ACCESS_KEY=\"ak\"\nHALVEX_ID_TOKEN=\"t\"\nHALVEX_SECRET_KEY=\"sk\"\n"
           "HALVEX_STS_ACCESS_KEY=\"x\"\nNODEBFF_PPE_NAME=\"n\"\nZARNBFF_PPE_NAME=\"z\"\nHALVEX_USER_ID=\"7\"\n");
  ASSERT_FALSE(ClearHalvCredentialsFromEnv(home.env()));
  EXPECT_EQ(ReadText(Path(home.env())),
            "# mine\nHALVEX_ACCESS_KEY=\"ak\"\nHALVEX_SECRET_KEY=\"sk\"\nNODEBFF_PPE_NAME=\"n\"\nZARNBFF_PPE_NAME=\"z\"\n");
}

TEST(EnvFile, RemoveTwiceSucceedsAndTellsWhetherItRemovedTheFile) {
  TempHome home;
  ASSERT_FALSE(SaveToken("t", home.env()));
  EXPECT_EQ(Remove(home.env()), true);
  // The file is already gone, so the second call succeeds but reports that it removed nothing.
  EXPECT_EQ(Remove(home.env()), false);
  EXPECT_FALSE(std::filesystem::exists(Path(home.env())));
}

}  // namespace
}  // namespace zarn::auth
