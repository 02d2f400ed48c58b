#include "cmd/api/api.h"

#include <gtest/gtest.h>

#include <sstream>

#include "internal/output/exit.h"

namespace zarn::cmd::api {
namespace {

class FakeInvoker : public apis::RawInvoker {
 public:
  Result<nlohmann::json> answer = nlohmann::json{{"Result", {{"Items", nlohmann::json::array()}}}};
  std::vector<std::tuple<std::string, std::string, nlohmann::json>> calls;
  Result<nlohmann::json> Invoke(const Ctx&, const apis::Protocol& p, const std::string& t,
                                const nlohmann::json& body) override {
    calls.emplace_back(p, t, body);
    return answer;
  }
};

// The api command under a bare root with the global flags it reads.
struct Harness {
  std::shared_ptr<cmdutil::GlobalOptions> globals = std::make_shared<cmdutil::GlobalOptions>();
  std::shared_ptr<FakeInvoker> invoker = std::make_shared<FakeInvoker>();
  std::vector<InvokeOutcome> outcomes;
  std::unique_ptr<cmdtree::Command> root = std::make_unique<cmdtree::Command>("zarncli");
  std::ostringstream out;
  bool invoker_asked = false;

  Harness() {
    root->SetOut(&out);
    root->PersistentFlags().AddString("format", "", "json", "", &globals->Format);
    root->PersistentFlags().AddString("transform", "", "", "", &globals->Transform);
    Deps deps;
    deps.globals = globals;
    deps.invoker = [this]() -> Result<std::shared_ptr<apis::RawInvoker>> {
      invoker_asked = true;
      return invoker;
    };
    deps.on_invoke = [this](const InvokeOutcome& o) { outcomes.push_back(o); };
    root->AddCommand(NewCmdAPI(std::move(deps)));
  }
  Error Run(std::vector<std::string> args) {
    args.insert(args.begin(), "api");
    return root->Execute(args);
  }
};

void RegisterSamples() {
  apis::Register("zz_test.last", "zarn_runtime", "Last");
  apis::Register("aa_test.first", "zarn_action", "First");
  apis::Register("model.list_foundation_models", "zarn_action", "ListFoundationModels");
}

std::string Listing() {
  auto all = apis::ListRegistered();
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
  std::string s = "[\n";
  for (size_t i = 0; i < all.size(); ++i) {
    s += "  {\n    \"name\": \"" + all[i].Name + "\",\n    \"protocol\": \"" + all[i].Protocol +
         "\",\n    \"target\": \"" + all[i].Target + "\"\n  }";
    s += i + 1 < all.size() ? ",\n" : "\n";
  }
  return s + "]\n";
}

TEST(APICommandTest, NoArgumentListsTheRegistrySortedLikeList) {
  RegisterSamples();
  Harness a, b, c;
  ASSERT_FALSE(a.Run({}));
  ASSERT_FALSE(b.Run({"--list"}));
  ASSERT_FALSE(c.Run({"--list", "model.list_foundation_models"}));
  EXPECT_EQ(a.out.str(), Listing());
  EXPECT_EQ(b.out.str(), a.out.str());
  EXPECT_EQ(c.out.str(), a.out.str());
  EXPECT_TRUE(c.invoker->calls.empty()) << "with --list nothing is invoked";
  EXPECT_EQ(a.out.str().rfind("[\n  {\n    \"name\": \"aa_test.first\"", 0), 0u);
}

TEST(APICommandTest, InvokesTheNamedOperationWithTheParams) {
  RegisterSamples();
  Harness h;
  h.invoker->answer = nlohmann::json{{"Result", {{"TotalCount", 1}}}};
  ASSERT_FALSE(h.Run({"model.list_foundation_models", "--params", R"({"PageSize":1})"}));
  ASSERT_EQ(h.invoker->calls.size(), 1u);
  EXPECT_EQ(std::get<0>(h.invoker->calls[0]), "zarn_action");
  EXPECT_EQ(std::get<1>(h.invoker->calls[0]), "ListFoundationModels");
  EXPECT_EQ(std::get<2>(h.invoker->calls[0]), (nlohmann::json{{"PageSize", 1}}));
  EXPECT_EQ(h.out.str(), "{\n  \"Result\": {\n    \"TotalCount\": 1\n  }\n}\n");
  ASSERT_EQ(h.outcomes.size(), 1u);
  EXPECT_EQ(h.outcomes[0].action, "model.list_foundation_models");
  EXPECT_FALSE(h.outcomes[0].error);
}

TEST(APICommandTest, EmptyParamsSendTheEmptyObjectAndTransformApplies) {
  RegisterSamples();
  Harness h;
  h.invoker->answer = nlohmann::json{{"Result", {{"TotalCount", 7}}}};
  ASSERT_FALSE(h.Run({"aa_test.first"}));
  EXPECT_EQ(std::get<2>(h.invoker->calls[0]), nlohmann::json::object());
  Harness t;
  t.invoker->answer = nlohmann::json{{"Result", {{"TotalCount", 7}}}};
  ASSERT_FALSE(t.root->Execute({"api", "aa_test.first", "--transform", "Result.TotalCount"}));
  EXPECT_EQ(t.out.str(), "7\n");
}

TEST(APICommandTest, RefusalsAreValidationErrorsBeforeAnyRequest) {
  RegisterSamples();
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"nosuch.op"}, "unknown action \"nosuch.op\""},
      {{"aa_test.first", "--params", "[1,2]"},
       "invalid --params JSON: json: cannot unmarshal array into Go value of type map[string]interface {}"},
      {{"aa_test.first", "--params", "{broken"}, ""},
  };
  for (const auto& c : cases) {
    Harness h;
    Error err = h.Run(c.args);
    ASSERT_TRUE(err);
    const auto* ee = output::AsExitError(err);
    ASSERT_NE(ee, nullptr) << err.Text();
    EXPECT_EQ(ee->Code, 2);
    ASSERT_TRUE(ee->Detail);
    EXPECT_EQ(ee->Detail->Type, "validation");
    if (!c.want.empty()) {
      EXPECT_EQ(ee->Detail->Message, c.want);
    } else {
      EXPECT_EQ(ee->Detail->Message.rfind("invalid --params JSON: ", 0), 0u) << ee->Detail->Message;
    }
    EXPECT_FALSE(h.invoker_asked);
    EXPECT_TRUE(h.outcomes.empty()) << "no invoke event for a refusal";
  }
}

