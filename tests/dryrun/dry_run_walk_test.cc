// Every command of the built binary's tree under --dry-run, in a fresh
// signed-in HOME against one recording fake for every road of the cloud:
// the HOME folder is the same before and after each run (every file's
// bytes and mode), and nothing reached the fake but reads and the requests
// the command's preview is declared to send. The commands come from the
// tree itself (its completion answers), so a new command is walked
// without editing this test; each gets the least arguments it takes: its
// placeholder arguments and required flags are added as the refusals of
// the tree ask for them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/httpx/httpx.h"
#include "base/core/json_library.h"
#include "internal/cmdutil/dry_run.h"
#include "internal/store/config_file.h"
#include "tests/common/temp_dir.h"
#include "tests/e2e/runner.h"
#include "tests/fake/fake_server.h"
#include "tests/fixtures/signed_in_home.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Every entry under a folder: its kind, mode and bytes.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string path = it->path().string();
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) continue;
    std::ostringstream entry;
    entry << std::oct << st.st_mode << " " << std::dec << st.st_size << " ";
    if (S_ISREG(st.st_mode)) {
      std::ifstream in(path, std::ios::binary);
      entry << in.rdbuf();
    } else if (S_ISLNK(st.st_mode)) {
      entry << fs::read_symlink(path, ec).string();
    }
    out[path.substr(root.size())] = entry.str();
  }
  return out;
}

std::string DescribeChanges(const std::map<std::string, std::string>& before,
                            const std::map<std::string, std::string>& after) {
  std::string out;
  for (const auto& [path, entry] : after) {
    auto it = before.find(path);
    if (it == before.end()) {
      out += "  created " + path + "\n";
    } else if (it->second != entry) {
      out += "  changed " + path + "\n";
    }
  }
  for (const auto& [path, entry] : before) {
    if (!after.contains(path)) out += "  removed " + path + "\n";
  }
  return out;
}

// The message of the error envelope on standard error ("" when none).
std::string EnvelopeMessage(const std::string& err) {
  const std::string key = "\"message\": \"";
  auto at = err.find(key);
  if (at == std::string::npos) return "";
  auto end = err.find("\"\n", at + key.size());
  return err.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
}

// The flag names of "required flag(s) "a", "b" not set".
std::vector<std::string> RequiredFlags(const std::string& message) {
  std::vector<std::string> names;
  for (size_t at = message.find("\\\""); at != std::string::npos;) {
    size_t end = message.find("\\\"", at + 2);
    if (end == std::string::npos) break;
    names.push_back(message.substr(at + 2, end - at - 2));
    at = message.find("\\\"", end + 2);
  }
  return names;
}

class DryRunWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    auto who = fixtures::WriteSignedInHome(home_.Path());
    // Beside the default profile, an agent-plan one for the helper.
    Env env;
    env.home = home_.Path();
    auto file = store::LoadConfigFile(env);
    ASSERT_TRUE(file) << file.error().Text();
    core::ProfileConfig ap;
    ap.Tenant = "halv";
    ap.IdentityKey = who.identity_key;
    ap.APIKey = "sk-agent-plan-key-7731";
    ap.Region = "cn-beijing";
    ap.Type = "agent-plan";
    ap.Project = "default";
    file->Profiles["ap"] = ap;
    ASSERT_FALSE(store::SaveConfigFile(*file, env));
    collector_.AllowUnexpected();
    collector_.Allow().Respond(200, "{}", fake::kJSON);
  }

  // Every road answers an empty success, so commands go as far as they
  // can; every request is recorded. After a test's own routes.
  void AnswerEverything() { cloud_.Allow().Respond(200, R"({"Result":{}})", fake::kJSON); }

  // Runs in `cwd` ("" = HOME).
  e2e::RunResult Run(const std::vector<std::string>& args, std::chrono::milliseconds time_limit = 30s,
                     const std::string& cwd = "") {
    const std::string cloud = cloud_.BaseURL();
    return e2e::RunProcess({.args = args,
                            .env = {{"PATH", "/usr/bin:/bin"},
                                    {"ZARN_OPENKEL_HOST", cloud},
                                    {"ZARN_IAM_HOST", cloud},
                                    {"ZARNCLI_SIGNIN_URL", cloud},
                                    {"ZARNCLI_DATAPLANE_URL", cloud},
                                    {"ZARNCLI_REGISTRY_URL", cloud + "/registry"},
                                    {"ZARN_DOCS_MCP_URL", cloud + "/docs/mcp"},
                                    {"ZARNCLI_LOG_URL", cloud},
                                    {"ZARNCLI_PRESIGN_URL", cloud},
                                    {"ZARNCLI_CONSOLE_URL", cloud},
                                    {"ZARNCLI_EVTRA_URL", collector_.BaseURL() + "/collect"},
                                    {"ZARNCLI_NO_UPDATE_NOTIFIER", "1"}},
                            .time_limit = time_limit,
                            .home = home_.Path(),
                            .cwd = cwd});
  }

  // The subcommands of `path`, as the completion of the tree names them.
  std::vector<std::string> Children(const std::vector<std::string>& path) {
    std::vector<std::string> args = {"__complete"};
    args.insert(args.end(), path.begin(), path.end());
    args.push_back("");
    auto r = Run(args);
    EXPECT_EQ(r.exit_code, 0) << r;
    std::vector<std::string> names;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line != "help") names.push_back(line);
    }
    return names;
  }

  testutil::TempDir home_;
  fake::FakeServer cloud_;
  fake::FakeServer collector_;
};

