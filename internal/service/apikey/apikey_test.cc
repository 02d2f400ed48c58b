/*
 * Checks how API keys are listed, matched against a key in use, read in clear text and resolved to
 * a SID, without any network. A scripted invoker stands in for the service: a test queues JSON
 * answers or failures per action name, calls the function, then inspects the calls that were
 * recorded. Most tests are tables whose rows pair an identity or a run of answers with the
 * expected request body, result or exact error text. Answers queued for one action are used in the
 * order they were queued, so the rows also pin the order of the requests. Error texts are compared
 * whole, prefixes included, so rewording a message means changing its row here.
 */
#include "internal/service/apikey/apikey.h"

#include <gtest/gtest.h>

#include "base/core/strings.h"
#include "base/reflect/record.h"
#include "internal/apis/errors.h"
#include "internal/apis/testing_fakes.h"
#include "sdk/halvex/halvexerr/halvexerr.h"

namespace zarn::apikey {
namespace {

// TotalCount is taken from the number of items, so a page built here is complete by its own
// account and a listing of it should need no second request.
nlohmann::json Page(const nlohmann::json& items) { return {{"Result", {{"TotalCount", items.size()}, {"Items", items}}}}; }

// The items carry UserId 7 whatever the creator says. Tests that select by person therefore depend
// on the request filter or on the creator tag, not on this field.
nlohmann::json Item(int64_t id, std::string key, std::string status, std::string creator = "") {
  nlohmann::json j = {{"Id", id}, {"Key", key}, {"Name", "n" + std::to_string(id)}, {"Status", status},
                      {"ProjectName", "default"}, {"UserId", 7}};
  // The outermost braces make an array and the next pair its one object with Key and Value. With
  // one pair fewer, nlohmann::json would build a bare object instead of a list of tags.
  if (!creator.empty()) j["Tags"] = {{{"Key", "sys:zarn:createdBy"}, {"Value", creator}}};
  return j;
}

// The identity picks the rule, and the scope names the rule that was picked. Root asks without a
// filter; a usable numeric id goes into the request as Filter.UserId; otherwise the name is
// matched against the creator tags after the answer has arrived.
TEST(ApiKeyList, RuleByIdentity) {
  const nlohmann::json items = nlohmann::json::array(
      {Item(1, "sk-***1111", "Active", "IAMUser/7/alice"), Item(2, "sk-***2222", "Disabled", "IAMUser/8/bob")});
  // In the "user id" row both keys come back although their UserId is 7 and not 42: the filter is
  // left to the service. The id " 42" has a leading space and is not accepted as a number, so the
  // trimmed name "bob" selects key 2 locally. "0" is not a usable id either, and as carol created
  // no key, the whole project listing is returned under its own scope.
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
    apis::ScriptedInvoker inv;
    inv.On("ListApiKeys", Page(items));
    auto r = List(Ctx::Background(), inv, c.id);
    ASSERT_TRUE(r) << c.what << ": " << r.error().Text();
    EXPECT_EQ(r->Scope, c.want_scope) << c.what;
    std::vector<int64_t> ids;
    for (const auto& k : r->Items) ids.push_back(k.ID);
    EXPECT_EQ(ids, c.want_ids) << c.what;
    // Two items with a TotalCount of 2 fit in the page of 100, so a second request would be an
    // error. The assertion also guards the indexing below.
    ASSERT_EQ(inv.Calls().size(), 1u);
    EXPECT_EQ(inv.Calls()[0].protocol, "zarn_action");
    EXPECT_EQ(inv.Calls()[0].target, "ListApiKeys");
    EXPECT_EQ(inv.Calls()[0].body, c.want_body) << c.what;
  }
}

// A scene works with an empty identity and takes the place of the identity rules: the filter holds
// just the scene, and the scope is "agent_plan_" followed by it. Scene and project are both
// trimmed before use.
TEST(ApiKeyList, SceneAndProjectOverride) {
  apis::ScriptedInvoker inv;
  inv.On("ListApiKeys", nlohmann::json::object());  // no Result: no keys
  auto r = List(Ctx::Background(), inv, Identity{}, {WithScene(" RealVevudIvivPersonal "), WithProjectOverride(" p ")});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Scope, "agent_plan_RealVevudIvivPersonal");
  EXPECT_TRUE(r->Items.empty());
  // The exact text fixes the field order, scope before items, and shows that an empty listing is
  // written as [] and not dropped or null.
  EXPECT_EQ(reflect::ToJSON(*r).dump(), R"({"scope":"agent_plan_RealVevudIvivPersonal","items":[]})");
  EXPECT_EQ(inv.Calls().at(0).body, (nlohmann::json{{"ProjectName", "p"},
                                                  {"PageNumber", 1},
                                                  {"PageSize", 100},
                                                  {"Filter", {{"Scene", "RealVevudIvivPersonal"}}}}));
}

