// What a newcomer tries after the demo, on the local platform: sign in as the
// demo does and take the platform profile, then run each example that
// `zarncli --help` prints, word for word, and the model commands beside
// them: a model's versions and fine-tuning settings, a deployment's
// preview, opening a model. Each ends well, and what it shows is what the
// platform holds.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/core/json_library.h"
#include "tests/common/temp_dir.h"
#include "tests/e2e/runner.h"
#include "tests/fixtures/signed_in_home.h"
#include "tests/localplatform/catalog.h"
#include "tests/localplatform/local_platform.h"
#include "tests/localplatform/signed_in.h"

namespace zarn::localplatform {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The words of a command line as a shell splits it: blanks between words,
// single quotes taken literally, double quotes with backslash escapes.
std::vector<std::string> ShellWords(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ' || c == '\t') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == '\'') {
      const size_t close = line.find('\'', i + 1);
      word += line.substr(i + 1, close - i - 1);
      i = close;
    } else if (c == '"') {
      for (++i; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        word += line[i];
      }
    } else {
      word += c;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

// The example commands of the root help, each as its words after "zarncli".
std::vector<std::vector<std::string>> HelpExamples(const std::string& help) {
  std::vector<std::vector<std::string>> examples;
  const size_t at = help.find("EXAMPLES:\n");
  if (at == std::string::npos) return examples;
  std::istringstream lines(help.substr(at));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line) && line.starts_with("  zarncli ")) {
    std::vector<std::string> words = ShellWords(line);
    words.erase(words.begin());
    examples.push_back(std::move(words));
  }
  return examples;
}

// The value that follows `flag` among the words; "" when there is none.
std::string FlagValue(const std::vector<std::string>& words, std::string_view flag) {
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] == flag) return words[i + 1];
  }
  return "";
}

std::string Joined(const std::vector<std::string>& words) {
  std::string line = "zarncli";
  for (const std::string& w : words) line += " " + w;
  return line;
}

// The message of a failed run's error envelope, or the whole standard error.
std::string ErrorMessage(const e2e::RunResult& r) {
  const auto at = r.err.rfind("{\n  \"ok\"");
  const json parsed = json::parse(at == std::string::npos ? r.err : r.err.substr(at), nullptr, false);
  return parsed.is_discarded() ? r.err : parsed["error"].value("message", r.err);
}

class HelpExamplesTest : public ::testing::Test {
 protected:
  // The sign-in of the demo: the browser flow on a terminal, taking each
  // preselected answer, with a browser that follows the authorize page back
  // to the tool; then the platform profile the sign-in kept beside the plan.
  void SetUp() override {
    env_ = platform_.Env();
    env_["BROWSER"] = home_.WriteFile("browser", std::string("#!/bin/sh\nexec '") + ZARN_LOCALPLATFORM_BIN +
                                                     "' browse \"$1\"\n");
    std::filesystem::permissions(env_["BROWSER"], std::filesystem::perms::owner_all);
    auto login = e2e::RunProcess({.args = {"terminal", e2e::ZarncliPath(), "auth", "login", "halv-sso"},
                                  .env = env_,
                                  .time_limit = 120s,
                                  .program = ZARN_LOCALPLATFORM_BIN,
                                  .home = home_.Path()});
    ASSERT_EQ(login.exit_code, 0) << login;
    auto use = Run({"profile", "use", "platform_cn-beijing_accountwide"});
    ASSERT_EQ(use.exit_code, 0) << use;
  }

  e2e::RunResult Run(std::vector<std::string> args) {
    return e2e::RunProcess({.args = std::move(args), .env = env_, .time_limit = 120s, .home = home_.Path()});
  }

  // The standard output of a run that must end well, as JSON.
  json Ran(const std::vector<std::string>& args) {
    auto r = Run(args);
    EXPECT_EQ(r.exit_code, 0) << Joined(args) << "\n" << r;
    return json::parse(r.out, nullptr, false);
  }

  LocalPlatform platform_;
  testutil::TempDir home_{"zarn-help-examples-"};
  std::map<std::string, std::string> env_;
};