TEST(APICommandTest, MoreThanOneArgumentIsTheParsersError) {
  Harness h;
  Error err = h.Run({"a", "b"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "accepts at most 1 arg(s), received 2");
  EXPECT_EQ(output::AsExitError(err), nullptr);
}

TEST(APICommandTest, InvokerFailuresComeBackUnchangedAndAreReported) {
  RegisterSamples();
  Harness h;
  const Error boom = Error::New("zarn: ListFoundationModels: zarn: API error: denied");
  h.invoker->answer = Fail(boom);
  Error err = h.Run({"model.list_foundation_models"});
  EXPECT_TRUE(err.SameAs(boom));
  ASSERT_EQ(h.outcomes.size(), 1u);
  EXPECT_TRUE(h.outcomes[0].error.SameAs(boom));
  EXPECT_EQ(h.out.str(), "");

  Harness g;
  const Error no_config = Error::New("profile \"x\" not found");
  Deps deps;
  deps.invoker = [&]() -> Result<std::shared_ptr<apis::RawInvoker>> { return Fail(no_config); };
  auto cmd = NewCmdAPI(std::move(deps));
  cmdtree::Command root("zarncli");
  root.AddCommand(std::move(cmd));
  EXPECT_TRUE(root.Execute({"api", "aa_test.first"}).SameAs(no_config));
}

}  // namespace
}  // namespace zarn::cmd::api
