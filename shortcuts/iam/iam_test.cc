#include "shortcuts/iam/iam.h"

#include <gtest/gtest.h>

#include <sstream>

#include "internal/apis/testing_fakes.h"
#include "internal/cmdutil/fixed_factory.h"
#include "internal/output/exit.h"
#include "tests/common/temp_home.h"

namespace zarn::iamcmd {
namespace {

struct UserIDRun {
  store::files::TempHome home;
  std::shared_ptr<cmdutil::FixedFactory> factory = std::make_shared<cmdutil::FixedFactory>();
  std::shared_ptr<apis::ScriptedInvoker> invoker = std::make_shared<apis::ScriptedInvoker>();
  std::unique_ptr<cmdtree::Command> root = std::make_unique<cmdtree::Command>("zarncli", "root");
  std::ostringstream out;

  explicit UserIDRun(core::CliConfig cfg) {
    cfg.APIKey = "k";
    factory->config = cfg;
    factory->invoker = cmdutil::PlatformClient(invoker);
    root->SetOut(&out);
    root->SetErr(&out);
    cmdutil::RegisterGlobalFlags(root->PersistentFlags(), *factory->globals);
    common::RegisterAll(*root, Shortcuts(), common::FactoryBinding(factory));
  }
};

TEST(IAMUserID, SelfPathWithoutAUserIDIsRefused) {
  core::CliConfig cfg;
  cfg.UserID = "  ";
  cfg.UserName = "alice";
  UserIDRun run(cfg);
  Error err = run.root->Execute({"iam", "userid"});
  const auto* ee = output::AsExitError(err);
  ASSERT_NE(ee, nullptr) << err.Text();
  EXPECT_EQ(ee->Code, 2);
  EXPECT_EQ(ee->Detail->Type, "validation");
  EXPECT_EQ(ee->Detail->Message, "current identity has no UserID resolved");
  EXPECT_EQ(ee->Detail->Hint,
            "run `zarncli auth login halv-sso` first; quenloft paas JWT does not expose IAM UserID, that path is "
            "not supported.");
  EXPECT_TRUE(run.invoker->Calls().empty());
}

TEST(IAMUserID, SelfPathPrintsTheStoredIdentityAsItIs) {
  core::CliConfig cfg;
  cfg.UserID = " 42 ";
  cfg.UserName = "alice";
  UserIDRun run(cfg);
  ASSERT_FALSE(run.root->Execute({"iam", "userid"}));
  EXPECT_EQ(run.out.str(),
            "{\n  \"queries\": [\n    {\n      \"query\": \"\",\n      \"matches\": [\n        {\n"
            "          \"user_id\": \" 42 \",\n          \"user_name\": \"alice\"\n        }\n      ]\n    }\n  ]\n}\n");
}

}  // namespace
}  // namespace zarn::iamcmd
