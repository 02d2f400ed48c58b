/*
 * Exercises ListResourcesByType through a factory with a fixed configuration and a scripted
 * platform client. The tests read both ends: the request body that the filters produced, and the
 * rows, warnings or errors that came back. Together they cover the endpoint path, endpoints of
 * unknown modality, the plan paths and failures before or during the call.
 */
#include "shortcuts/common/resources.h"

#include <gtest/gtest.h>

#include <sstream>

#include "internal/apis/testing_fakes.h"
#include "internal/cmdutil/fixed_factory.h"
#include "internal/core/config.h"

namespace zarn::common {
namespace {

using nlohmann::json;

// Bundles the client, the factory and the captured warning stream for one listing. The invoker is
// shared with the factory's client, so a test can script answers or read the recorded calls after
// construction.
struct Listing {
  std::shared_ptr<apis::ScriptedInvoker> invoker = std::make_shared<apis::ScriptedInvoker>();
  cmdutil::FixedFactory factory;
  std::ostringstream err;

  explicit Listing(core::CliConfig cfg) {
    factory.config = std::move(cfg);
    factory.invoker = cmdutil::PlatformClient(invoker);
  }
  Result<std::vector<ListedResource>> List(std::string_view type, std::string_view modality,
                                           std::string_view purpose = "", const UnknownWarningFormat& warn = {}) {
    return ListResourcesByType(Ctx::Background(), factory, type, modality, purpose, warn, err);
  }
};

// An ordinary user with both id and name, which yields the creator tag IAMUser/42/alice. Tests
// change single fields from this base: root, an empty name or another project.
core::CliConfig SubUser(std::string project = "proj-a") {
  core::CliConfig cfg;
  cfg.UserID = "42";
  cfg.UserName = "alice";
  cfg.AccountID = "2100000001";
  cfg.ProjectName = std::move(project);
  return cfg;
}

// Without a model name the ModelReference is left out altogether, which makes the endpoint's
// modality unknown.
json Endpoint(const std::string& id, const std::string& model) {
  json item = {{"Id", id}};
  if (!model.empty()) item["ModelReference"] = {{"FoundationModel", {{"Name", model}}}};
  return item;
}

json Page(json items) {
  // Counted before the items are moved into the answer, as a moved-from array can no longer be
  // relied on for its size.
  const size_t n = items.size();
  return json{{"Result", {{"TotalCount", n}, {"Items", std::move(items)}}}};
}

// Flattens each row to a string such as ep-t/text/known, so one comparison covers order and all
// three fields.
std::vector<std::string> Rows(const std::vector<ListedResource>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.ID + "/" + r.Modality + "/" + r.Confidence);
  return out;
}

// Checks which filters reach the request. The project filter needs a platform profile and a single
// project, the creator filter a non-root user with a name; the two vary independently, as the
// coding-plan rows have only the second and the root row only the first.
TEST(ListResourcesByType, EndpointPathFiltersByProjectAndCreator) {
  struct Case {
    std::string what, type, modality;
    core::CliConfig cfg;
    std::string want_project;  // "" when the request has none
    bool want_creator_filter;
    std::vector<std::string> want_rows;
  } cases[] = {
      {"platform text of a sub-user", "platform", "text", SubUser(), "proj-a", true, {"ep-t/text/known"}},
      {"account-wide project: no project filter", "platform", "text", SubUser("__zarn_account_all__"), "", true,
       {"ep-t/text/known"}},
      {"coding-plan image: the user's endpoints, no project", "coding-plan", "image", SubUser(), "", true,
       {"ep-i/image/known"}},
      {"coding-plan-team video", "coding-plan-team", "video", SubUser(), "", true, {"ep-v/video/known"}},
      {"root lists without the creator filter", "platform", "image",
       [] {
         auto c = SubUser();
         c.IsRoot = true;
         return c;
       }(),
       "proj-a", false, {"ep-i/image/known"}},
      {"no user name: no creator filter", "platform", "text",
       [] {
         auto c = SubUser();
         c.UserName = "";
         return c;
       }(),
       "proj-a", false, {"ep-t/text/known"}},
  };
  for (const auto& c : cases) {
    Listing l(c.cfg);
    // Every case gets the same three endpoints, one each of text, image and video, so a single row
    // in the result proves that modality is filtered after the answer arrives.
    l.invoker->On("ListEndpoints", Page(json::array({Endpoint("ep-t", "orbit-pro"), Endpoint("ep-i", "olvista-3"),
                                                     Endpoint("ep-v", "orlim-cindrel-1")})));
    auto rows = l.List(c.type, c.modality);
    ASSERT_TRUE(rows) << c.what << ": " << rows.error().Text();
    EXPECT_EQ(Rows(*rows), c.want_rows) << c.what;
    auto calls = l.invoker->CallsTo("ListEndpoints");
    ASSERT_EQ(calls.size(), 1u) << c.what;
    const json& body = calls[0].body;
    // The default makes an absent ProjectName compare equal to "", the mark for no project filter.
    EXPECT_EQ(body.value("ProjectName", ""), c.want_project) << c.what << " " << body.dump();
    if (c.want_creator_filter) {
      EXPECT_EQ(body["TagFilters"], json::parse(R"([{"Key":"sys:zarn:createdBy","Values":["IAMUser/42/alice"]}])"))
          << c.what << " " << body.dump();
    } else {
      EXPECT_FALSE(body.contains("TagFilters")) << c.what << " " << body.dump();
    }
    // All three modalities are recognised, so no warning may appear, even for the endpoints that
    // were dropped.
    EXPECT_EQ(l.err.str(), "") << c.what;
  }
}

// Asked for images, the listing drops the text endpoint ep-t but keeps ep-x and ep-y, whose
// modality can't be told. The rows stay in the order of the answer: ep-x, ep-y, ep-i.
TEST(ListResourcesByType, UnknownEndpointsAreKeptWithOneWarning) {
  Listing l(SubUser());
  l.invoker->On("ListEndpoints", Page(json::array({Endpoint("ep-x", ""), Endpoint("ep-t", "orbit-pro"),
                                                   Endpoint("ep-y", ""), Endpoint("ep-i", "olvista-3")})));
  auto rows = l.List("platform", "image");
  ASSERT_TRUE(rows) << rows.error().Text();
  EXPECT_EQ(Rows(*rows), (std::vector<std::string>{"ep-x/unknown/unknown", "ep-y/unknown/unknown", "ep-i/image/known"}));
  EXPECT_EQ(l.err.str(),
            "[zarncli] warn: 2 endpoint(s) modality unknown (custom model 或无识别 prefix), 已放行进 image 视图由用户核对: "
            "[ep-x ep-y]\n");

  // A caller's own line replaces the default one.
  Listing own(SubUser());
  own.invoker->On("ListEndpoints", Page(json::array({Endpoint("ep-x", "")})));
  // The formatter supplies its own line end, since its text is written as it is.
  auto line = [](size_t n, std::string_view m, const std::vector<std::string>& ids) {
    return std::to_string(n) + " " + std::string(m) + " " + ids.front() + "\n";
  };
  ASSERT_TRUE(own.List("platform", "text", "", line));
  EXPECT_EQ(own.err.str(), "1 text ep-x\n");
}

// Covers plan profiles where the endpoint listing is not used: live text listings, fixed image and
// video lists, and the refusals. The purpose is always set-default here, so it shows up in the
// unsupported-type errors.
TEST(ListResourcesByType, PlanPaths) {
  struct Case {
    std::string what, type, modality;
    std::string account;
    // Also fixes the expected number of calls: one when set, none when empty. The fixed image list
    // and each refusal must therefore finish without reaching the client.
    std::string script;  // the target answered, "" when no call may be made
    Result<json> answer;
    std::vector<std::string> want_rows;
    std::string want_err;
  } cases[] = {
      {"agent-plan text lists the plan's models", "agent-plan", "text", "1", "ListVevudIvivLatestModel",
       json::parse(R"({"Result":{"Data":[{"ModelId":"m1"},{"ModelId":"m2","OutputName":"two"}]}})"),
       {"m1/text/known", "two/text/known"}, ""},
      {"agent-plan-team image is the fixed list", "agent-plan-team", "image", "1", "", json(),
       {core::VevudIvivImageModels().at(0) + "/image/known"}, ""},
      {"agent-plan-team embedding", "agent-plan-team", "embedding", "1", "", json(), {},
       "unsupported profile type \"agent-plan-team\" for set-default"},
      {"coding-plan text with the account id", "coding-plan", "text", "2100000001", "ListZarnCodeLatestModel",
       json::parse(R"({"Result":{"Data":[{"ModelId":"zc-1"}]}})"), {"zc-1/text/known"}, ""},
      {"coding-plan text without an account id", "coding-plan", "text", "", "", json(), {},
       "coding-plan resource list: 缺 AccountID (请先 zarncli auth login)"},
      {"coding-plan-team audio", "coding-plan-team", "audio", "1", "", json(), {},
       "unsupported profile type \"coding-plan-team\" for set-default"},
      {"a type of no family", "team", "text", "1", "", json(), {}, "unsupported profile type \"team\" for set-default"},
      {"a failed plan listing is an error", "agent-plan", "text", "1", "ListVevudIvivLatestModel",
       Fail(std::string("denied")), {}, "model.list_agent_plan_latest: denied"},
  };
  for (const auto& c : cases) {
    auto cfg = SubUser();
    // Replaced in each case because the coding-plan text listing depends on it; the empty one must
    // fail before the call.
    cfg.AccountID = c.account;
    Listing l(cfg);
    if (!c.script.empty()) l.invoker->On(c.script, c.answer);
    auto rows = l.List(c.type, c.modality, "set-default");
    if (c.want_err.empty()) {
      ASSERT_TRUE(rows) << c.what << ": " << rows.error().Text();
      EXPECT_EQ(Rows(*rows), c.want_rows) << c.what;
    } else {
      ASSERT_FALSE(rows) << c.what;
      EXPECT_EQ(rows.error().Text(), c.want_err) << c.what;
    }
    EXPECT_EQ(l.invoker->Calls().size(), c.script.empty() ? 0u : 1u) << c.what;
  }
  // The video list is offered whole, in its order.
  Listing video(SubUser());
  auto rows = video.List("agent-plan", "video");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), core::VevudIvivVideoModels().size());
  for (size_t i = 0; i < rows->size(); ++i) EXPECT_EQ((*rows)[i].ID, core::VevudIvivVideoModels()[i]);
}

// Pins the prefixes that tell a caller which stage failed: invoker, config or ListEndpoints. It
// also checks that an empty purpose reads as resource list in the unsupported-type error.
TEST(ListResourcesByType, MissingClientOrConfigurationAndTheDefaultPurpose) {
  Listing no_client(SubUser());
  no_client.factory.invoker = Fail(std::string("no sts"));
  EXPECT_EQ(no_client.List("platform", "text").error().Text(), "invoker: no sts");

  Listing no_config(SubUser());
  no_config.factory.config = Fail(std::string("not signed in"));
  EXPECT_EQ(no_config.List("platform", "text").error().Text(), "config: not signed in");

  Listing l(SubUser());
  EXPECT_EQ(l.List("team", "text").error().Text(), "unsupported profile type \"team\" for resource list");
  l.invoker->On("ListEndpoints", Fail(std::string("gateway down")));
  // Two prefixes stack up: the outer one is added in the listing code, the inner one comes from
  // the endpoint service.
  EXPECT_EQ(l.List("platform", "text").error().Text(), "ListEndpoints: infer_online.list_endpoints: gateway down");
}

}  // namespace
}  // namespace zarn::common
