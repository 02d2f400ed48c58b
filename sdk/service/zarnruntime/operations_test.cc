/*
 * Drives the client's operations against a local fake HTTP server and checks both what was sent
 * and what the caller got back. The tests point a client at the server's base URL, and those that
 * expect traffic queue their replies before making the call. Refusals are checked by their error
 * value and by the list of requests the server recorded, which must not grow.
 */
#include <gtest/gtest.h>

#include "sdk/service/zarnruntime/client.h"
#include "sdk/service/zarnruntime/model/errors.h"
#include "tests/fake/fake_server.h"

namespace halvex::zarnruntime {
namespace {

using zarn::fake::FakeServer;

// One context for all tests, built on first use; being a function-local static, the returned
// reference stays valid for the whole run.
const zarn::Ctx& Bg() {
  static const zarn::Ctx ctx = zarn::Ctx::Background();
  return ctx;
}

TEST(Operations, RefusalsSendNothing) {
  FakeServer server;
  // The key client covers the stream refusal, which does not depend on credentials; the access-key
  // client covers the calls that need an API key.
  auto key_client = NewClientWithApiKey("key-1", {WithBaseUrl(server.BaseURL())});
  auto ak_client = NewClientWithAccessKey("ak", "sk", {WithBaseUrl(server.BaseURL())});

  model::CreateChatCompletionRequest chat;
  chat.Model = "ep-1";
  chat.Stream = true;
  auto c = key_client->CreateChatCompletion(Bg(), chat);
  ASSERT_FALSE(c);
  EXPECT_TRUE(zarn::IsError(c.error(), model::ErrChatCompletionStreamNotSupported()));

  model::GenerateImagesRequest img;
  img.Model = "ep-1";
  img.Image = 42;  // a bad image list: the access-key refusal comes first
  auto i = ak_client->GenerateImages(Bg(), img);
  ASSERT_FALSE(i);
  EXPECT_EQ(i.error().Text(), "ak&sk authentication is currently not supported for this method, please use api key instead");
  EXPECT_TRUE(zarn::IsError(ak_client->GenerateImagesStreaming(Bg(), img).error(), model::ErrAKSKNotSupported()));
  EXPECT_TRUE(zarn::IsError(ak_client->ListContentGenerationTasks(Bg(), {}).error(), model::ErrAKSKNotSupported()));
  EXPECT_TRUE(zarn::IsError(ak_client->DeleteContentGenerationTask(Bg(), {"cgt-1"}), model::ErrAKSKNotSupported()));

  // One check for all calls above: had any of them gone out, the server would have recorded it.
  EXPECT_TRUE(server.Requests().empty());
}

TEST(Operations, TaskPathsAndListQuery) {
  struct Case {
    std::string name;
    model::ListContentGenerationTasksRequest req;
    std::string target;
  };
  // Zero and empty values that are set must give the same target as unset ones, hence the same
  // expected text as in the first case.
  model::ListContentGenerationTasksRequest zero;
  zero.PageSize = 0;
  zero.Filter = model::ListContentGenerationTasksFilter{.Status = ""};
  model::ListContentGenerationTasksRequest full;
  full.PageNum = 2;
  full.PageSize = 10;
  // The ids are unsorted and include an empty one to show that order is kept and nothing is
  // dropped.
  full.Filter = model::ListContentGenerationTasksFilter{.Status = "running", .TaskIDs = {"t2", "", "t1"}};
  const std::vector<Case> cases = {
      {"no page and no filter", {}, "/contents/generations/tasks?"},
      {"page size 0 and empty status", zero, "/contents/generations/tasks?"},
      {"page, status and task ids in order",
       full, "/contents/generations/tasks?filter.status=running&filter.task_ids=t2&filter.task_ids=&filter.task_ids=t1&page_num=2&page_size=10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server per case, so request 0 is the one made by this case.
    FakeServer server;
    server.Expect().Method("GET").Respond(200, R"({"total":0,"items":[]})");
    auto client = NewClientWithApiKey("key-1", {WithBaseUrl(server.BaseURL())});
    auto r = client->ListContentGenerationTasks(Bg(), c.req);
    ASSERT_TRUE(r) << r.error().Text();
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].target, c.target);
  }