// The prefix of the message follows the rule in force: root and lookup by name share one, while a
// numeric id and a scene have their own. A blank name with no id and no root flag leaves no rule
// to apply and gives the identity error.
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
    apis::ScriptedInvoker inv;
    // The row for the unknown identity queues no answer, as its error is about the identity and
    // not about a failed call.
    if (c.want.ends_with("down")) inv.On("ListApiKeys", Fail(std::string("down")));
    auto r = List(Ctx::Background(), inv, c.id, c.options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.want);
  }
}

// The key is trimmed, then compared with the masked values in listing order. "abcdef123456789"
// starts with "abc" and ends with "6789", so it fits items 2 and 3 even though their runs of stars
// differ in length. Item 2 comes first and becomes the current key.
TEST(ApiKeyDescribeStatus, MatchesTheMaskedListing) {
  apis::ScriptedInvoker inv;
  inv.On("ListApiKeys", Page(nlohmann::json::array({Item(1, "sk-*****9999", "Active"), Item(2, "abc*****6789", "Disabled"),
                                                    Item(3, "abc****6789", "Active")})));
  auto s = DescribeStatus(Ctx::Background(), inv, Identity{"7", false, ""}, " abcdef123456789 ");
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_TRUE(s->CurrentMatchedList);
  ASSERT_TRUE(s->Current);
  EXPECT_EQ(s->Current->ID, 2);  // the first match; later matches go to others
  // The status comes from the matched entry, so a key in use can be reported as disabled.
  EXPECT_EQ(s->Current->Status, "Disabled");
  EXPECT_FALSE(s->Current->Active);
  ASSERT_EQ(s->Others.size(), 2u);
  EXPECT_EQ(s->Others[0].ID, 1);
  EXPECT_EQ(s->Others[1].ID, 3);
}

TEST(ApiKeyDescribeStatus, UnlistedAndEmptyKeys) {
  apis::ScriptedInvoker inv;
  // The same empty page has to serve two DescribeStatus calls, hence a standing answer and not a
  // queued one.
  inv.Always("ListApiKeys", Page(nlohmann::json::array()));
  auto s = DescribeStatus(Ctx::Background(), inv, Identity{"7", false, ""}, "0123456789");
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->CurrentMatchedList);
  // A key that is not listed is still reported, masked to its first and last four characters:
  // "0123456789" becomes "0123****6789". Its status is "Unknown", it counts as inactive, and the
  // entry has no id or name.
  EXPECT_EQ(reflect::ToJSON(*s).dump(),
            R"({"scope":"personal","current":{"key":"0123****6789","status":"Unknown","active":false},)"
            R"("current_matched_list":false,"others":[]})");
  // A key of blanks counts as no key: the call succeeds and leaves Current unset, in contrast to
  // the "Unknown" entry above.
  auto none = DescribeStatus(Ctx::Background(), inv, Identity{"7", false, ""}, "  ");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->Current);

  apis::ScriptedInvoker failing;
  failing.On("ListApiKeys", Fail(std::string("down")));
  // A failed listing comes through with the text that List gives for a numeric id; no further
  // prefix is added.
  EXPECT_EQ(DescribeStatus(Ctx::Background(), failing, Identity{"7", false, ""}, "k").error().Text(),
            "获取个人 API Key 失败: apikey.list: down");
}

// The parser takes a positive decimal number with an optional plus sign and does not trim. This
// strictness is what sends " 42" and "0" to the rule by name in the listing test.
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
  // The name is what follows the last slash, so a path with an extra "team" level still gives
  // "alice".
  EXPECT_EQ(creator({{"sys:zarn:createdBy", "IAMUser/7/alice"}}), "alice");
  EXPECT_EQ(creator({{"sys:zarn:createdBy", "IAMUser/7/team/alice"}}), "alice");
  // The first createdBy tag decides, even when it has no slash and so gives no name; the second
  // tag, which would give "bob", is not consulted.
  EXPECT_EQ(creator({{"sys:zarn:createdBy", "alice"}, {"sys:zarn:createdBy", "IAMUser/7/bob"}}), "");
  EXPECT_EQ(creator({{"sys:zarn:createdBy", "IAMUser/7/"}}), "");
  EXPECT_EQ(creator({{"other", "a/b"}}), "");

  // The text before the first run of stars must be the head of the key and the text after it the
  // tail, without overlapping. "abc****defg" needs 3 + 4 = 7 characters, which "abcdefg" just has
  // and "abc" has not. Without a star the two must be equal. An empty key matches nothing here,
  // not even a value made of stars alone.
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
}