TEST_F(DryRunWalk, NoCommandWritesUnderHomeOrSendsMoreThanReadsAndItsPreview) {
  AnswerEverything();
  std::vector<std::vector<std::string>> commands;
  std::vector<std::vector<std::string>> pending = {{}};
  while (!pending.empty()) {
    std::vector<std::string> path = std::move(pending.back());
    pending.pop_back();
    if (!path.empty()) commands.push_back(path);
    for (const std::string& child : Children(path)) {
      std::vector<std::string> sub = path;
      sub.push_back(child);
      pending.push_back(std::move(sub));
    }
  }
  ASSERT_GT(commands.size(), 100u) << "the tree's completion named too few commands";

  size_t seen = cloud_.Requests().size();
  for (const auto& path : commands) {
    std::string name;
    for (const auto& word : path) name += (name.empty() ? "" : " ") + word;
    SCOPED_TRACE(name);
    std::vector<std::string> extra;  // placeholder arguments and required flags
    for (int attempt = 0; attempt < 6; ++attempt) {
      const auto before = Snapshot(home_.Path());
      std::vector<std::string> args = path;
      args.push_back("--dry-run");
      args.insert(args.end(), extra.begin(), extra.end());
      // A command that waits (a watch) is ended at the limit; what it did
      // until then is checked all the same.
      auto r = Run(args, 8s);
      EXPECT_EQ(DescribeChanges(before, Snapshot(home_.Path())), "") << r;
      // A refusal of the guards is a command that forgot the dry run.
      EXPECT_EQ(r.err.find("a dry run writes nothing under HOME"), std::string::npos) << r;
      EXPECT_EQ(r.err.find("declares it neither a read nor part of its preview"), std::string::npos) << r;
      const auto requests = cloud_.Requests();
      for (size_t i = seen; i < requests.size(); ++i) {
        const fake::Request& got = requests[i];
        httpx::Request sent;
        sent.method = got.method;
        sent.url = cloud_.BaseURL() + got.target;
        sent.header.Set("Content-Type", got.Header("Content-Type"));
        sent.body = httpx::Body::FromString(got.body);
        EXPECT_FALSE(cmdutil::CheckDryRunRequest(name, sent)) << got.method << " " << got.target << "\n" << r;
      }
      seen = requests.size();

      const std::string message = EnvelopeMessage(r.err);
      if (message.starts_with("missing required argument(s)")) {
        extra.insert(extra.begin(), "1");
        continue;
      }
      if (message.starts_with("required flag(s)")) {
        for (const auto& flag : RequiredFlags(message)) {
          extra.push_back("--" + flag);
          extra.push_back("1");
        }
        continue;
      }
      break;
    }
  }
}

