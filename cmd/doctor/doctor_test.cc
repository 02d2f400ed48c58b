/*
 * Runs `doctor` as a user would, as words given to a root command with the global flags, and
 * compares exact output and error text. A Run builds a new tree and new streams, so its output
 * holds nothing from an earlier call, while the factory lasts for the whole test. That factory's
 * configuration and platform client are set to fail, so a passing command has shown that it needs
 * neither.
 */
#include "cmd/doctor/doctor.h"

#include <gtest/gtest.h>

#include "internal/cmdutil/fixed_factory.h"
#include "internal/output/exit.h"

namespace zarn::cmd::doctor {
namespace {

struct Ran {
  Error err;
  std::string out;
};

class DoctorCmdTest : public ::testing::Test {
 protected:
  // Runs `zarncli doctor <args>` on a tree with the global flags.
  Ran Run(std::vector<std::string> args) {
    cmdtree::Command root("zarncli");
    // The flags write into the factory's own globals, which is how a --transform among the words
    // reaches the printing code.
    cmdutil::RegisterGlobalFlags(root.PersistentFlags(), *factory_->globals);
    // The streams must be replaced before Execute, since the command fetches them from the factory
    // when it runs.
    factory_->io = tui::IOStreams::FromStrings();
    root.AddCommand(NewCmdDoctor(factory_));
    args.insert(args.begin(), "doctor");
    Ran r;
    r.err = root.Execute(args);
    r.out = factory_->io->OutText();
    return r;
  }

  std::shared_ptr<cmdutil::FixedFactory> factory_ = [] {
    auto f = std::make_shared<cmdutil::FixedFactory>();
    // A fixed home makes the configuration path in the expected output predictable.
    f->env.home = "/home/someone";
    // Neither command may need a configuration or the platform.
    f->config = Fail(std::string("not configured"));
    f->invoker = Fail(std::string("no platform client"));
    return f;
  }();
};

TEST_F(DoctorCmdTest, BarePrintsTheConfigPathWithoutAConfiguration) {
  Ran r = Run({});
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.out, "{\n  \"config_path\": \"/home/someone/.zarncli/config.yaml\",\n  \"ok\": true\n}\n");

  // The transform picks one field, and the result is still JSON, hence the quotes around the path.
  EXPECT_EQ(Run({"--transform", "config_path"}).out, "\"/home/someone/.zarncli/config.yaml\"\n");
}

TEST_F(DoctorCmdTest, ErrorAnswersTheTrimmedCode) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"error", "  ModelNotOpen \t"},
           {"--dry-run", "error", "ModelNotOpen"},  // the same under --dry-run
       }) {
    Ran r = Run(args);
    ASSERT_FALSE(r.err) << r.err.Text();
    // The keys are expected in the record's own order, which is not alphabetical.
    EXPECT_EQ(r.out,
              "{\n"
              "  \"category\": \"zarn\",\n"
              "  \"subtype\": \"model_access_denied\",\n"
              "  \"code\": \"ModelNotOpen\",\n"
              "  \"root_cause\": \"当前账号未开通该模型\",\n"
              "  \"hint\": \"控制台 → 模型广场开通对应模型;详细决策树见 error-codes.md §1.2 修复 A\",\n"
              "  \"rules\": [\n"
              "    \"model_not_activated\"\n"
              "  ],\n"
              "  \"skill\": \"zarncli-doctor\",\n"
              "  \"reference\": \"error-codes\"\n"
              "}\n");
  }
  // needs_backend does not appear in the output for ModelNotOpen above; this code's diagnosis does
  // have it.
  Ran video = Run({"--transform", "needs_backend", "error", "OutputVideoSensitiveContentDetected.PolicyViolation"});
  ASSERT_FALSE(video.err) << video.err.Text();
  EXPECT_EQ(video.out, "[\n  \"deface\"\n]\n");
}

TEST_F(DoctorCmdTest, RefusalsArePlainErrors) {
  // "ModelNotOpen.x" shows that a suffix is not cut off to find a known code, and "bad\"code" that
  // quotes inside the code are escaped in the message. A wrong argument count, an unknown code and
  // an unknown subcommand must alike stay plain errors and print nothing.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"error"}, "accepts 1 arg(s), received 0"},
      {{"error", "ModelNotOpen", "AccessDenied"}, "accepts 1 arg(s), received 2"},
      {{"error", "ModelNotOpen.x"},
       "unknown Zarn error code \"ModelNotOpen.x\"; 83 codes registered "
       "(see skills/zarncli-doctor/references/error-codes.md)"},
      {{"error", "  "},
       "unknown Zarn error code \"\"; 83 codes registered (see skills/zarncli-doctor/references/error-codes.md)"},
      {{"error", "bad\"code"},
       "unknown Zarn error code \"bad\\\"code\"; 83 codes registered "
       "(see skills/zarncli-doctor/references/error-codes.md)"},
      {{"nosuch"}, "unknown command \"nosuch\" for \"zarncli doctor\""},
  };
  for (const auto& c : cases) {
    Ran r = Run(c.args);
    ASSERT_TRUE(r.err) << c.message;
    EXPECT_EQ(r.err.Text(), c.message);
    EXPECT_EQ(output::AsExitError(r.err), nullptr) << "a plain error exits with code 1: " << c.message;
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace zarn::cmd::doctor
