// Every command of the built binary's tree under --dry-run, in a fresh
// signed-in HOME against one recording fake for every road of the cloud:
// the HOME folder is the same before and after each run (every file's
// bytes and mode), no file appears in the working folder, and nothing
// reached the fake but reads and the requests the command's preview is
// declared to send. The commands come from the tree itself (every command
// with a run of its own, hidden and deprecated ones too), so a new command
// is walked without editing this test; the arguments each needs are in
// kArguments, and a command that asks for arguments the table does not
// give fails the walk with a message to add them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/httpx/httpx.h"
#include "base/core/json_library.h"
#include "base/core/strings.h"
#include "cmd/root.h"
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

// The arguments a command needs to get past its own argument checks under
// --dry-run, by its path under the root; a command not listed gets none.
// Files the commands would write are named relative to the working folder,
// which the walk checks stays empty.
const std::map<std::string, std::vector<std::string>> kArguments = {
    {"+chat", {"hello"}},
    {"+deploy", {"--model", "m1", "--name", "ep"}},
    {"+gen", {"a red kite"}},
    {"+understand", {"what is in the picture"}},
    {"billing list", {"--start", "2026-01", "--output", "bills.json"}},
    {"chat delete", {"resp-1"}},
    {"chat get", {"resp-1"}},
    {"chat list-input-items", {"resp-1"}},
    {"docs get", {"quickstart"}},
    {"docs search", {"endpoint"}},
    {"doctor error", {"InvalidParameter"}},
    {"doctor infer-endpoint", {"ep-1"}},
    {"doctor metrics describe", {"m1"}},
    {"doctor metrics raw", {"--promql", "up"}},
    {"doctor model", {"m1"}},
    {"gen delete", {"cgt-1"}},
    {"gen get", {"cgt-1", "--save-to", "assets"}},
    {"helper configure", {"claude-code", "--profile", "ap", "--model", "m1"}},
    {"helper reset", {"claude-code"}},
    {"infer endpoint create", {"--model", "m1", "--name", "ep"}},
    {"infer endpoint delete", {"ep-1"}},
    {"infer endpoint get", {"ep-1"}},
    {"infer endpoint start", {"ep-1"}},
    {"infer endpoint stop", {"ep-1"}},
    {"infer endpoint update", {"ep-1"}},
    {"models activate", {"m1"}},
    {"models custommodel available-quantizations", {"cm-1"}},
    {"models custommodel delete", {"cm-1"}},
    {"models custommodel get", {"cm-1"}},
    {"models custommodel quantize", {"cm-1"}},
    {"models custommodel update", {"cm-1"}},
    {"models custommodel upload",
     {"--base-model", "m1", "--name", "cm", "--obx", "obx://bucket/model", "--quantization", "none"}},
    {"plans buy", {"--plan", "p1", "--type", "new"}},
    {"plans renew", {"--plan", "p1"}},
    {"plans team seat-assign", {"--bind", "u1", "--plan", "p1"}},
    {"plans team seat-list", {"--plan", "p1"}},
    {"profile delete", {"ap"}},
    {"profile keys use", {"1"}},
    {"profile rename", {"ap", "--to", "Agent plan"}},
    {"profile set-default", {"ap"}},
    {"train finetune artifacts export", {"mcj-1", "--artifact-name", "step_2"}},
    {"train finetune artifacts list", {"mcj-1"}},
    {"train finetune create", {"--name", "job", "--type", "lora"}},
    {"train finetune delete", {"mcj-1"}},
    {"train finetune get", {"mcj-1"}},
    {"train finetune logs", {"mcj-1", "--output", "logs.txt"}},
    {"train finetune metrics", {"mcj-1", "--output", "metrics.json"}},
    {"train finetune pause", {"mcj-1"}},
    {"train finetune pricing", {"--model", "m1"}},
    {"train finetune resume", {"mcj-1"}},
    {"train finetune status", {"mcj-1"}},
    {"train finetune stop", {"mcj-1"}},
    {"train finetune trajectory get", {"mcj-1", "--step", "1", "--output", "trajectory.json"}},
    {"train finetune trajectory list", {"mcj-1", "--all", "--output", "trajectories.json"}},
    {"train finetune update", {"mcj-1", "--name", "job"}},
    {"train finetune watch", {"mcj-1"}},
    {"usage balance", {"--type", "plan"}},
    {"usage plan-details", {"--start", "2026-01"}},
    {"usage seats", {"--product", "p1"}},
    {"usage stats", {"--start", "2026-01"}},
};