// The commands the issue found writing or sending under --dry-run, by name.
TEST_F(DryRunWalk, FoundCommandsPreviewOrRefuseAndChangeNothing) {
  cloud_.Allow().Query("Action", "GetModelCustomizationJob").Respond(200, R"({"Result":{"Id":"mcj-1","Outputs":[
      {"Index":0,"Name":"step_2","Status":"Ready"},
      {"Index":1,"Name":"step_4","Status":"Exported","CustomModelId":"cm-9"}]}})", fake::kJSON);
  AnswerEverything();
  const auto before = Snapshot(home_.Path());
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err_part;  // in standard error
  } cases[] = {
      {{"train", "finetune", "sdk", "login", "--dry-run"},
       2,
       "--dry-run is not supported by zarncli train finetune sdk login; nothing was changed"},
      {{"--dry-run", "train", "finetune", "sdk", "login"},
       2,
       "--dry-run is not supported by zarncli train finetune sdk login; nothing was changed"},
  };
  for (const auto& c : cases) {
    auto r = Run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r;
    EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r;
    EXPECT_EQ(r.out, "") << r;
  }
  // The helper says which files and keys it would change, the key masked.
  auto configure = Run({"--dry-run", "helper", "configure", "claude-code", "--profile", "ap", "--model", "m1"});
  ASSERT_EQ(configure.exit_code, 0) << configure;
  auto preview = nlohmann::json::parse(configure.out);
  EXPECT_EQ(preview["dry_run"], true);
  EXPECT_EQ(preview["action"], "configure");
  EXPECT_EQ(preview["model"], "m1");
  EXPECT_EQ(preview["api_key"], "****7731");
  EXPECT_NE(preview["would_change"].dump().find(home_.Path() + "/.claude/settings.json"), std::string::npos)
      << configure;
  EXPECT_EQ(configure.out.find("sk-agent-plan-key"), std::string::npos);
  EXPECT_EQ(configure.err.find("已配置"), std::string::npos) << configure;
  auto mcp = Run({"--dry-run", "helper", "mcp", "claude-code", "--profile", "ap"});
  ASSERT_EQ(mcp.exit_code, 0) << mcp;
  EXPECT_EQ(nlohmann::json::parse(mcp.out)["action"], "mcp");
  EXPECT_EQ(mcp.out.find("sk-agent-plan-key"), std::string::npos);
  // A reset names only the files that are there.
  std::filesystem::create_directories(home_.Path() + "/.claude");
  std::ofstream(home_.Path() + "/.claude/settings.json") << R"({"env":{"ANTHROPIC_MODEL":"m0"}})";
  const auto with_settings = Snapshot(home_.Path());
  auto reset = Run({"--dry-run", "helper", "reset", "claude-code"});
  ASSERT_EQ(reset.exit_code, 0) << reset;
  EXPECT_EQ(nlohmann::json::parse(reset.out)["would_change"],
            nlohmann::json::array({home_.Path() + "/.claude/settings.json"}));
  EXPECT_EQ(DescribeChanges(with_settings, Snapshot(home_.Path())), "");
  std::filesystem::remove_all(home_.Path() + "/.claude");

  // The export says what it would send, and sends only the job's read.
  auto exported = Run({"--dry-run", "train", "finetune", "artifacts", "export", "mcj-1", "--artifact-name", "step_2",
                       "--artifact-name", "step_4", "--custom-model-name-prefix", "mine"});
  ASSERT_EQ(exported.exit_code, 0) << exported;
  EXPECT_EQ(nlohmann::json::parse(exported.out), nlohmann::json::parse(R"({
    "dry_run": true, "job_id": "mcj-1",
    "would_send": [{"artifact_name": "step_2", "action": "CreateCustomModel",
                    "request": {"ModelCustomizationJob": {"ModelCustomizationJobId": "mcj-1", "OutputName": "step_2"}},
                    "rename_to": "mine_step_2"}],
    "items": [{"artifact_name": "step_4", "export_status": "Exported", "custom_model_id": "cm-9"}]})"))
      << exported;

  // Its own --dry-run flag is the global one: in a HOME where nothing is yet,
  // no migration marker, no lock file, no folder.
  testutil::TempDir empty;
  auto bare = e2e::RunProcess({.args = {"train", "finetune", "lqs", "config", "enable", "--dry-run", "--yes"},
                               .env = {{"ZARNCLI_NO_UPDATE_NOTIFIER", "1"},
                                       {"ZARNCLI_EVTRA_URL", collector_.BaseURL() + "/collect"}},
                               .home = empty.Path()});
  EXPECT_EQ(Snapshot(empty.Path()), (std::map<std::string, std::string>{})) << bare;

  // Likewise in a signed-in HOME.
  auto lqs = Run({"train", "finetune", "lqs", "config", "enable", "--dry-run", "--yes"});
  EXPECT_FALSE(lqs.timed_out) << lqs;
  EXPECT_EQ(DescribeChanges(before, Snapshot(home_.Path())), "");
  for (const auto& got : cloud_.Requests()) {
    EXPECT_NE(got.Param("Action"), "CreateCustomModel");
    if (got.Param("Action") == "UpdateModelCustomizationJobLQSConfig") {
      EXPECT_NE(got.body.find("\"DryRun\":true"), std::string::npos) << got.body;
    }
  }
}

