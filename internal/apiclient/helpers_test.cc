// The platform client's small units: project stamping, stream callbacks,
// where the roads send, the identity road's query text, trace masking and
// the runtime probe's summary.
#include <gtest/gtest.h>

#include <latch>

#include "base/core/workers.h"
#include "base/jsonx/json.h"

#include "internal/apiclient/iam_query.h"
#include "internal/apiclient/probe_summary.h"
#include "internal/apiclient/project_stamp.h"
#include "internal/apiclient/roads.h"
#include "internal/apiclient/stream_callback.h"
#include "internal/apiclient/trace_mask.h"
#include "internal/core/config.h"

namespace zarn::apiclient {
namespace {

using nlohmann::json;

// A project is stamped only into an object body on roads that take one, and only where the body
// has no usable name. A string such as "mine" is kept, while blank text, null or the number 7
// gives way to the trimmed profile project. The key is matched by exact case, so "projectname"
// stays and "ProjectName" is added beside it. The runtime and IAM roads are left alone. The
// account-wide marker becomes "default" for ListApiKeys and GetSeatInfo, but adds nothing for
// ListEndpoints.
TEST(StampProjectNameTest, AddsTheProfilesProjectWhereNoneIsGiven) {
  struct Case {
    std::string project;
    apis::Road road;
    std::string target;
    json body, want;
  } cases[] = {
      {"p1", apis::Road::kZarnAction, "ListEndpoints", json::object(), {{"ProjectName", "p1"}}},
      {"  p1 ", apis::Road::kZarnAction, "ListEndpoints", json::object(), {{"ProjectName", "p1"}}},
      {"p1", apis::Road::kZarnAction, "ListEndpoints", {{"ProjectName", "mine"}}, {{"ProjectName", "mine"}}},
      {"p1", apis::Road::kZarnAction, "ListEndpoints", {{"ProjectName", "  "}}, {{"ProjectName", "p1"}}},
      {"p1", apis::Road::kZarnAction, "ListEndpoints", {{"ProjectName", nullptr}}, {{"ProjectName", "p1"}}},
      {"p1", apis::Road::kZarnAction, "ListEndpoints", {{"ProjectName", 7}}, {{"ProjectName", "p1"}}},
      {"p1", apis::Road::kZarnAction, "ListEndpoints", {{"projectname", "x"}}, {{"projectname", "x"}, {"ProjectName", "p1"}}},
      {"p1", apis::Road::kZarnRuntime, "CreateResponses", json::object(), json::object()},
      {"p1", apis::Road::kHalvIAMAction, "ListProjects", json::object(), json::object()},
      {"p1", apis::Road::kZarnBFFAction, "X", json::object(), {{"ProjectName", "p1"}}},
      {"", apis::Road::kZarnAction, "ListEndpoints", json::object(), json::object()},
      {"__zarn_account_all__", apis::Road::kZarnAction, "ListApiKeys", json::object(), {{"ProjectName", "default"}}},
      {"__zarn_account_all__", apis::Road::kZarnAction, "GetSeatInfo", json::object(), {{"ProjectName", "default"}}},
      {"__zarn_account_all__", apis::Road::kZarnAction, "GetSeatInfo", {{"ProjectName", "p9"}}, {{"ProjectName", "p9"}}},
      {"__zarn_account_all__", apis::Road::kZarnAction, "ListEndpoints", json::object(), json::object()},
  };
  for (auto& c : cases) {
    // Stamping edits its argument in place, so a copy is stamped and the failure message can still
    // print the original input.
    json body = c.body;
    StampProjectName(c.project, c.road, c.target, body);
    EXPECT_EQ(body, c.want) << c.project << " " << apis::RoadName(c.road) << " " << c.target << " " << c.body.dump();
  }
  // A body that is not an object has nowhere to hold the name and must come back unchanged.
  json not_object = json::array({1});
  StampProjectName("p1", apis::Road::kZarnAction, "ListEndpoints", not_object);
  EXPECT_EQ(not_object, json::array({1}));
}

// The wrapper has to keep an error's text and its identity, so that a caller can tell a stop asked
// for by the callback from a failure of the stream itself.
TEST(StreamCallbackTest, CallbackErrorsComeBackAsTheCallbackReturnedThem) {
  const Error sentinel = Error::New("stop here");
  int calls = 0;
  // The first event succeeds and the second returns the sentinel, which shows that the wrapper
  // passes on success as well as failure.
  apis::StreamCallback cb = [&](const apis::StreamEvent&) -> Error { return ++calls == 2 ? sentinel : Error(); };
  apis::StreamCallback wrapped = WrapStreamCallback(cb);
  EXPECT_FALSE(wrapped({"", "{}"}));
  Error err = wrapped({"", "{}"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "stop here");
  // Whatever a road wraps around it, the callback's own error is found again.
  Error road = Wrap("zarn runtime: stream", err);
  // Identity is compared rather than text, since wrapping adds a prefix to the message.
  EXPECT_TRUE(StreamCallbackErrorIn(road).SameAs(sentinel));
  // An error that never passed through a wrapped callback yields none, even when its text looks
  // like a road's.
  EXPECT_FALSE(StreamCallbackErrorIn(Error::New("zarn runtime: stream broke")));
  // An empty callback may be wrapped too, and calling the result reports no error.
  apis::StreamCallback none;
  EXPECT_FALSE(WrapStreamCallback(none)({"", "{}"}));
}

// The expected and the tested side of the URL checks both resolve their defaults from this one
// environment, so they cannot differ through it.
const Env kNoEnv;

TEST(CustomBaseURLTest, OnlyNonDefaultURLsCount) {
  struct Case {
    std::string base_url, want_url, want_host;
  } cases[] = {
      {"", "", ""},
      {"   ", "", ""},
      {core::DefaultBaseURL(kNoEnv), "", ""},
      {core::DefaultBaseURL(kNoEnv) + "/", "", ""},
      {"https://private.example/api/v3/", "https://private.example/api/v3", "private.example"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080", "127.0.0.1:8080"},
      {"private.example/api", "private.example/api", "private.example/api"},
  };
  for (const auto& c : cases) {
    core::CliConfig cfg;
    cfg.BaseURL = c.base_url;
    EXPECT_EQ(CustomBaseURL(&cfg, kNoEnv), c.want_url) << c.base_url;
    EXPECT_EQ(CustomEndpointHost(&cfg, kNoEnv), c.want_host) << c.base_url;
  }
  EXPECT_EQ(CustomBaseURL(nullptr, kNoEnv), "");
}

// One config is changed step by step, so each check depends on the assignments above it. With the
// default URL, a set type picks the URL derived from type and region. An empty type falls back to
// the default although the region is still set.
TEST(ResolveRuntimeBaseURLTest, FollowsTypeAndRegion) {
  core::CliConfig cfg;
  cfg.BaseURL = core::DefaultBaseURL(kNoEnv);
  cfg.Region = "cn-shanghai";
  cfg.Type = "platform";
  EXPECT_EQ(ResolveRuntimeBaseURL(&cfg, kNoEnv), core::DeriveBaseURL("platform", "cn-shanghai", kNoEnv));
  cfg.Type = "";
  EXPECT_EQ(ResolveRuntimeBaseURL(&cfg, kNoEnv), core::DefaultBaseURL(kNoEnv));
  cfg.BaseURL = "https://mine.example/v3/";
  // A custom URL is returned exactly as written, trailing slash included, unlike the result of
  // CustomBaseURL.
  EXPECT_EQ(ResolveRuntimeBaseURL(&cfg, kNoEnv), "https://mine.example/v3/");
  EXPECT_EQ(ResolveRuntimeBaseURL(nullptr, kNoEnv), core::DefaultBaseURL(kNoEnv));
}

// The flag, not the text, tells success: an empty string is valid and gives "" with true, while
// 1.5 gives "" with false. A whole float such as 10.0 is written without a fraction. The largest
// uint64_t must keep its digits, which a signed conversion would turn into -1.
TEST(IAMQueryTextTest, ScalarsOnly) {
  struct Case {
    json value;
    std::string text;
    bool ok;
  } cases[] = {
      {"abc", "abc", true}, {"", "", true},       {true, "true", true},       {false, "false", true},
      {10, "10", true},     {-3, "-3", true},     {json(10.0), "10", true},   {1.5, "", false},
      {json::array({1}), "", false},              {json::object(), "", false},
      {json(uint64_t{18446744073709551615u}), "18446744073709551615", true},
  };
  for (const auto& c : cases) {
    auto [text, ok] = IAMQueryText(c.value);
    EXPECT_EQ(ok, c.ok) << c.value.dump();
    EXPECT_EQ(text, c.text) << c.value.dump();
  }
}

// A masked text keeps its first three and last four characters, with one star for each character
// between, so its length is unchanged: the 16 characters of "hunter2-password" become 3 + 9 + 4.
// Names match whatever their case, with or without underscores.
TEST(MaskTest, CredentialNamesOfEveryRoadAtAnyDepth) {
  // The extra brace level under Credentials makes a list holding one object, hence the [0] in the
  // checks.
  json in = {
      {"Password", "hunter2-password"},
      {"Result",
       {{"Credentials",
         {{{"AccessKeySecret", "aks-0123456789"}, {"secret_access_key", "sak-0123456789"}, {"Id", "AKID"}}}},
        {"OAuth", {{"client_secret", "cs-0123456789"}, {"refresh_token", "rt-0123456789"}}},
        {"Nested", {{"Deeper", {{"PASSWORD", "p4ss"}, {"RefreshToken", "rt-abcdefghij"}}}}}}},
  };
  json got = MaskTraceValue(in);
  EXPECT_EQ(got["Password"], "hun*********word");
  EXPECT_EQ(got["Result"]["Credentials"][0]["AccessKeySecret"], "aks*******6789");
  EXPECT_EQ(got["Result"]["Credentials"][0]["secret_access_key"], "sak*******6789");
  EXPECT_EQ(got["Result"]["Credentials"][0]["Id"], "AKID");
  EXPECT_EQ(got["Result"]["OAuth"]["client_secret"], "cs-******6789");
  EXPECT_EQ(got["Result"]["OAuth"]["refresh_token"], "rt-******6789");
  // Four characters would be shown whole by the kept ends, so a text this short turns entirely
  // into stars.
  EXPECT_EQ(got["Result"]["Nested"]["Deeper"]["PASSWORD"], "****");
  EXPECT_EQ(got["Result"]["Nested"]["Deeper"]["RefreshToken"], "rt-******ghij");
}

TEST(MaskTest, TraceValuesAtAnyDepth) {
  json in = {
      {"ApiKey", "ak-1234567890"},
      {"Result",
       {{"Items", {{{"apikey", "zz-abcdefghij"}, {"Name", "k1"}}}},
        {"SessionToken", "tok-abcdefgh"},
        {"secret_key", "s3cr3t-value"},
        {"X-Security-Token", "abc"},
        {"Token", "ключ-секрет-ключ"},
        {"Count", 3},
        {"Key", 42},
        {"Header", {{"Authorization", {"Bearer abcdefghijkl"}}, {"Accept", {"*/*"}}}},
        {"DownloadURL", "https://obx.example/a.png?X-Signature=abc&X-Date=1"},
        {"Page", "https://docs.example/a?page=2"}}},
  };
  json got = MaskTraceValue(in);
  EXPECT_EQ(got["ApiKey"], "ak-******7890");
  EXPECT_EQ(got["Result"]["Items"][0]["apikey"], "zz-******ghij");
  EXPECT_EQ(got["Result"]["Items"][0]["Name"], "k1");
  EXPECT_EQ(got["Result"]["SessionToken"], "tok*****efgh");
  EXPECT_EQ(got["Result"]["secret_key"], "s3c*****alue");
  EXPECT_EQ(got["Result"]["X-Security-Token"], "***");
  EXPECT_EQ(got["Result"]["Token"], "клю*********ключ");  // counted in characters, none cut
  EXPECT_EQ(got["Result"]["Count"], 3);
  // Only text is masked; a number stays as it is even under a secret's name.
  EXPECT_EQ(got["Result"]["Key"], 42);
  // The header's values sit in a list, and the name above the list still decides that they are
  // masked.
  EXPECT_EQ(got["Result"]["Header"]["Authorization"][0], "Bea************ijkl");
  EXPECT_EQ(got["Result"]["Header"]["Accept"][0], "*/*");
  // A signature parameter makes the whole query go, X-Date included, whereas the plain page=2
  // query below survives.
  EXPECT_EQ(got["Result"]["DownloadURL"], "https://obx.example/a.png");
  EXPECT_EQ(got["Result"]["Page"], "https://docs.example/a?page=2");
}

// The trace's text of a value: masked, then written as a request body is.
std::string TraceText(const json& v) { return jsonx::Marshal(MaskTraceValue(v)); }

// Expected texts list an object's members in sorted order, because the JSON object type keeps its
// keys sorted: ApiKey comes out before Key though it was written later.
TEST(MaskTest, NestedShapesAsTheTraceWritesThem) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"[]", "[]"},
      {R"({"Token":[],"b":{},"c":[[]]})", R"({"Token":[],"b":{},"c":[[]]})"},
      // A list under a secret's name is masked at any depth of lists; an
      // object in it has names of its own.
      {R"({"Token":["abcdefghij",[["abcdefghij"]],{"Token":"abcdefghij","x":"abcdefghij"}]})",
       R"({"Token":["abc***ghij",[["abc***ghij"]],{"Token":"abc***ghij","x":"abcdefghij"}]})"},
      {R"({"Key":{"a":"abcdefghij","b":["abcdefghij"]}})", R"({"Key":{"a":"abcdefghij","b":["abcdefghij"]}})"},
      {R"({"Key":42,"Token":null,"ApiKey":true,"Password":1.5})", R"({"ApiKey":true,"Key":42,"Password":1.5,"Token":null})"},
      {R"([[{"u":"https://h/x?Signature=1"}],{"v":["https://h/y?a=1&x-signature=2"]}])",
       R"([[{"u":"https://h/x"}],{"v":["https://h/y"]}])"},
      {R"("https://h/a?X-Signature=s")", R"("https://h/a")"},
      // Members after a deep one.
      {R"({"a":[{"b":[{"Token":"abcdefghij"}]},"c"],"z":"abcdefghij"})",
       R"({"a":[{"b":[{"Token":"abc***ghij"}]},"c"],"z":"abcdefghij"})"},
  };
  for (const auto& c : cases) {
    auto v = jsonx::Parse(c.in);
    ASSERT_TRUE(v) << c.in;
    EXPECT_EQ(TraceText(*v), c.want) << c.in;
  }
}

TEST(MaskTest, AnswersNestedAsDeepAsTheParserTakesAreTracedOnAFanOutHelper) {
  // A fan-out helper's stack is small: tracing an answer must not take it
  // level by level.
  constexpr int kLevels = 10000;
  struct Case {
    std::string in, want;
  };
  // Each input and its expected text are built as strings, so the nesting can be counted. The
  // first case has 9999 lists inside one object, 10000 levels in all.
  std::vector<Case> cases(3);
  // Lists under a secret's name down to a secret.
  cases[0].in = R"({"Token":)" + std::string(kLevels - 1, '[') + R"("abcdefghij")" + std::string(kLevels - 1, ']') + "}";
  cases[0].want = R"({"Token":)" + std::string(kLevels - 1, '[') + R"("abc***ghij")" + std::string(kLevels - 1, ']') + "}";
  // Objects down to a presigned URL, with members after each.
  std::string end_in, end_want;
  for (int i = 1; i < kLevels; ++i) {
    cases[1].in += R"({"a":)";
    end_in += R"(,"b":"https://h/x?Signature=1"})";
    end_want += R"(,"b":"https://h/x"})";
  }
  // The expected text must be taken first, while the input still holds only the shared opening
  // part; the next line appends to it.
  cases[1].want = cases[1].in + "{}" + end_want;
  cases[1].in += "{}" + end_in;
  // Objects and lists in turn, each object's member a secret's name.
  std::string close;
  for (int i = 1; i < kLevels; ++i) {
    cases[2].in += i % 2 ? R"({"Key":)" : "[";
    // Closers are put in front, so the level opened last is closed first. The last round, 9999, is
    // odd, so the secret sits directly under a "Key" member.
    close = (i % 2 ? "}" : "]") + close;
  }
  cases[2].want = cases[2].in + R"("abc***ghij")" + close;
  cases[2].in += R"("abcdefghij")" + close;
  for (const auto& c : cases) {
    auto v = jsonx::Parse(c.in);
    ASSERT_TRUE(v) << v.error().Text();
    // Neither call gets past the latch until the other arrives, which forces two threads; run one
    // after the other, they would hang here.
    std::latch both(2);
    // The slots exist before the calls start and each call writes only its own, so no lock is
    // needed.
    std::vector<std::string> traced(2);
    ForEachInTurn(2, 2, [&](size_t i) {
      both.arrive_and_wait();  // one of the two is on a helper
      traced[i] = TraceText(*v);
    });
    EXPECT_EQ(traced[0], c.want);
    EXPECT_EQ(traced[1], c.want);
  }
}

TEST(SummarizeRuntimeProbeResponseTest, LongPagesAreCollapsedAndCut) {
  std::string page = "<html>\n  <body>" + std::string(5000, 'x') + "</body></html>";
  auto [code, summary] = SummarizeRuntimeProbeResponse(502, page);
  EXPECT_EQ(code, "");
  // The newline and two spaces became one space. The closing tags are left out because the cut at
  // 200 characters falls among the x's, after 13 characters of tags and 187 x's.
  std::string collapsed = "<html> <body>" + std::string(5000, 'x');
  EXPECT_EQ(summary, "HTTP 502 " + collapsed.substr(0, 200) + "...");

  // Outer blanks and the request id at the end are both removed.
  EXPECT_EQ(CleanRuntimeProbeMessage("  model missing Request id: 0217abc "), "model missing");
  // A cleaned message has its own, shorter limit of 120 characters before the dots.
  EXPECT_EQ(CleanRuntimeProbeMessage(std::string(130, 'm')), std::string(120, 'm') + "...");
  // Here "error" is plain text rather than an object with fields, so the summary shows the body
  // itself.
  auto [code2, summary2] = SummarizeRuntimeProbeResponse(401, R"({"error":"plain text"})");
  EXPECT_EQ(summary2, R"(HTTP 401 {"error":"plain text"})");
}

}  // namespace
}  // namespace zarn::apiclient