TEST_F(HelpExamplesTest, EveryExampleOfTheHelpRuns) {
  auto help = Run({"--help"});
  ASSERT_EQ(help.exit_code, 0) << help;
  const auto examples = HelpExamples(help.out);
  ASSERT_FALSE(examples.empty()) << help.out;

  for (const auto& words : examples) {
    SCOPED_TRACE(Joined(words));
    auto r = Run(words);
    ASSERT_EQ(r.exit_code, 0) << r;
    const json out = json::parse(r.out, nullptr, false);
    ASSERT_FALSE(out.is_discarded()) << r;
    const std::string command = words[0] == "models" || words[0] == "usage" ? words[0] + " " + words[1] : words[0];
    const std::string model = FlagValue(words, "--model");
    if (command == "+gen" && out["kind"] == "video") {
      // A video comes back as its task, which the platform runs to the end;
      // the finished video is saved where the tool says.
      EXPECT_EQ(out["model"], model) << r;
      auto phase = [](const json& task) {
        return task.is_object() ? task.value("status", json::object()).value("phase", "") : "";
      };
      json task = json::object();
      for (int poll = 0; poll < 5 && phase(task) != "succeeded"; ++poll) {
        task = Ran({"gen", "get", out.value("task_id", "")});
      }
      ASSERT_EQ(phase(task), "succeeded") << task;
      EXPECT_TRUE(std::filesystem::exists(task.value("local_path", ""))) << task;
    } else if (command == "+gen") {
      // An image is saved where the tool says.
      EXPECT_EQ(out["model"], model) << r;
      EXPECT_EQ(out["status"], "succeeded") << r;
      EXPECT_TRUE(std::filesystem::exists(out.value("local_path", ""))) << r;
    } else if (command == "+deploy") {
      // The new endpoint serves the model, and the account has it now.
      EXPECT_EQ(out["status"], "created") << r;
      const json endpoint = Ran({"infer", "endpoint", "get", out.value("endpoint_id", "")});
      EXPECT_EQ(endpoint["Name"], FlagValue(words, "--name"));
      const json serves = endpoint["ModelReference"]["FoundationModel"];
      EXPECT_EQ(serves.value("Name", "") + "-" + serves.value("ModelVersion", ""), model) << endpoint;
    } else if (command == "models get") {
      EXPECT_EQ(out["id"], words[2]);
      EXPECT_EQ(out["pricing"]["state"], "Available") << r;
      EXPECT_FALSE(out["task_types"].empty()) << r;
      EXPECT_FALSE(out["rate_limit"].empty()) << r;
    } else if (command == "models search") {
      ASSERT_FALSE(out["items"].empty()) << r;
      for (const json& item : out["items"]) EXPECT_NE(item.value("name", "").find(words[2]), std::string::npos) << item;
    } else if (command == "usage stats") {
      EXPECT_FALSE(out["records"].empty()) << r;
    } else if (command == "api") {
      EXPECT_EQ(out["Result"]["Items"].size(), 1u) << r;
    }
  }
}