// The commands that save a file wherever the user points them: under a dry
// run they say where and write nothing, in the working folder, in another
// folder outside HOME, or under HOME.
TEST_F(DryRunWalk, DownloadsAndOutputFilesAreNotWritten) {
  const std::string video = cloud_.BaseURL() + "/v/1.mp4?sig=1";
  cloud_.Allow()
      .Method("GET")
      .Match([](const fake::Request& r) { return r.path.ends_with("/contents/generations/tasks/cgt-1"); },
             "the task's path")
      .Respond(200, nlohmann::json({{"id", "cgt-1"}, {"status", "succeeded"}, {"content", {{"video_url", video}}}})
                        .dump(),
               fake::kJSON);
  cloud_.Allow().Method("GET").Path("/v/1.mp4").Respond(200, "mp4 bytes", {{"Content-Type", "video/mp4"}});
  AnswerEverything();
  testutil::TempDir outside;
  const std::string out = outside.Path();
  const std::string home = home_.Path();
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string cwd;                 // "" = HOME
    std::string out_key, out_value;  // in the record on standard output
    std::string err_part;            // in standard error
  } cases[] = {
      {"gen get into the working folder", {"--dry-run", "--profile", "ap", "gen", "get", "cgt-1"}, out, "id",
       "cgt-1", "would save the asset of task cgt-1 into " + out},
      {"gen get into a folder outside HOME",
       {"gen", "get", "cgt-1", "--profile", "ap", "--save-to", out + "/dl", "--dry-run"}, "", "id", "cgt-1",
       "would save the asset of task cgt-1 into " + out + "/dl"},
      {"gen get into HOME", {"--dry-run", "--profile", "ap", "gen", "get", "cgt-1", "--save-to", "dl"}, "", "id",
       "cgt-1", "would save the asset of task cgt-1 into " + home + "/dl"},
      {"logs into the working folder", {"--dry-run", "train", "finetune", "logs", "j1", "--output", "l.txt"}, out,
       "would_write", "l.txt", ""},
      {"logs into a folder outside HOME",
       {"--dry-run", "train", "finetune", "logs", "j1", "--all", "--output", out + "/l.txt"}, "",
       "would_write", out + "/l.txt", ""},
      {"custom logs into a folder outside HOME",
       {"--dry-run", "train", "finetune", "logs", "j1", "--custom", "--output", out + "/c.json"}, "",
       "would_write", out + "/c.json", ""},
      {"logs into HOME", {"--dry-run", "train", "finetune", "logs", "j1", "--output", home + "/l.txt"}, "",
       "would_write", home + "/l.txt", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = Snapshot(home);
    auto r = Run(c.args, 30s, c.cwd);
    EXPECT_EQ(r.exit_code, 0) << r;
    auto record = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(record.is_object()) << r;
    EXPECT_EQ(record.value(c.out_key, ""), c.out_value) << r;
    EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r;
    EXPECT_EQ(r.out.find("local_path"), std::string::npos) << r;
    EXPECT_EQ(r.err.find("a dry run writes nothing under HOME"), std::string::npos) << r;
    EXPECT_EQ(Snapshot(out), (std::map<std::string, std::string>{})) << r;
    EXPECT_EQ(DescribeChanges(before, Snapshot(home)), "") << r;
  }
  for (const auto& got : cloud_.Requests()) EXPECT_NE(got.path, "/v/1.mp4") << "the asset was downloaded";
}

}  // namespace
}  // namespace zarn
