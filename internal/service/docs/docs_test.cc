/*
 * Checks how the docs service turns tool text into records, using a fake client that gives one
 * chosen text or error to every call. A fixture wires that client to a service; a test sets the
 * text, calls an operation and compares the output as compact JSON, which also pins which fields
 * are omitted. The fake logs its calls, so the arguments that reach the client can be checked as
 * well.
 */
#include "internal/service/docs/docs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/jsonx/json.h"

namespace zarn::docs {
namespace {

// A client whose every tool answers `text`, or fails with `err`, and that
// keeps what it was asked.
class textClient : public docsclient::Client {
 public:
  std::string text;
  // A default Error tests false, so the tools succeed until a test sets one.
  Error err;
  // Each call is logged before the error check, so failing calls are recorded too, in a form such
  // as "list 3 6".
  std::vector<std::string> calls;

  Result<docsclient::SearchResponse> Search(const Ctx&, const docsclient::SearchRequest& r) override {
    calls.push_back("search " + r.Query + " " + std::to_string(r.TopK));
    if (err) return Fail(err);
    return docsclient::SearchResponse{.RawText = text};
  }
  Result<docsclient::ListResponse> List(const Ctx&, const docsclient::ListRequest& r) override {
    calls.push_back("list " + std::to_string(r.Limit) + " " + std::to_string(r.Offset));
    if (err) return Fail(err);
    return docsclient::ListResponse{.RawText = text};
  }
  Result<docsclient::FetchResponse> Fetch(const Ctx&, const docsclient::FetchRequest& r) override {
    calls.push_back("fetch " + r.URL + " " + std::to_string(r.ChunkStart) + " " + std::to_string(r.ChunkCount));
    if (err) return Fail(err);
    // Content is filled here as well, but the expected outputs follow from RawText, the field the
    // service reads.
    return docsclient::FetchResponse{.RawText = text, .Content = text};
  }
  Result<docsclient::ListAPIsResponse> ListAPIs(const Ctx&) override {
    calls.push_back("apis");
    if (err) return Fail(err);
    return docsclient::ListAPIsResponse{.RawText = text};
  }
  Result<docsclient::GetSpecResponse> GetSpec(const Ctx&, const docsclient::GetSpecRequest& r) override {
    calls.push_back("spec " + r.Service + "|" + r.APIPath);
    if (err) return Fail(err);
    return docsclient::GetSpecResponse{.RawText = text, .Content = text};
  }
};

// Puts an error into the same string form as a record, so one comparison covers both outcomes and
// a surprising error shows its text.
template <class T>
std::string JSON(const Result<T>& r) {
  if (!r) return "error: " + r.error().Text();
  return jsonx::Write(reflect::ToJSON(*r), {.indent = 0, .trailing_newline = false});
}

// The service holds the same client object, so text or an error set later affects the next call.
// `client` must be declared before `svc`, whose initializer uses it.
struct Fixture {
  std::shared_ptr<textClient> client = std::make_shared<textClient>();
  std::shared_ptr<Service> svc = NewService(client);
};

TEST(DocsServiceTest, SearchReadsTheToolTextInEitherShape) {
  struct Case {
    std::string text, want;
  };
  const std::string next = R"("next_action":"Run zarncli docs get <url> to fetch full content.")";
  // The first two cases are the accepted shapes; the second shows that outer spaces, the case of
  // member names and unknown members do not matter, and that missing strings are written empty.
  // Null and blank text differ: null against []. The last four fit no shape, so each keeps an
  // empty list and its full text in "raw_text".
  const std::vector<Case> cases = {
      {R"([{"title":"T","url":"u","snippet":"s","score":0.5,"source":"d"}])",
       R"({"query":"q","results":[{"title":"T","url":"u","snippet":"s","score":0.5,"source":"d"}],)" + next + "}"},
      {R"( {"Results":[{"TITLE":"T","score":2}],"total":1} )",
       R"({"query":"q","results":[{"title":"T","url":"","snippet":"","score":2,"source":""}],)" + next + "}"},
      {"null", R"({"query":"q","results":null,)" + next + "}"},
      {"  ", R"({"query":"q","results":[],)" + next + "}"},
      {"# Heading\ntext", R"({"query":"q","results":[],"raw_text":"# Heading\ntext",)" + next + "}"},
      {R"({"results":null})", R"({"query":"q","results":[],"raw_text":"{\"results\":null}",)" + next + "}"},
      {R"([{"score":"high"}])", R"({"query":"q","results":[],"raw_text":"[{\"score\":\"high\"}]",)" + next + "}"},
      {R"("text")", R"({"query":"q","results":[],"raw_text":"\"text\"",)" + next + "}"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.client->text = c.text;
    EXPECT_EQ(JSON(f.svc->Search(Ctx::Background(), {.Query = "q", .TopK = 5})), c.want) << c.text;
  }
}

TEST(DocsServiceTest, ListReadsItemsAndKeepsPaging) {
  Fixture f;
  f.client->text = R"({"items":[{"title":"A","url":"https://a"}]})";
  EXPECT_EQ(JSON(f.svc->List(Ctx::Background(), {.Limit = 3, .Offset = 6})),
            R"({"items":[{"title":"A","url":"https://a"}],"limit":3,"offset":6,)"
            R"("next_action":"Run zarncli docs get <url> to fetch full content."})");
  // The same fixture is used again, so the log checked at the end holds both calls.
  f.client->text = "plain list";
  EXPECT_EQ(JSON(f.svc->List(Ctx::Background(), {.Limit = 1})),
            R"({"items":[],"limit":1,"offset":0,"raw_text":"plain list",)"
            R"("next_action":"Run zarncli docs get <url> to fetch full content."})");
  // Paging reaches the client unchanged, and an offset that was not given is sent as 0.
  EXPECT_EQ(f.client->calls, (std::vector<std::string>{"list 3 6", "list 1 0"}));
}

TEST(DocsServiceTest, GetReadsAPageObjectOrKeepsTheText) {
  struct Case {
    std::string text, want;
  };
  const std::string next = R"("next_action":"Adjust --chunk-start and --chunk-count to fetch more content.")";
  // A lone "has_more" is enough to make a page, and being false it is omitted from the output. A
  // blank "url" falls back to the requested one. A null "url" beside an unknown member leaves
  // nothing to count as a page, and a count given as a string fails the reading; both are kept as
  // text in "content" and "raw_text".
  const std::vector<Case> cases = {
      {R"({"has_more": false})", R"({"url":"in","content":"",)" + next + "}"},
      {R"({"url":"https://real","content":"c","chunks":[{"index":1,"content":"x"}],"total_chunks":4,)"
       R"("has_more":true,"next_chunk_start":2,"other":1})",
       R"({"url":"https://real","content":"c","chunks":[{"index":1,"content":"x"}],"total_chunks":4,)"
       R"("has_more":true,"next_chunk_start":2,)" +
           next + "}"},
      {R"({"url":"  ","content":"c"})", R"({"url":"in","content":"c",)" + next + "}"},
      {R"({"url":null,"other":1})", R"({"url":"in","content":"{\"url\":null,\"other\":1}",)"
                                    R"("raw_text":"{\"url\":null,\"other\":1}",)" + next + "}"},
      {R"({"total_chunks":"4"})", R"({"url":"in","content":"{\"total_chunks\":\"4\"}",)"
                                  R"("raw_text":"{\"total_chunks\":\"4\"}",)" + next + "}"},
      {"page text", R"({"url":"in","content":"page text","raw_text":"page text",)" + next + "}"},
      {"", R"({"url":"in","content":"",)" + next + "}"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.client->text = c.text;
    EXPECT_EQ(JSON(f.svc->Get(Ctx::Background(), {.URL = "in", .ChunkStart = 0, .ChunkCount = 5})), c.want) << c.text;
  }
}

TEST(DocsServiceTest, APIListAndSpecPassTheTextOn) {
  Fixture f;
  f.client->text = "GET /x";
  EXPECT_EQ(JSON(f.svc->ListAPIs(Ctx::Background())),
            R"({"raw_text":"GET /x","next_action":"Run zarncli docs apis spec --service <service> or --api-path )"
            R"(<path> to fetch API spec."})");
  // The service name comes back trimmed and the empty path is omitted, while the text appears
  // under both "content" and "raw_text".
  EXPECT_EQ(JSON(f.svc->GetSpec(Ctx::Background(), {.Service = " chat ", .APIPath = ""})),
            R"({"service":"chat","content":"GET /x","raw_text":"GET /x","next_action":")" +
                std::string(kGetSpecNextAction) + "\"}");
}

TEST(DocsServiceTest, ClientErrorsPassUnchangedAndNoClientIsReported) {
  Fixture f;
  f.client->err = Error::New("MCP error 7: bad");
  auto r = f.svc->Search(Ctx::Background(), {.Query = "q", .TopK = 1});
  ASSERT_FALSE(r);
  // Compares with the client's own error value, which is stricter than comparing the message
  // alone.
  EXPECT_TRUE(IsError(r.error(), f.client->err));
  EXPECT_EQ(JSON(f.svc->Get(Ctx::Background(), {.URL = "u", .ChunkCount = 1})), "error: MCP error 7: bad");

  // Building a service without a client succeeds; the error appears only when an operation is
  // called.
  auto none = NewService(nullptr);
  EXPECT_EQ(JSON(none->ListAPIs(Ctx::Background())), "error: docs MCP client is not configured");
  EXPECT_EQ(JSON(none->Search(Ctx::Background(), {})), "error: docs MCP client is not configured");
}

}  // namespace
}  // namespace zarn::docs
