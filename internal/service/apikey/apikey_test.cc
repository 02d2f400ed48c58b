#include "internal/service/apikey/apikey.h"

#include <gtest/gtest.h>

#include "base/reflect/record.h"

namespace zarn::apikey {
namespace {

// Answers each call with the next scripted answer and keeps what it got.
struct FakeInvoker : apis::RawInvoker {
  std::vector<Result<nlohmann::json>> answers;
  struct Call {
    std::string protocol, target;
    nlohmann::json body;
  };
  std::vector<Call> calls;
  Result<nlohmann::json> Invoke(const Ctx&, const apis::Protocol& protocol, const std::string& target,
                                const nlohmann::json& body) override {
    calls.push_back({protocol, target, body});
    if (answers.empty()) return Fail(std::string("no answer scripted"));
    auto next = answers.front();
    answers.erase(answers.begin());
    return next;
  }
};

nlohmann::json Page(const nlohmann::json& items) { return {{"Result", {{"TotalCount", items.size()}, {"Items", items}}}}; }

nlohmann::json Item(int64_t id, std::string key, std::string status, std::string creator = "") {
  nlohmann::json j = {{"Id", id}, {"Key", key}, {"Name", "n" + std::to_string(id)}, {"Status", status},
                      {"ProjectName", "default"}, {"UserId", 7}};
  if (!creator.empty()) j["Tags"] = {{{"Key", "sys:zarn:createdBy"}, {"Value", creator}}};
  return j;
}

TEST(ApiKeyList, RuleByIdentity) {
  const nlohmann::json items = nlohmann::json::array(
      {Item(1, "sk-***1111", "Active", "IAMUser/7/alice"), Item(2, "sk-***2222", "Disabled", "IAMUser/8/bob")});
  struct Case {
    std::string what;
    Identity id;
    std::string want_scope;
    nlohmann::json want_body;
    std::vector<int64_t> want_ids;
  } cases[] = {
      {"root", {"42", true, "alice"}, "root",
       {{"ProjectName", ""}, {"PageNumber", 1}, {"PageSize", 100}}, {1, 2}},
      {"user id", {"42", false, "alice"}, "personal",
       {{"ProjectName", ""}, {"PageNumber", 1}, {"PageSize", 100}, {"Filter", {{"UserId", 42}}}}, {1, 2}},
      {"name", {" 42", false, " bob "}, "personal_by_name",
       {{"ProjectName", ""}, {"PageNumber", 1}, {"PageSize", 100}}, {2}},
      {"name without keys", {"0", false, "carol"}, "project_fallback",
       {{"ProjectName", ""}, {"PageNumber", 1}, {"PageSize", 100}}, {1, 2}},
  };
  for (const auto& c : cases) {
    FakeInvoker inv;
    inv.answers = {Page(items)};
    auto r = List(Ctx::Background(), inv, c.id);
    ASSERT_TRUE(r) << c.what << ": " << r.error().Text();
    EXPECT_EQ(r->Scope, c.want_scope) << c.what;
    std::vector<int64_t> ids;
    for (const auto& k : r->Items) ids.push_back(k.ID);
    EXPECT_EQ(ids, c.want_ids) << c.what;
    ASSERT_EQ(inv.calls.size(), 1u);
    EXPECT_EQ(inv.calls[0].protocol, "zarn_action");
    EXPECT_EQ(inv.calls[0].target, "ListApiKeys");
    EXPECT_EQ(inv.calls[0].body, c.want_body) << c.what;
  }
}

TEST(ApiKeyList, SceneAndProjectOverride) {
  FakeInvoker inv;
  inv.answers = {nlohmann::json::object()};  // no Result: no keys
  auto r = List(Ctx::Background(), inv, Identity{}, {WithScene(" RealVevudIvivPersonal "), WithProjectOverride(" p ")});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Scope, "agent_plan_RealVevudIvivPersonal");
  EXPECT_TRUE(r->Items.empty());
  EXPECT_EQ(reflect::ToJSON(*r).dump(), R"({"scope":"agent_plan_RealVevudIvivPersonal","items":[]})");
  EXPECT_EQ(inv.calls.at(0).body, (nlohmann::json{{"ProjectName", "p"},
                                                  {"PageNumber", 1},
                                                  {"PageSize", 100},
                                                  {"Filter", {{"Scene", "RealVevudIvivPersonal"}}}}));
}

TEST(ApiKeyList, Failures) {
  struct Case {
    Identity id;
    std::vector<Option> options;
    std::string want;
  } cases[] = {
      {{"", true, ""}, {}, "获取 API Key 失败: apikey.list: down"},
      {{"5", false, ""}, {}, "获取个人 API Key 失败: apikey.list: down"},
      {{"", false, "x"}, {}, "获取 API Key 失败: apikey.list: down"},
      {{}, {WithScene("s")}, "获取 Vevud Iviv API Key 失败: apikey.list: down"},
      {{"", false, " "}, {}, "无法识别当前用户身份"},
  };
  for (const auto& c : cases) {
    FakeInvoker inv;
    inv.answers = {Fail(std::string("down"))};
    auto r = List(Ctx::Background(), inv, c.id, c.options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.want);
  }
}

TEST(ApiKeyDescribeStatus, MatchesTheMaskedListing) {
  FakeInvoker inv;
  inv.answers = {Page(nlohmann::json::array(
      {Item(1, "sk-*****9999", "Active"), Item(2, "abc*****6789", "Disabled"), Item(3, "abc****6789", "Active")}))};
  auto s = DescribeStatus(Ctx::Background(), inv, Identity{"7", false, ""}, " abcdef123456789 ");
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_TRUE(s->CurrentMatchedList);
  ASSERT_TRUE(s->Current);
  EXPECT_EQ(s->Current->ID, 2);  // the first match; later matches go to others
  EXPECT_EQ(s->Current->Status, "Disabled");
  EXPECT_FALSE(s->Current->Active);
  ASSERT_EQ(s->Others.size(), 2u);
  EXPECT_EQ(s->Others[0].ID, 1);
  EXPECT_EQ(s->Others[1].ID, 3);
}

TEST(ApiKeyDescribeStatus, UnlistedAndEmptyKeys) {
  FakeInvoker inv;
  inv.answers = {Page(nlohmann::json::array()), Page(nlohmann::json::array())};
  auto s = DescribeStatus(Ctx::Background(), inv, Identity{"7", false, ""}, "0123456789");
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->CurrentMatchedList);
  EXPECT_EQ(reflect::ToJSON(*s).dump(),
            R"({"scope":"personal","current":{"key":"0123****6789","status":"Unknown","active":false},)"
            R"("current_matched_list":false,"others":[]})");
  auto none = DescribeStatus(Ctx::Background(), inv, Identity{"7", false, ""}, "  ");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->Current);

  FakeInvoker failing;
  failing.answers = {Fail(std::string("down"))};
  EXPECT_EQ(DescribeStatus(Ctx::Background(), failing, Identity{"7", false, ""}, "k").error().Text(),
            "获取个人 API Key 失败: apikey.list: down");
}

