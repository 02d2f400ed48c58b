/*
 * Checks both hint tables through the public functions, using platform errors built by hand and
 * often wrapped in a context as a command would do. Expected links are put together from the same
 * host lookup the code uses, so they hold for whatever the default console is; the last test sets
 * its own address and looks for it in the results. Pointers from AsExitError are read while the
 * error they came from is still held.
 */
#include "internal/output/hints.h"

#include <gtest/gtest.h>

#include "base/core/json_library.h"
#include "base/hosts/hosts.h"
#include "internal/apis/errors.h"
#include "internal/output/exit.h"

namespace zarn::output {
namespace {

// Sets the fields the lookups read, code and message, plus a transport.
Error Platform(std::string code, std::string message) {
  apis::ResponseMetadataError e;
  e.Transport = "zarn";
  e.Code = std::move(code);
  e.Message = std::move(message);
  return apis::MakeError(e);
}

std::string OpenBase() {
  return hosts::Get(hosts::kConsole, Env{}) + "/zarn/region:zarn+cn-beijing/openManagement?advancedActiveKey=model";
}

TEST(HintsTest, ServiceNotOpenLinksTheModel) {
  // Wrapped on purpose: the lookup has to find the platform error further down the chain.
  Error err = Wrap("endpoint.create", Platform("OperationDenied.ServiceNotOpen", "denied"));
  // The space in the id must reach the link as "+", giving "my+model".
  Error t = TranslateAPIError(err, "my model", Env{});
  const ExitError* x = AsExitError(t);
  // Asserted rather than expected, since the lines below read through the pointer.
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->Code, 2);
  EXPECT_EQ(x->Detail->Type, "model_not_open");
  EXPECT_EQ(x->Detail->Message, "模型服务未在当前账号开通,操作被拒");
  EXPECT_EQ(x->Detail->Hint, "前往开通该模型: " + OpenBase() +
                                 "&openmodel=my+model\n或下次直接用 zarncli 提交,提交前会自动检测并提示开通(EnsureModelAvailable 预检)");
  EXPECT_TRUE(IsError(t, err));  // the platform error stays reachable
  // Spaces alone count as no model, just like the empty id.
  EXPECT_EQ(FormatModelOpenURL("  ", Env{}), OpenBase());
  EXPECT_EQ(FormatModelOpenURL("", Env{}), OpenBase());
  // "/" is 0x2F and "&" is 0x26, hence "%2F" and "%26".
  EXPECT_EQ(FormatModelOpenURL("a/b&c", Env{}), OpenBase() + "&openmodel=a%2Fb%26c");
}

TEST(HintsTest, TableOrderAndPhaseRows) {
  // The second case holds two known texts and pins the row order; the third has a known code and a
  // known text and pins that the code wins. The phase cases differ in their context alone, which
  // picks the fine-tuning text or the general one.
  struct Case {
    std::string context;
    std::string code;
    std::string message;
    std::string want_type;
    std::string want_message;
  } cases[] = {
      {"x", "Other", "tenant does not open kms yet", "kms_not_open", "KMS 密钥管理服务未在当前账号开通,模型产物加密无法初始化"},
      {"x", "Other", "NotVerifiedAccount; does not open kms", "account_not_verified", "账号未实名认证,无法继续此操作"},
      {"x", "OperationDenied.UnsupportedPhase", "does not open kms", "phase_mismatch", "资源当前阶段不允许此操作"},
      {"train.finetune.pause", "OperationDenied.UnsupportedPhase", "", "phase_mismatch", "任务当前阶段不允许此操作"},
      {"model_customization.stop", "OperationDenied.UnsupportedPhase", "", "phase_mismatch", "任务当前阶段不允许此操作"},
      {"endpoint.stop", "OperationDenied.UnsupportedPhase", "", "phase_mismatch", "资源当前阶段不允许此操作"},
      {"x", "", "User is not authorized to perform: zarn:ListEndpoints", "access_denied", "当前账号无该 OpenAPI 权限"},
  };
  for (const auto& c : cases) {
    // The model id can stay empty, since none of these rows links to a model.
    Error t = TranslateAPIError(Wrap(c.context, Platform(c.code, c.message)), "", Env{});
    const ExitError* x = AsExitError(t);
    ASSERT_NE(x, nullptr) << c.message;
    EXPECT_EQ(x->Detail->Type, c.want_type) << c.context << " " << c.message;
    EXPECT_EQ(x->Detail->Message, c.want_message) << c.context << " " << c.message;
  }
}

TEST(HintsTest, UnknownErrorsComeBackIdentical) {
  Error plain = Error::New("dial tcp: refused");
  // SameAs asks for the very same error, so a copy with equal text would not do.
  EXPECT_TRUE(TranslateAPIError(plain, "m", Env{}).SameAs(plain));
  // A platform error that neither table knows takes a different way out from the plain error
  // above, which is no platform error at all.
  Error unmatched = Platform("Nope", "nothing known");
  EXPECT_TRUE(TranslateAPIError(unmatched, "m", Env{}).SameAs(unmatched));
  // An empty error must not turn into a failure.
  EXPECT_FALSE(TranslateAPIError(Error(), "m", Env{}));
}

TEST(HintsTest, AttachHint) {
  auto list = reflect::Value::List({reflect::Value::Int(1)});
  // The message matches, but a list cannot take a member and stays as it is.
  EXPECT_EQ(AttachHint(list, "LQSNotOpen", Env{}).ToJSON().dump(), "[1]");
  // The old "hint" shows both outcomes: replaced when the message matches, kept when it does not.
  auto rec = reflect::Value::FromJSON(nlohmann::json{{"Id", "job-1"}, {"hint", "old"}});
  auto with = AttachHint(rec, "failed: LQSNotOpen", Env{}).ToJSON();
  EXPECT_EQ(with["Id"], "job-1");
  EXPECT_EQ(with["hint"]["type"], "lqs_not_open");
  EXPECT_EQ(AttachHint(rec, "", Env{}).ToJSON()["hint"], "old");
  // A record holding text that is not valid UTF-8 still takes the hint.
  auto raw = reflect::Value::FromJSON(nlohmann::json{{"Reason", "bad\xff"}});
  // Members are compared one by one, because dumping this value to text would throw on the invalid
  // byte.
  auto raw_with = AttachHint(raw, "LQSNotOpen", Env{}).ToJSON();
  EXPECT_EQ(raw_with["Reason"], "bad\xff");
  EXPECT_EQ(raw_with["hint"]["type"], "lqs_not_open");
  // Held in a variable so that the pointer taken from it stays valid for the checks.
  Error not_verified = NotVerifiedError(Env{});
  const ExitError* nv = AsExitError(not_verified);
  ASSERT_NE(nv, nullptr);
  EXPECT_EQ(nv->Detail->Type, "account_not_verified");
  EXPECT_EQ(nv->Detail->Hint, "前往实名认证: " + hosts::Get(hosts::kConsole, Env{}) +
                                  "/user/authentication/detail/\n实名通过后再重试 zarncli 命令即可");
}

TEST(HintsTest, LinksFollowTheConsoleOfTheRunsEnvironment) {
  Env env;
  // Overrides the console for this environment alone; the other tests pass an empty one.
  env.vars["ZARNCLI_CONSOLE_URL"] = "https://console.private.example";
  const std::string open = "https://console.private.example/zarn/region:zarn+cn-beijing/openManagement";
  EXPECT_EQ(FormatModelOpenURL("m", env), open + "?advancedActiveKey=model&openmodel=m");
  const Error translated = TranslateAPIError(Platform("OperationDenied.ServiceNotOpen", "denied"), "m", env);
  const ExitError* x = AsExitError(translated);
  ASSERT_NE(x, nullptr);
  EXPECT_NE(x->Detail->Hint.find(open + "?advancedActiveKey=model&openmodel=m"), std::string::npos) << x->Detail->Hint;
  auto row = LookupHintByMessage("not authorized to perform: zarn", env);
  ASSERT_TRUE(row);
  EXPECT_NE(row->Hint.find(open), std::string::npos) << row->Hint;
  // The row names the console twice, so this also shows that the replacement does not end at the
  // first.
  EXPECT_EQ(row->Hint.find("{console}"), std::string::npos);
  const Error not_verified = NotVerifiedError(env);
  EXPECT_NE(AsExitError(not_verified)->Detail->Hint.find("https://console.private.example/user/"), std::string::npos);
}

}  // namespace
}  // namespace zarn::output