nlohmann::json Raw(std::string key) { return {{"Result", {{"ApiKey", key}}}}; }
// The wording matters: a denial is recognised by "AccessDenied" in the text, and this message lets
// a reader go on to the next key.
Error Denied() { return Error::New("zarn: GetRawApiKey: zarn: API error: AccessDenied"); }

// Key 2 is disabled and must not be read, so the queued answers belong to keys 1, 3 and 4.
TEST(ApiKeyFetchActiveRaw, ReadsActiveKeysInOrder) {
  const nlohmann::json page = Page(nlohmann::json::array(
      {Item(1, "a***", "Active"), Item(2, "b***", "Disabled"), Item(3, "c***", "Active"), Item(4, "d***", "Active")}));
  // Blank clear text is skipped, but an answer without a Result is an error. Values are neither
  // trimmed nor merged, so " k1 " and "k1" both stay. A denied key is passed over, while another
  // failure discards what was already read: "k1" is not returned once the next read gives "boom".
  struct Case {
    std::string what;
    std::vector<Result<nlohmann::json>> reads;  // for keys 1, 3, 4 in that order
    std::vector<std::string> want;
    std::string want_err;
  } cases[] = {
      {"all readable, blanks skipped, text as received",
       {Raw(" k1 "), Raw("   "), Raw("k1")}, {" k1 ", "k1"}, ""},
      {"access denied skipped", {Fail(Denied()), Raw("k3"), Fail(Error::New("x: not authorized"))}, {"k3"}, ""},
      {"other failure ends the call", {Raw("k1"), Fail(Error::New("boom"))}, {},
       "获取 API Key 明文失败: apikey.get_raw: boom"},
      {"empty clear text", {nlohmann::json::object()}, {}, "API Key 明文为空"},
  };
  for (const auto& c : cases) {
    apis::ScriptedInvoker inv;
    inv.On("ListApiKeys", page);
    for (const auto& r : c.reads) inv.On("GetRawApiKey", r);
    auto got = FetchActiveRaw(Ctx::Background(), inv, Identity{"7", false, ""});
    if (!c.want_err.empty()) {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error().Text(), c.want_err) << c.what;
      continue;
    }
    ASSERT_TRUE(got) << c.what << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.what;
    // Call 0 is the listing, so call 1 is the first clear-text read. It must name the item's own
    // id and project.
    EXPECT_EQ(inv.Calls().at(1).target, "GetRawApiKey");
    EXPECT_EQ(inv.Calls().at(1).body, (nlohmann::json{{"Id", 1}, {"ProjectName", "default"}})) << c.what;
  }
}

// Answers the pick list with a fixed index, or fails like a run without a terminal.
struct ScriptedPrompter : tui::Prompter {
  // An unset value makes Select fail. The index is not checked against the labels, so a test has
  // to give one that exists.
  std::optional<size_t> pick;
  std::vector<std::string> labels;
  std::string title;
  Result<size_t> Select(std::string_view t, std::string_view, const std::vector<std::string>& l, size_t,
                        int) override {
    // Title and labels are recorded before the outcome is decided, so they can be inspected after
    // a failed prompt too.
    title = std::string(t);
    labels = l;
    if (!pick) return Fail(std::string("not interactive"));
    return *pick;
  }
  Result<std::string> Input(std::string_view, std::string_view, std::string_view,
                            std::function<Error(const std::string&)>) override {
    return Fail(std::string("not interactive"));
  }
};

