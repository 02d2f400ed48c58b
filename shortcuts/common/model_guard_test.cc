/*
 * Drives the model guard against a fake activation service and string-backed streams. Each table
 * row sets the model state, the terminal, the typed answer, the headless variable and the
 * verification result, then checks the returned error, the error stream and how often the model
 * was opened. A second test pins the hint that a refusal without a terminal carries.
 */
#include "shortcuts/common/model_guard.h"

#include <gtest/gtest.h>

#include "internal/apis/errors.h"
#include "internal/apis/testing_fakes.h"
#include "internal/output/exit.h"
#include "internal/service/modelactivation/modelactivation.h"

namespace zarn::common {
namespace {

// Answers both queries from one value and counts the openings. Opening does not turn available to
// true, so success rests on open_error alone, and opens shows whether a refusal came before or
// after the opening call.
struct FakeActivation : modelactivation::Service {
  Result<bool> available = true;
  Error open_error;
  int opens = 0;
  Result<bool> CheckModelAvailable(const Ctx&, std::string_view) override { return available; }
  Result<bool> ProbeModelAvailable(const Ctx&, std::string_view) override { return available; }
  Error OpenModelActivationItemWithPolling(const Ctx&, std::string_view,
                                           const std::vector<modelactivation::OpenOption>&) override {
    ++opens;
    return open_error;
  }
};

// Builds the platform's response error, in which the guard recognises certain codes:
// OperationDenied.ServiceNotOpen comes back as exit code 2 with type model_not_open.
Error PlatformError(std::string code) {
  apis::ResponseMetadataError e;
  e.Code = std::move(code);
  e.Message = "refused";
  return apis::MakeError(e);
}

const std::string kOpening = "正在开通模型 \"m\"，请稍候...\n模型 \"m\" 已成功开通\n";

TEST(EnsureModelAvailable, Outcomes) {
  struct Case {
    std::string what;
    bool available;
    bool terminal;
    std::string input;
    bool yes;
    // A pointer keeps unset apart from set. The rows show a case-sensitive match: "true" and "1"
    // let the run open the model, "TRUE" is refused.
    const char* headless;  // the variable's value, null when unset
    Error open_error;
    std::optional<bool> verified;  // nullopt: the check is not wired
    // Also decides the form of the error: 2 must convert to an exit error with a type, while 0
    // must not convert and is compared by its whole text.
    int want_code;                 // -1 success, 0 a plain error
    // An empty want_message is skipped for exit errors but compared for plain ones; an empty
    // want_err is skipped.
    std::string want_type, want_message, want_err;
    int want_opens;
  } cases[] = {
      {"open already", true, false, "", false, nullptr, {}, false, -1, "", "", "", 0},
      {"headless without the variable", false, false, "", true, nullptr, {}, std::nullopt, 2,
       "model_activation_required", "模型 \"m\" 未开通；开通是账号级计费写操作，非交互环境拒绝自动开通", "", 0},
      {"headless with TRUE", false, false, "", true, "TRUE", {}, std::nullopt, 2, "model_activation_required", "",
       "", 0},
      {"headless with true", false, false, "", false, "true", {}, std::nullopt, -1, "", "",
       "[zarncli] ZARNCLI_ALLOW_HEADLESS_ACTIVATION 已设；非交互开通模型 \"m\"（账号级计费写操作）。\n" + kOpening, 1},
      {"unverified account", false, false, "", true, "1", {}, false, 2, "account_not_verified", "", "", 0},
      {"verified account", false, false, "", true, "1", {}, true, -1, "", "", "", 1},
      {"terminal with yes", false, true, "", true, nullptr, {}, std::nullopt, -1, "", "", kOpening, 1},
      {"terminal says no", false, true, "n\n", false, nullptr, {}, std::nullopt, 0, "", "操作已取消：模型未开通", "", 0},
      {"known platform refusal", false, true, "", true, nullptr, PlatformError("OperationDenied.ServiceNotOpen"),
       std::nullopt, 2, "model_not_open", "", "", 1},
      {"other failure", false, true, "", true, nullptr, Error::New("timed out waiting for model to become available"),
       std::nullopt, 0, "", "模型开通失败: timed out waiting for model to become available", "", 1},
  };
  for (auto& c : cases) {
    auto io = tui::IOStreams::FromStrings(c.input);
    io->SetTTY(c.terminal, c.terminal, c.terminal);
    FakeActivation svc;
    svc.available = c.available;
    svc.open_error = c.open_error;
    apis::ScriptedInvoker invoker;  // the check is replaced: nothing reaches it
    ModelGuardOptions options;
    if (c.headless) options.env.vars[std::string(kAllowHeadlessActivationEnv)] = c.headless;
    if (c.verified) {
      // Both are set or neither, since the guard skips verification without them. The unverified
      // row has yes and the variable at "1" and still ends with 0 opens: consent does not replace
      // verification.
      options.invoker = &invoker;
      options.account_verified = [v = *c.verified](const Ctx&, apis::RawInvoker&) -> Result<bool> { return v; };
    }
    Error err = EnsureModelAvailable(Ctx::Background(), *io, svc, "m", c.yes, options);
    EXPECT_EQ(svc.opens, c.want_opens) << c.what;
    if (c.want_code < 0) {
      EXPECT_FALSE(err) << c.what << ": " << err.Text();
    } else {
      ASSERT_TRUE(err) << c.what;
      const auto* exit = output::AsExitError(err);
      if (c.want_code == 0) {
        EXPECT_EQ(exit, nullptr) << c.what;
        EXPECT_EQ(err.Text(), c.want_message) << c.what;
      } else {
        ASSERT_NE(exit, nullptr) << c.what;
        EXPECT_EQ(exit->Code, c.want_code) << c.what;
        EXPECT_EQ(exit->Detail->Type, c.want_type) << c.what;
        if (!c.want_message.empty()) {
          EXPECT_EQ(exit->Detail->Message, c.want_message) << c.what;
        }
      }
    }
    if (!c.want_err.empty()) {
      EXPECT_EQ(io->ErrText(), c.want_err) << c.what;
    }
    // An open model must pass in silence, which the blank want_err of its row would not check.
    if (c.available) {
      EXPECT_EQ(io->ErrText(), "") << c.what;
    }
  }
}

TEST(EnsureModelAvailable, HeadlessRefusalNamesTheConsolePageAndTheVariable) {
  auto io = tui::IOStreams::FromStrings();
  FakeActivation svc;
  svc.available = false;
  // yes is true to show that the flag alone does not open a model without a terminal.
  Error err = EnsureModelAvailable(Ctx::Background(), *io, svc, "m", true);
  const auto* exit = output::AsExitError(err);
  ASSERT_NE(exit, nullptr);
  EXPECT_EQ(exit->Detail->Hint,
            "请在真实终端运行该命令以确认开通，或在网页 console 开通：https://console.halvex.example/zarn/"
            "region:zarn+cn-beijing/openManagement?advancedActiveKey=model。注意：非交互下 --yes 不授权开通；"
            "确属无人值守自动化再显式设 ZARNCLI_ALLOW_HEADLESS_ACTIVATION=1");
}

}  // namespace
}  // namespace zarn::common