  FakeServer server;
  server.Expect().Method("DELETE").Path("/contents/generations/tasks/cgt-1").Respond(200, "{}");
  server.Expect().Method("GET").Path("/contents/generations/tasks/").Respond(200, R"({"id":""})");
  auto client = NewClientWithApiKey("key-1", {WithBaseUrl(server.BaseURL())});
  // A returned Error that tests false means the delete succeeded.
  EXPECT_FALSE(client->DeleteContentGenerationTask(Bg(), {"cgt-1"}));
  // An empty id is still sent, to the path ending in a slash.
  auto got = client->GetContentGenerationTask(Bg(), {""});
  EXPECT_TRUE(got) << got.error().Text();
  server.Verify();
}

TEST(Operations, Base64EmbeddingsComeBackAsFloats) {
  FakeServer server;
  server.Expect()
      .Path("/embeddings")
      .BodyContains(R"("encoding_format":"base64")")
      .Respond(200, R"({"object":"list","model":"m","data":[{"object":"embedding","index":0,"embedding":"AACAPw=="}],"usage":{}})");
  auto client = NewClientWithApiKey("key-1", {WithBaseUrl(server.BaseURL())});
  model::EmbeddingRequest req;
  req.Model = "m";
  req.Input = "hi";
  // The format goes out in the body and also selects the base64 decoding; the result must hold a
  // plain float, here 1.0.
  req.EncodingFormat = "base64";
  auto r = client->CreateEmbeddings(Bg(), req);
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_EQ(r->Data.size(), 1u);
  ASSERT_EQ(r->Data[0].Embedding.size(), 1u);
  EXPECT_EQ(r->Data[0].Embedding[0], 1.0f);
  server.Verify();
}

TEST(Operations, ContextCallsAndTheirStreamingRefusal) {
  FakeServer server;
  server.Expect().Method("POST").Path("/context/create").BodyContains(R"("mode":"session")").Respond(
      200, R"({"id":"ctx-1","mode":"session","model":"ep-1","ttl":3600,"usage":{}})");
  server.Expect()
      .Method("POST")
      .Path("/context/chat/completions")
      .BodyContains(R"("context_id":"ctx-1")")
      .Respond(200, R"({"id":"c1","choices":[]})");
  // The chat record used for this call has Stream unset, so matching this body shows that the
  // client turned the flag on itself.
  server.Expect()
      .Method("POST")
      .Path("/context/chat/completions")
      .BodyContains(R"("stream":true)")
      .Stream({{.data = "data: {\"id\":\"s1\",\"choices\":[]}\n\ndata: [DONE]\n\n"}});
  auto client = NewClientWithApiKey("key-1", {WithBaseUrl(server.BaseURL())});

  model::CreateContextRequest create;
  create.Model = "ep-1";
  create.Mode = "session";
  auto made = client->CreateContext(Bg(), create);
  ASSERT_TRUE(made) << made.error().Text();
  EXPECT_EQ(made->ID, "ctx-1");
  EXPECT_EQ(made->TTL, 3600);

  model::ContextChatCompletionRequest chat;
  chat.ContextID = "ctx-1";
  chat.Model = "ep-1";
  auto answer = client->CreateContextChatCompletion(Bg(), chat);
  ASSERT_TRUE(answer) << answer.error().Text();
  EXPECT_EQ(answer->ID, "c1");

  auto reader = client->CreateContextChatCompletionStream(Bg(), chat);
  ASSERT_TRUE(reader) << reader.error().Text();
  auto chunk = (*reader)->Recv();
  ASSERT_TRUE(chunk) << chunk.error().Text();
  EXPECT_EQ(chunk->ID, "s1");
  // The [DONE] line surfaces as ErrEOF rather than as another chunk.
  EXPECT_TRUE(zarn::IsError((*reader)->Recv().error(), zarn::httpx::ErrEOF()));
  (*reader)->Close();
  EXPECT_FALSE(chat.Stream);  // the caller's record stays as it was

  chat.Stream = true;
  auto refused = client->CreateContextChatCompletion(Bg(), chat);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(zarn::IsError(refused.error(), model::ErrChatCompletionStreamNotSupported()));
  server.Verify();
  // Create, plain chat and streaming chat make three; the refused call adds none.
  EXPECT_EQ(server.Requests().size(), 3u);
}

}  // namespace
}  // namespace halvex::zarnruntime