// The pick counts active keys, not rows of the page: the disabled key 5 is left out, so the
// choices are 1, 2, 3 and index 1 means key 2. If the chosen key is denied, the others are tried
// in list order without it, which gives the reads 2, 1, 3. A failure other than a denial stops at
// once.
TEST(ApiKeyFetchAndSelect, CandidatesAndFailures) {
  const nlohmann::json three = Page(nlohmann::json::array(
      {Item(1, "a***", "Active"), Item(2, "b***", "Active", "IAMUser/7/alice"), Item(5, "x***", "Disabled"),
       Item(3, "c***", "Active")}));
  struct Case {
    std::string what;
    nlohmann::json page;
    std::optional<size_t> pick;
    std::vector<Result<nlohmann::json>> reads;
    std::vector<int64_t> want_read_ids;
    int64_t want_id;  // 0: an error
    std::string want_err;
  } cases[] = {
      {"the chosen key first", three, 1, {Raw("k2")}, {2}, 2, ""},
      {"denied choice falls back in list order", three, 1, {Fail(Denied()), Fail(Denied()), Raw("k3")}, {2, 1, 3}, 3,
       ""},
      {"another failure is returned at once", three, 1, {Fail(Error::New("boom"))}, {2}, 0,
       "获取 API Key 明文失败: apikey.get_raw: boom"},
      {"every candidate denied", three, 0, {Fail(Denied()), Fail(Denied()), Fail(Denied())}, {1, 2, 3}, 0,
       "所有候选 API Key 都无法读取明文 (最后一次错误: 获取 API Key 明文失败: apikey.get_raw: " + Denied().Text() + ")"},
      {"no terminal", three, std::nullopt, {}, {}, 0, "选择取消"},
      {"a single key is read without a question", Page(nlohmann::json::array({Item(9, "z***", "Active")})),
       std::nullopt, {Raw("k9")}, {9}, 9, ""},
      {"no active key", Page(nlohmann::json::array({Item(5, "x***", "Disabled")})), std::nullopt, {}, {}, 0,
       "未找到可用的个人 API Key，请前往控制台创建后重试:\n  https://console.halvex.example/zarn/region:zarn+cn-beijing/apiKey"},
  };
  for (const auto& c : cases) {
    apis::ScriptedInvoker inv;
    inv.On("ListApiKeys", c.page);
    for (const auto& r : c.reads) inv.On("GetRawApiKey", r);
    ScriptedPrompter prompter;
    // The row with a single key leaves this unset on purpose: if the prompt were shown it would
    // fail, so success proves that no question was asked.
    prompter.pick = c.pick;
    auto got = FetchAndSelect(Ctx::Background(), inv, Identity{"7", false, ""}, &prompter, Env{});
    std::vector<int64_t> read_ids;
    for (const auto& body : inv.Bodies("GetRawApiKey")) read_ids.push_back(body.value("Id", int64_t{0}));
    // Compared before the result is looked at, so failing rows also prove which keys were read, or
    // that none were.
    EXPECT_EQ(read_ids, c.want_read_ids) << c.what;
    if (c.want_id == 0) {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error().Text(), c.want_err) << c.what;
      continue;
    }
    ASSERT_TRUE(got) << c.what << ": " << got.error().Text();
    EXPECT_EQ(got->ID, c.want_id) << c.what;
    EXPECT_EQ(got->ProjectName, "default");
  }

  // A separate run checks what the user sees. A label is the name, two spaces and the masked key,
  // with the creator added when the tag gives one; the disabled key has no label.
  apis::ScriptedInvoker inv;
  inv.On("ListApiKeys", three).On("GetRawApiKey", Raw("k1"));
  ScriptedPrompter prompter;
  prompter.pick = 0;
  ASSERT_TRUE(FetchAndSelect(Ctx::Background(), inv, Identity{"7", false, ""}, &prompter, Env{}));
  EXPECT_EQ(prompter.title, "请选择 API Key");
  EXPECT_EQ(prompter.labels, (std::vector<std::string>{"n1  a***", "n2  b***  (by alice)", "n3  c***"}));
}

