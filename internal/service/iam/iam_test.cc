/*
 * Runs both lookups, and the JSON decoding beneath them, against a scripted invoker instead of the
 * platform. A test queues replies under an operation name, makes its calls, then compares the
 * returned records or error text and, in places, the recorded requests. Replies queued under one
 * name are used up in the order they were added, so the On lines must follow the order of the
 * expected calls.
 */
#include "internal/service/iam/iam.h"

#include <gtest/gtest.h>

#include <sstream>

#include "internal/apis/iam/iam.h"
#include "internal/apis/testing_fakes.h"
#include "base/reflect/record.h"

namespace zarn::iam {
namespace {

using nlohmann::json;

// Status and permission are taken as raw json so that a test can pass a value of the wrong type.
json Project(std::string name, json status, json permission) {
  return {{"ProjectName", name}, {"Status", status}, {"HasPermission", permission}};
}

TEST(ListSelectableProjects, KeepsActivePermittedNamedProjects) {
  apis::ScriptedInvoker inv;
  json projects = json::array({
      Project("p1", "active", true),
      Project("p2", "Active", true),     // capital A
      Project("p3", "active", false),
      Project("", "active", true),
      Project("p4", "active", "true"),   // wrong type: kept aside, not offered
      {{"ProjectName", "p5"}, {"DisplayName", "Five"}, {"Status", "active"}, {"HasPermission", true}, {"Owner", 1}},
  });
  // Total equals the six rows sent, so no warning is expected although only two projects survive
  // the filter.
  inv.On("ListProjects", json{{"Result", {{"Projects", projects}, {"Total", 6}}}});
  std::ostringstream warn;
  auto got = ListSelectableProjects(Ctx::Background(), inv, &warn);
  ASSERT_TRUE(got) << got.error().Text();
  // "p1" shows no display_name because an empty one is omitted on output.
  EXPECT_EQ(reflect::ToJSON(*got).dump(),
            R"([{"project_name":"p1"},{"project_name":"p5","display_name":"Five"}])");
  EXPECT_EQ(warn.str(), "");
  auto call = inv.Calls().at(0);
  EXPECT_EQ(call.protocol, "halv_iam_action");
  EXPECT_EQ(call.body, (json{{"Limit", -1}, {"Offset", 0}}));
}

TEST(ListSelectableProjects, LenientProjectDecoding) {
  apis::iam::ListProjectsEnvelope env;
  json project = Project("p4", "active", "true");
  project["Region"] = "cn";
  ASSERT_TRUE(reflect::FromJSON(json{{"Result", {{"Projects", json::array({project})}}}}, env));
  const auto& p = env.Result->Projects.at(0);
  EXPECT_EQ(p.ProjectName, "p4");
  // The string "true" is not converted: the bool keeps its false default and the raw value moves
  // to Extra beside the unknown Region key.
  EXPECT_FALSE(p.HasPermission);
  EXPECT_EQ(p.Extra, (std::map<std::string, json>{{"HasPermission", "true"}, {"Region", "cn"}}));
  // Extra is not written back, so encoding a decoded project loses Region and the original
  // permission value.
  EXPECT_EQ(reflect::ToJSON(p).dump(), R"({"ProjectName":"p4","Status":"active","HasPermission":false})");
}

TEST(ListSelectableProjects, FewerThanTotalWarnsOnce) {
  apis::ScriptedInvoker inv;
  json projects = json::array();
  // Odd indexes are active, so 10 of the 20 rows are kept. The warning must still say 20, the
  // number received.
  for (int i = 0; i < 20; ++i) projects.push_back(Project("p" + std::to_string(i), i % 2 ? "active" : "x", true));
  inv.On("ListProjects", json{{"Result", {{"Projects", projects}, {"Total", 25}}}});
  std::ostringstream warn;
  auto got = ListSelectableProjects(Ctx::Background(), inv, &warn);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), 10u);
  EXPECT_EQ(warn.str(), "[zarncli] 警告: ListProjects 返回 20 项, 少于 Total 25, project 列表可能未拉全\n");
}

TEST(ListSelectableProjects, NoResultAndFailures) {
  apis::ScriptedInvoker inv;
  inv.On("ListProjects", json::object());
  // A project that is a string instead of an object fails the whole call, unlike a single field of
  // the wrong type, which is tolerated.
  inv.On("ListProjects", json{{"Result", {{"Projects", json::array({"p1"})}}}});
  inv.On("ListProjects", Fail(std::string("down")));
  // Also covers a null warn stream.
  auto empty = ListSelectableProjects(Ctx::Background(), inv, nullptr);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  auto bad = ListSelectableProjects(Ctx::Background(), inv, nullptr);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(),
            "iam.list_projects: decode response: iam: decode project: json: cannot unmarshal string into Go value "
            "of type map[string]json.RawMessage");
  EXPECT_EQ(ListSelectableProjects(Ctx::Background(), inv, nullptr).error().Text(), "iam.list_projects: down");
}

json Users(json users, int total) { return {{"Result", {{"UserMetadata", users}, {"Total", total}}}}; }

TEST(LookupByPrefixes, QueriesInOrderAndFiltersByPrefix) {
  apis::ScriptedInvoker inv;
  // A Total of 150 exceeds the page size of 100, so the first result is marked truncated although
  // it has one match.
  inv.On("ListUsers", Users(json::array({{{"Id", 11}, {"UserName", "alice"}},
                                         {{"Id", 12}, {"UserName", "Alfred"}},
                                         {{"Id", 13}, {"UserName", "xal"}}}),
                            150));
  // A Total of exactly 100 is the boundary: not truncated, and the false flag is left out of the
  // JSON.
  inv.On("ListUsers", Users(json::array(), 100));
  // The two blank entries use up no scripted reply, which is why two calls are recorded for four
  // prefixes.
  auto got = LookupByPrefixes(Ctx::Background(), inv, {" al ", "", "  ", "zz"});
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(reflect::ToJSON(*got).dump(),
            R"([{"query":"al","matches":[{"user_id":"11","user_name":"alice"}],"truncated":true},)"
            R"({"query":"zz","matches":[]}])");
  auto calls = inv.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].body, (json{{"Query", "al"}, {"Limit", 100}, {"Offset", 0}}));
  EXPECT_EQ(calls[1].body["Query"], "zz");
}

TEST(LookupByPrefixes, FirstFailureEndsTheLookup) {
  apis::ScriptedInvoker inv;
  inv.On("ListUsers", json::object());
  inv.On("ListUsers", Fail(std::string("denied")));
  // The quote inside the second prefix checks the escaping in the error text. "d" is never
  // queried, hence two calls.
  auto got = LookupByPrefixes(Ctx::Background(), inv, {"a", "b\"c", "d"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), R"(IAM ListUsers(Query="b\"c"): iam.list_users: denied)");
  EXPECT_EQ(inv.Calls().size(), 2u);
}

}  // namespace
}  // namespace zarn::iam