TEST(ApiKeyHelpers, Table) {
  EXPECT_EQ(parseUserID("42"), 42);
  EXPECT_EQ(parseUserID("+42"), 42);
  EXPECT_EQ(parseUserID(" 42"), std::nullopt);
  EXPECT_EQ(parseUserID("0"), std::nullopt);
  EXPECT_EQ(parseUserID("-3"), std::nullopt);
  EXPECT_EQ(parseUserID(""), std::nullopt);
  EXPECT_EQ(parseUserID("abc"), std::nullopt);

  auto creator = [](std::vector<std::pair<std::string, std::string>> tags) {
    apis::apikey::ApiKeyItem item;
    for (auto& [k, v] : tags) item.Tags.push_back({k, v});
    return createdByName(item);
  };
  EXPECT_EQ(creator({{"sys:zarn:createdBy", "IAMUser/7/alice"}}), "alice");
  EXPECT_EQ(creator({{"sys:zarn:createdBy", "IAMUser/7/team/alice"}}), "alice");
  EXPECT_EQ(creator({{"sys:zarn:createdBy", "alice"}, {"sys:zarn:createdBy", "IAMUser/7/bob"}}), "");
  EXPECT_EQ(creator({{"sys:zarn:createdBy", "IAMUser/7/"}}), "");
  EXPECT_EQ(creator({{"other", "a/b"}}), "");

  struct Match {
    std::string current, listed;
    bool want;
  } matches[] = {
      {"abcdefg", "abc****defg", true},  // long enough for head and tail
      {"abc", "abc****defg", false},
      {"abcXYZdefg", "abc***defg", true},
      {"abcdefg", "abc*de*fg", false},  // a later "*" is compared literally
      {"abc", "abc", true},
      {"abc", "abd", false},
      {"", "***", false},
      {"x", "", false},
      {"anything", "****", true},
  };
  for (const auto& m : matches) EXPECT_EQ(keyMatchesMaskedValue(m.current, m.listed), m.want) << m.current;

  EXPECT_EQ(maskKey(""), "");
  EXPECT_EQ(maskKey("abc"), "abc****");
  EXPECT_EQ(maskKey("abcdefgh"), "abcd****");
  EXPECT_EQ(maskKey(" abcdefghi "), "abcd****fghi");
}

}  // namespace
}  // namespace zarn::apikey