// The two prepared errors separate the signs of a missing key: one has a NotFound code and no
// status set, the other status 404 with a code that says nothing of it. Either is enough.
TEST(ApiKeyResolveSID, Table) {
  apis::ResponseMetadataError not_found;
  not_found.Transport = "zarn";
  not_found.Code = "NotFound.ApiKey";
  apis::ResponseMetadataError status_404;
  status_404.StatusCode = 404;
  status_404.Code = "UnexpectedStatus";
  // The key is trimmed before it is sent, but the SID is returned as received, spaces included. A
  // SID of blanks or a missing Result counts as not found, just like the two errors. An unset
  // answer means that no request may be made, and an empty want_sid means that the call must fail.
  struct Case {
    std::string what;
    std::string key;
    std::optional<Result<nlohmann::json>> answer;
    std::string want_sid;
    std::string want_err;
    bool want_not_found = false;
  } cases[] = {
      {"sid as received", " sk-1 ", nlohmann::json{{"Result", {{"SID", " sid-1 "}}}}, " sid-1 ", ""},
      {"blank key", "  ", std::nullopt, "", "ResolveSID: empty api key"},
      {"empty sid", "sk", nlohmann::json{{"Result", {{"SID", " "}}}}, "", "", true},
      {"no result", "sk", nlohmann::json::object(), "", "", true},
      {"not-found code", "sk", Fail(apis::MakeError(not_found)), "", "", true},
      {"status 404", "sk", Fail(apis::MakeError(status_404)), "", "", true},
      {"other failure", "sk", Fail(Error::New("down")), "", "ResolveSID: BFF call failed: apikey.get_sid: down"},
  };
  for (const auto& c : cases) {
    apis::ScriptedInvoker inv;
    if (c.answer) inv.On("OpenGetApiKeySID", *c.answer);
    auto sid = ResolveSID(Ctx::Background(), inv, c.key);
    if (c.answer) {
      ASSERT_EQ(inv.Calls().size(), 1u) << c.what;
      EXPECT_EQ(inv.Calls()[0].target, "OpenGetApiKeySID");
      EXPECT_EQ(inv.Calls()[0].body, (nlohmann::json{{"ApiKey", std::string(TrimSpace(c.key))}}));
    } else {
      EXPECT_TRUE(inv.Calls().empty()) << c.what;
    }
    if (c.want_sid.empty()) {
      ASSERT_FALSE(sid) << c.what;
      if (c.want_not_found) {
        // Callers can tell this case by comparing with the shared error value; the text is checked
        // in addition.
        EXPECT_TRUE(sid.error().SameAs(ErrSIDNotFound())) << c.what << ": " << sid.error().Text();
        EXPECT_EQ(sid.error().Text(), "api key sid not found or not owned by caller");
      } else {
        EXPECT_EQ(sid.error().Text(), c.want_err) << c.what;
      }
      continue;
    }
    ASSERT_TRUE(sid) << c.what;
    EXPECT_EQ(*sid, c.want_sid);
  }
}

// Status 404 is found through a wrapping error and whatever the code says, here "Gone". In plain
// text "HTTP 404" or "NotFound" counts, with case respected, so "notfound" does not. "Not
// Authorized" is accepted here in capitals and in lower case by the clear-text test, but "denied"
// alone is too vague.
TEST(ApiKeyErrorKinds, NotFoundAndAccessDenied) {
  EXPECT_TRUE(isNotFoundErr(Wrap("ctx", halvex::halvexerr::NewRequestFailure(
                                            halvex::halvexerr::New("Gone", "gone"), 404, "rq"))));
  EXPECT_TRUE(isNotFoundErr(Error::New("HTTP 404")));
  EXPECT_TRUE(isNotFoundErr(Error::New("InvalidApiKey.NotFound")));
  EXPECT_FALSE(isNotFoundErr(Error::New("notfound")));
  EXPECT_FALSE(isNotFoundErr(Error()));
  EXPECT_TRUE(isAccessDeniedErr(Error::New("zarn: API error: AccessDenied")));
  EXPECT_TRUE(isAccessDeniedErr(Error::New("User Not Authorized")));
  EXPECT_FALSE(isAccessDeniedErr(Error::New("denied")));
}

// Both service methods go through the one shared invoker, which is why a single script holds the
// answers for the listing and for the SID.
TEST(ApiKeyService, ListsAndResolvesOverItsInvoker) {
  auto inv = std::make_shared<apis::ScriptedInvoker>();
  inv->On("ListApiKeys", Page(nlohmann::json::array({Item(1, "a***", "Active")})))
      .On("OpenGetApiKeySID", nlohmann::json{{"Result", {{"SID", "s"}}}});
  auto svc = NewService(inv);
  auto list = svc->ListPersonalKeys(Ctx::Background(), Identity{"", true, ""});
  ASSERT_TRUE(list);
  EXPECT_EQ(list->Scope, "root");
  EXPECT_EQ(svc->ResolveSID(Ctx::Background(), "k").value_or(""), "s");
}

}  // namespace
}  // namespace zarn::apikey