// The refusals of the tree and of the shortcut layer that mean "give me
// arguments".
bool AsksForArguments(const std::string& message) {
  return message.starts_with("missing required argument(s)") || message.starts_with("required flag(s)") ||
         ((message.starts_with("accepts ") || message.starts_with("requires at least ")) &&
          message.find(" arg(s), ") != std::string::npos);
}

// The path under the root of every command with a run of its own, from the
// tree itself: hidden and deprecated commands and the deepest levels too.
std::vector<std::string> RunnableCommands() {
  testutil::TempDir home;
  auto env = std::make_shared<Env>();
  env->home = home.Path();
  cmd::Root root = cmd::NewRootCmd({}, tui::IOStreams::FromStrings(), env);
  std::vector<std::string> paths;
  std::vector<const cmdtree::Command*> pending = {root.cmd.get()};
  while (!pending.empty()) {
    const cmdtree::Command* at = pending.back();
    pending.pop_back();
    if (at != root.cmd.get() && at->Runnable()) paths.push_back(cmdutil::PathUnderRoot(*at));
    for (const auto& child : at->Commands()) pending.push_back(child.get());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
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

  testutil::TempDir home_;
  fake::FakeServer cloud_;
  fake::FakeServer collector_;
};

TEST_F(DryRunWalk, NoCommandWritesUnderHomeOrSendsMoreThanReadsAndItsPreview) {
  AnswerEverything();
  const std::vector<std::string> commands = RunnableCommands();
  ASSERT_GT(commands.size(), 100u) << "the tree holds too few commands";
  for (const auto& [path, args] : kArguments) {
    EXPECT_TRUE(std::binary_search(commands.begin(), commands.end(), path))
        << "kArguments names `" << path << "`, which the tree no longer has";
  }

  testutil::TempDir work;  // the working folder of every run
  size_t seen = cloud_.Requests().size();
  for (const std::string& name : commands) {
    SCOPED_TRACE(name);
    std::vector<std::string> args = SplitTrimmed(name, ' ');
    args.push_back("--dry-run");
    if (auto it = kArguments.find(name); it != kArguments.end()) {
      args.insert(args.end(), it->second.begin(), it->second.end());
    }
    const auto before = Snapshot(home_.Path());
    // A command that waits (a watch) is ended at the limit; what it did
    // until then is checked all the same.
    auto r = Run(args, 8s, work.Path());
    EXPECT_EQ(DescribeChanges(before, Snapshot(home_.Path())), "") << r;
    EXPECT_EQ(Snapshot(work.Path()), (std::map<std::string, std::string>{})) << r;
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
    EXPECT_FALSE(AsksForArguments(message))
        << "`" << name << "` needs arguments to be walked: add them to kArguments in " << __FILE__ << " (it said: "
        << message << ")";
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

// An expired sign-in is not renewed under a dry run: the renewal rewrites
// the stored credentials, and a grant whose answer is not kept could spend
// the refresh token. The run ends before the grant and says why.
TEST_F(DryRunWalk, AnExpiredSignInIsNotRenewed) {
  fixtures::SignedInOptions expired;
  expired.sts_lifetime_ms = -60'000;
  fixtures::WriteSignedInHome(home_.Path(), expired);
  AnswerEverything();
  const auto before = Snapshot(home_.Path());
  auto r = Run({"--dry-run", "infer", "endpoint", "list"});
  EXPECT_NE(r.exit_code, 0) << r;
  EXPECT_NE(r.err.find("the sign-in has expired and cannot be renewed under --dry-run"), std::string::npos) << r;
  EXPECT_NE(r.err.find("nothing was changed"), std::string::npos) << r;
  EXPECT_EQ(DescribeChanges(before, Snapshot(home_.Path())), "") << r;
  for (const auto& got : cloud_.Requests()) EXPECT_EQ(got.path.find("/oauth/token"), std::string::npos) << r;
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
      {"metrics into the working folder",
       {"--dry-run", "train", "finetune", "metrics", "j1", "--output", "m.json"}, out, "would_write", "m.json", ""},
      {"trajectories into a folder outside HOME",
       {"train", "finetune", "trajectory", "list", "j1", "--all", "--output", out + "/t.json", "--dry-run"}, "",
       "would_write", out + "/t.json", ""},
      {"one trajectory into the working folder",
       {"--dry-run", "train", "finetune", "trajectory", "get", "j1", "--step", "2", "--output", "t.json"}, out,
       "would_write", "t.json", ""},
      {"bills into the working folder",
       {"--dry-run", "billing", "list", "--start", "2026-01", "--output", " bills.json "}, out, "would_write",
       "bills.json", ""},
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
