// The helper commands as a user starts them, over a sandbox home with stub
// programs first on PATH, plan profiles in the store, a scripted platform
// client and scripted answers to the wizard's questions.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/core/json_library.h"
#include "internal/apis/testing_fakes.h"
#include "internal/cmdutil/fixed_factory.h"
#include "internal/output/exit.h"
#include "internal/service/duvuror/testing_sandbox.h"
#include "shortcuts/helper/helper.h"

namespace zarn::helper::fixture {

// A fixed factory whose rebuild for a named profile hands out that
// profile's configuration.
class ProfileFactory : public cmdutil::FixedFactory {
 public:
  std::map<std::string, core::CliConfig, std::less<>> profiles;
  std::shared_ptr<cmdutil::Factory> RebuildForProfile(std::string_view name) const override {
    auto copy = std::make_shared<ProfileFactory>(*this);
    copy->globals = std::make_shared<cmdutil::GlobalOptions>(*globals);
    copy->globals->Profile = std::string(name);
    if (auto it = profiles.find(name); it != profiles.end()) copy->config = it->second;
    if (rebuilt) rebuilt(*copy);
    return copy;
  }
  // Sees every rebuilt factory (the wizard's sign-in check rebuilds).
  std::function<void(ProfileFactory&)> rebuilt;
};

// Answers the wizard's questions in order: each answer names the title it
// expects and the label it picks (or the text it types).
class ScriptedPrompter : public tui::Prompter {
 public:
  struct Answer {
    std::string title;
    std::string pick;  // a label, or the typed text for Input
  };
  std::deque<Answer> answers;
  std::vector<std::string> asked;  // every title, in order
  std::vector<std::vector<std::string>> labels;

  Result<size_t> Select(std::string_view title, std::string_view, const std::vector<std::string>& options,
                        size_t, int) override {
    asked.emplace_back(title);
    labels.push_back(options);
    // Nothing scripted: as without a terminal.
    if (answers.empty()) return Fail(tui::ErrNotInteractive());
    Answer a = answers.front();
    answers.pop_front();
    EXPECT_EQ(a.title, title);
    for (size_t i = 0; i < options.size(); ++i) {
      if (options[i] == a.pick || options[i].starts_with(a.pick)) return i;
    }
    ADD_FAILURE() << "no option " << a.pick << " under " << title;
    return Fail(tui::ErrUserAborted());
  }
  Result<std::string> Input(std::string_view title, std::string_view, std::string_view,
                            std::function<Error(const std::string&)>) override {
    asked.emplace_back(title);
    if (answers.empty()) {
      ADD_FAILURE() << "unexpected input " << title;
      return Fail(tui::ErrUserAborted());
    }
    Answer a = answers.front();
    answers.pop_front();
    EXPECT_EQ(a.title, title);
    return a.pick;
  }
};

inline int ExitCode(const Error& err) {
  const output::ExitError* e = output::AsExitError(err);
  return e ? e->Code : 1;
}

struct HelperRun {
  duvuror::testing::Sandbox box;
  std::shared_ptr<ProfileFactory> factory = std::make_shared<ProfileFactory>();
  std::shared_ptr<apis::ScriptedInvoker> invoker = std::make_shared<apis::ScriptedInvoker>();
  std::shared_ptr<ScriptedPrompter> prompter = std::make_shared<ScriptedPrompter>();
  std::unique_ptr<cmdtree::Command> root = std::make_unique<cmdtree::Command>("zarncli", "root");
  std::ostringstream out, err;

  // Profiles "cp" (coding plan, the default), "ap" (agent plan) and
  // "team" (agent plan team) unless `profiles` names others.
  explicit HelperRun(std::vector<std::pair<std::string, std::string>> profiles = {
                         {"cp", "coding-plan"}, {"ap", "agent-plan"}, {"team", "agent-plan-team"}}) {
    factory->env = box.env;
    factory->invoker = cmdutil::PlatformClient(invoker);
    invoker->Allow("ZarnModels", nlohmann::json{{"data", nlohmann::json::array()}});
    factory->prompter = prompter;
    std::string yaml = "default_profile: " + (profiles.empty() ? std::string("none") : profiles[0].first) + "\nprofiles:\n";
    for (const auto& [name, type] : profiles) {
      yaml += "  " + name + ": {type: " + type + ", region: cn-beijing, api_key: key-" + name +
              ", identity_key: halv-2100}\n";
      core::CliConfig cfg;
      cfg.ProfileName = name;
      cfg.Type = type;
      cfg.Region = "cn-beijing";
      cfg.AccountID = "2100";
      cfg.APIKey = "key-" + name;
      cfg.IdentityKey = "halv-2100";
      factory->profiles[name] = cfg;
    }
    std::filesystem::create_directories(box.home + "/.zarncli");
    std::ofstream(box.home + "/.zarncli/config.yaml") << yaml;
    if (!profiles.empty()) factory->config = factory->profiles[profiles[0].first];
    root->SetOut(&out);
    root->SetErr(&err);
  }
  void Interactive() { factory->io->SetTTY(true, true, true); }
  // The records registered on the first Exec; a test may change them before.
  std::vector<common::Shortcut> records = Shortcuts();
  // The wizard's sign-in child.
  void LoginWith(LoginRunner login) {
    records[0].Execute = [login](const Ctx& ctx, common::RuntimeContext& rc) {
      return runSetup(ctx, SetupOptions{.login = login}, rc);
    };
  }
  Error Exec(std::vector<std::string> args) {
    if (!registered_) {
      cmdutil::RegisterGlobalFlags(root->PersistentFlags(), *factory->globals);
      common::RegisterAll(*root, records, common::FactoryBinding(factory));
      common::InstallGroupGuards(*root);
      registered_ = true;
    }
    args.insert(args.begin(), "helper");
    return root->Execute(args);
  }
  // The plan's model list: one "auto" entry, selected.
  void PlanModels(const std::string& action = "ListZarnCodeLatestModel") {
    invoker->On(action, nlohmann::json::parse(
                            R"({"Result":{"Data":[{"ModelId":"m-1","OutputName":"auto","Enabled":true}]}})"));
  }
  void Libraries(std::vector<std::string> names) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& n : names) list.push_back({{"Name", n}, {"ResourceID", "r-" + n}});
    invoker->On("ListOpenNorrelCollections", nlohmann::json{{"Result", {{"Collections", list}}}});
  }
  void LibraryKey(const std::string& key) {
    invoker->On("AccessOpenNorrelApiKey", nlohmann::json{{"Result", {{"ApiKey", key}}}});
  }
  bool Exists(const std::string& rel) const { return std::filesystem::exists(box.home + "/" + rel); }

 private:
  bool registered_ = false;
};

}  // namespace zarn::helper::fixture

namespace zarn::helper::fixture {
inline unsigned FileModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}
}  // namespace zarn::helper::fixture