TEST_F(HelpExamplesTest, AModelsVersionLeadsToItsFineTuningSettings) {
  const json versions = Ran({"models", "versions", "orlim-tolm-1-6"});
  ASSERT_EQ(versions["items"].size(), 1u) << versions;
  EXPECT_EQ(versions["items"][0]["model_version"], "250815");
  const std::string configuration = versions["items"][0].value("active_configuration_id", "");
  EXPECT_FALSE(configuration.empty()) << versions;

  struct Case {
    std::vector<std::string> args;  // after "models finetune-config"
    std::vector<std::string> types;  // the settings shown, in order
    std::string error;              // part of the failure; "" when the run ends well
  };
  const Case cases[] = {
      {{"orlim-tolm-1-6"}, {"dpo", "lora", "sft"}, ""},
      {{"orlim-tolm-1-6", "250815", "--type", "lora"}, {"lora"}, ""},
      // A model that is not fine-tuned has a configuration without settings.
      {{"olvista-5-0"}, {}, ""},
      {{"orlim-tolm-1-6", "240101"},
       {},
       R"(version "240101" not found for model "orlim-tolm-1-6" (available: 250815))"},
      {{"no-such-model"}, {}, "the foundation model no-such-model does not exist"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"models", "finetune-config"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(Joined(args));
    auto r = Run(args);
    if (!c.error.empty()) {
      EXPECT_EQ(r.exit_code, 1) << r;
      EXPECT_NE(ErrorMessage(r).find(c.error), std::string::npos) << r;
      continue;
    }
    ASSERT_EQ(r.exit_code, 0) << r;
    const json out = json::parse(r.out);
    EXPECT_EQ(out["model_name"], c.args[0]);
    std::vector<std::string> types;
    for (const auto& [type, settings] : out["settings"].items()) types.push_back(type);
    EXPECT_EQ(types, c.types) << out;
  }
  const json lora = Ran({"models", "finetune-config", "orlim-tolm-1-6", "--type", "lora"});
  EXPECT_EQ(lora["configuration_id"], configuration);
  EXPECT_EQ(lora["model_version"], "250815");
  std::vector<std::string> names;
  for (const json& p : lora["settings"]["lora"]["parameters"]) names.push_back(p.value("name", ""));
  EXPECT_EQ(names, (std::vector<std::string>{"learning_rate", "epoch", "lora_rank"})) << lora;
}

TEST_F(HelpExamplesTest, ADeploymentsPreviewMakesNoEndpoint) {
  auto r = Run({"+deploy", "--model", "orlim-cindrel-1-5-pro-251215", "--name", "my-endpoint", "--dry-run"});
  ASSERT_EQ(r.exit_code, 0) << r;
  const json out = json::parse(r.out);
  EXPECT_EQ(out["dry_run"], true) << r;
  EXPECT_EQ(out["validated"], true) << r;
  EXPECT_EQ(out["would_create"]["model_name"], "orlim-cindrel-1-5-pro") << r;
  EXPECT_EQ(out["would_create"]["model_version"], "251215") << r;
  // The model's charge item told the preview that the model is open: no
  // note that its state could not be read, none that it is closed.
  EXPECT_EQ(r.err, "") << r;

  const json endpoints = Ran({"api", "infer_online.list_endpoints", "--params", "{}"});
  EXPECT_EQ(endpoints["Result"]["TotalCount"], static_cast<int>(Catalog().size())) << endpoints;
}

TEST_F(HelpExamplesTest, OpeningAModelFindsItsChargeItemAvailable) {
  const json opened = Ran({"models", "activate", "orlim-cindrel-1-5-pro", "--yes"});
  EXPECT_EQ(opened["foundation_model"], "orlim-cindrel-1-5-pro") << opened;
  EXPECT_EQ(opened["state"], "Available") << opened;

  auto unknown = Run({"models", "activate", "no-such-model", "--yes"});
  EXPECT_NE(unknown.exit_code, 0) << unknown;
  EXPECT_NE(unknown.err.find("the foundation model no-such-model does not exist"), std::string::npos) << unknown;
}

// The model actions verify the signature as every other action does.
TEST(LocalPlatformModels, ModelActionsRefuseAnotherSecretKey) {
  LocalPlatform platform;
  testutil::TempDir home("zarn-localplatform-models-");
  auto who = SignedInAs(platform.account());
  who.sts_secret_key += "x";
  fixtures::WriteSignedInHome(home.Path(), who);
  for (std::vector<std::string> args : {std::vector<std::string>{"models", "versions", "orlim-tolm-1-6"},
                                        {"models", "activate", "orlim-cindrel-1-5-pro", "--yes"}}) {
    SCOPED_TRACE(Joined(args));
    auto r = e2e::RunProcess({.args = args, .env = platform.Env(), .home = home.Path()});
    EXPECT_NE(r.exit_code, 0) << r;
    EXPECT_NE(r.err.find("the request signature we calculated does not match the signature you provided"),
              std::string::npos)
        << r;
  }
}

}  // namespace
}  // namespace zarn::localplatform
