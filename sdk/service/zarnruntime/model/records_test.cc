/*
 * Pins down the JSON text and the decoding of the model records, mostly through tables of input
 * and expected result. The records are filled in or parsed from literals, then converted and
 * compared, often as exact text, so member order and omitted members are checked as well. Further
 * tests cover Base64 embeddings, the texts of client errors and the check of image input. No test
 * needs a network or shares state with another.
 */
#include <gtest/gtest.h>

#include "base/core/json_library.h"
#include "base/jsonx/json.h"
#include "base/reflect/record_codec.h"
#include "sdk/service/zarnruntime/model/bot.h"
#include "sdk/service/zarnruntime/model/content_generation.h"
#include "sdk/service/zarnruntime/model/embedding.h"
#include "sdk/service/zarnruntime/model/errors.h"

namespace halvex::zarnruntime::model {
namespace {

// Gives the record as one compact line in its own member order, so a test can compare the whole
// text.
template <class T>
std::string Compact(const T& v) {
  return zarn::jsonx::Marshal(zarn::reflect::ToJSON(v));
}

// Separates a message without content from one whose content object is empty inside. Both are
// written as null, while an empty text and an empty list keep their own forms.
TEST(MessageContent, WritesTextListOrNull) {
  struct Case {
    const char* name;
    std::optional<ChatCompletionMessageContent> content;
    std::string want;
  };
  ChatCompletionMessageContent empty_text{std::string(), std::nullopt};
  ChatCompletionMessageContent empty_list{std::nullopt, std::vector<ChatCompletionMessageContentPart>{}};
  ChatCompletionMessageContent neither;
  ChatCompletionMessageContentPart part;
  part.Type = "image_url";
  // The empty second member does not appear in the expected text, so an empty string there is
  // omitted, whereas the unset name of the message is written as null.
  part.ImageURL = ChatMessageImageURL{"https://x/a.png", ""};
  ChatCompletionMessageContent parts{std::nullopt, std::vector{part}};
  const Case cases[] = {
      {"absent", std::nullopt, R"({"role":"user","content":null,"name":null})"},
      {"empty text", empty_text, R"({"role":"user","content":"","name":null})"},
      {"empty list", empty_list, R"({"role":"user","content":[],"name":null})"},
      {"neither", neither, R"({"role":"user","content":null,"name":null})"},
      {"parts", parts, R"({"role":"user","content":[{"type":"image_url","image_url":{"url":"https://x/a.png"}}],"name":null})"},
  };
  for (const auto& c : cases) {
    ChatCompletionMessage m;
    m.Role = "user";
    m.Content = c.content;
    EXPECT_EQ(Compact(m), c.want) << c.name;
  }
}

TEST(MessageContent, ReadsTextOrPartsAndIgnoresOtherKinds) {
  struct Case {
    const char* json;
    bool has_content, is_text, is_list;
  };
  const Case cases[] = {
      {R"({"content":"hi"})", true, true, false},
      {R"({"content":[{"type":"text","text":"hi"}]})", true, false, true},
      {R"({"content":5})", true, false, false},
      {R"({"content":{"a":1}})", true, false, false},
      {R"({"content":[1,2]})", true, false, false},
      {R"({"content":null})", false, false, false},
  };
  for (const auto& c : cases) {
    ChatCompletionMessage m;
    // Decoding has to succeed even for a number, an object or a list of non-parts; such content is
    // present but holds neither form.
    ASSERT_TRUE(zarn::reflect::FromJSON(nlohmann::json::parse(c.json), m)) << c.json;
    ASSERT_EQ(m.Content.has_value(), c.has_content) << c.json;
    // JSON null leaves the optional itself empty, so there is nothing inside to look at.
    if (!m.Content) continue;
    EXPECT_EQ(m.Content->StringValue.has_value(), c.is_text) << c.json;
    EXPECT_EQ(m.Content->ListValue.has_value(), c.is_list) << c.json;
  }
}

TEST(ChatRequest, WithStreamCopiesAndLeavesTheReceiver) {
  CreateChatCompletionRequest req;
  req.Model = "m";
  req.Temperature = 0.1f;
  // Zero is set on purpose: max_tokens must appear as 0 in the body, which tells it apart from a
  // limit that was never set.
  req.MaxTokens = 0;
  EXPECT_FALSE(req.IsStream());
  CreateChatCompletionRequest streamed = req.WithStream(true);
  EXPECT_TRUE(streamed.IsStream());
  // The temperature has to print as 0.1 and not as the longer double nearest to 0.1f. Comparing
  // req after the copy was made also shows that WithStream left its Stream unset.
  EXPECT_EQ(*req.MarshalJSON(), R"({"model":"m","messages":[],"max_tokens":0,"temperature":0.1})");
  EXPECT_EQ(*streamed.MarshalJSON(), R"({"model":"m","messages":[],"max_tokens":0,"temperature":0.1,"stream":true})");
  EXPECT_FALSE(req.WithStream(false).IsStream());
  EXPECT_EQ(req.GetModel(), "m");
}

TEST(FinishReason, WritesAJSONStringOrNull) {
  const std::pair<std::string, std::string> cases[] = {
      {"stop", R"("stop")"}, {"", "null"}, {"null", "null"}, {R"(a"b\c)", R"("a\"b\\c")"}};
  for (const auto& [in, want] : cases) {
    // The last case holds a quote and a backslash, which must come out escaped.
    EXPECT_EQ(zarn::jsonx::Marshal(zarn::reflect::ToValue(FinishReason{in}).ToJSON()), want) << in;
  }
  ChatCompletionChoice choice;
  ASSERT_TRUE(zarn::reflect::FromJSON(nlohmann::json::parse(R"({"finish_reason":"length"})"), choice));
  EXPECT_EQ(choice.FinishReason.value, "length");
}

// Nested objects come out in key order too: the whole body passes through a
// generic object.
TEST(ContentGenerationRequest, ExtraBodyMergesLastInKeyOrder) {
  CreateContentGenerationTaskRequest req;
  req.Model = "seed-video";
  req.Content.push_back({.Type = "text", .Text = "a cat"});
  req.Duration = 5;
  req.ExtraBody["model"] = "other";
  // This number is 2^53 + 1, the first positive integer a double cannot hold, so a detour through
  // double would show as a changed last digit.
  req.ExtraBody["big"] = nlohmann::json(uint64_t{9007199254740993ULL});
  req.ExtraBody["a_flag"] = true;
  // The extra "model" replaces the request's own, and "text" comes before "type" although Type was
  // set first.
  EXPECT_EQ(*req.MarshalJSON(),
            R"({"a_flag":true,"big":9007199254740993,"content":[{"text":"a cat","type":"text"}],"duration":5,"model":"other"})");
}

TEST(Base64Embedding, DecodesLittleEndianFloats) {
  auto one = DecodeBase64Embedding("AACAPw==");  // 00 00 80 3F
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, std::vector<float>{1.0f});
  // Twelve characters without padding make 9 bytes: two whole floats and a leftover 01, which must
  // be dropped without an error.
  auto nine = DecodeBase64Embedding("AACAPwAAAEAB");  // 9 bytes: 1.0, 2.0, one byte left over
  ASSERT_TRUE(nine);
  EXPECT_EQ(*nine, (std::vector<float>{1.0f, 2.0f}));
  // '@' is outside the Base64 alphabet, so the decode must fail and not skip it.
  EXPECT_FALSE(DecodeBase64Embedding("AAC@"));

  EmbeddingResponseBase64 resp;
  resp.Object = "list";
  resp.Model = "emb";
  resp.Usage.TotalTokens = 3;
  // The second text is 00 00 00 40, or 0x40000000, which is 2.0f. A value different from the first
  // row would reveal swapped rows.
  resp.Data = {{"embedding", "AACAPw==", 0}, {"embedding", "AAAAQA==", 1}};
  auto floats = resp.ToEmbeddingResponse();
  ASSERT_TRUE(floats);
  ASSERT_EQ(floats->Data.size(), 2u);
  EXPECT_EQ(floats->Data[1].Embedding, std::vector<float>{2.0f});
  EXPECT_EQ(floats->Data[1].Index, 1);
  EXPECT_EQ(floats->Usage.TotalTokens, 3);
  // The first row is still good, so this shows that a single bad row fails the whole response.
  resp.Data[1].Embedding = "!!";
  EXPECT_FALSE(resp.ToEmbeddingResponse());

  MultiModalEmbeddingResponseBase64 mm;
  mm.ID = "id1";
  mm.Data = {"embedding", "AACAPw==", 0};
  mm.Usage.PromptTokensDetails.ImageTokens = 7;
  auto mmf = mm.ToMultiModalEmbeddingResponse();
  ASSERT_TRUE(mmf);
  EXPECT_EQ(mmf->Data.Embedding, std::vector<float>{1.0f});
  // The source has the ID "id1"; the converted response is expected to leave its own empty.
  EXPECT_EQ(mmf->ID, "");
  EXPECT_EQ(mmf->Usage.PromptTokensDetails.ImageTokens, 7);
}

TEST(ClientErrors, Texts) {
  APIError api;
  api.Code = "RateLimit";
  api.Message = "slow down";
  api.HTTPStatusCode = 429;
  api.RequestId = "r1";
  // The empty type is still written in the JSON part of the text, in contrast to members that are
  // omitted when empty.
  EXPECT_EQ(NewAPIError(api).Text(),
            R"(Error code: 429 - {"code":"RateLimit","message":"slow down","type":"","request_id":"r1"})");
  zarn::Error err = NewRequestError(500, zarn::Error::New("EOF"), "r2");
  EXPECT_EQ(err.Text(), "RequestError code: 500, err: EOF, request_id: r2");
  // The wrapped error stays reachable in two ways: as the cause, and as a RequestError that
  // carries the status code.
  EXPECT_EQ(err.Cause().Text(), "EOF");
  ASSERT_NE(zarn::AsError<RequestError>(err), nullptr);
  EXPECT_EQ(zarn::AsError<RequestError>(err)->HTTPStatusCode, 500);
  // An empty cause is printed as <nil>.
  EXPECT_EQ(NewRequestError(404, {}, "r3").Text(), "RequestError code: 404, err: <nil>, request_id: r3");
}

// An empty expected text stands for success, as an error that is not set has an empty text.
// Numbers are reported as float64 even when the JSON has an integer, such as 7.
TEST(GenerateImages, NormalizeImagesAcceptsTextsOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"null", ""},
      {R"("https://x/a.png")", ""},
      {R"(["a","b"])", ""},
      {R"([])", ""},
      {R"(["a",1])", "unsupported type for Image at index 1: float64"},
      {R"([null])", "unsupported type for Image at index 0: <nil>"},
      {R"(7)", "unsupported type for Image: float64"},
      {R"({"url":"a"})", "unsupported type for Image: map[string]interface {}"},
  };
  for (const auto& [image, want] : cases) {
    GenerateImagesRequest req;
    req.Image = nlohmann::json::parse(image);
    EXPECT_EQ(req.NormalizeImages().Text(), want) << image;
  }
}

TEST(Records, OptionalMembersWithoutOmitAreWrittenAsNull) {
  GetContentGenerationTaskResponse task;
  task.ID = "t";
  nlohmann::ordered_json j = zarn::reflect::ToJSON(task);
  EXPECT_TRUE(j.at("frames").is_null());
  EXPECT_TRUE(j.at("framespersecond").is_null());
  // Unlike frames, an unset duration is left out completely.
  EXPECT_FALSE(j.contains("duration"));
  EXPECT_TRUE(j.at("HttpHeader").is_null());
  // Presence decides and not the value, so a zero must be written.
  task.Duration = 0;  // set to zero: present
  EXPECT_EQ(zarn::reflect::ToJSON(task).at("duration"), 0);
}

// The id, model and choices stand at the top level of the JSON but land in the nested Chat record.
// In the same way total_tokens beside "name" lands in the Usage inside the model usage.
TEST(Records, BotReplyReadsChatMembersAtTheTop) {
  BotChatCompletionResponse bot;
  ASSERT_TRUE(zarn::reflect::FromJSON(nlohmann::json::parse(R"({
    "id":"c1","model":"bot-1","choices":[{"index":0,"message":{"role":"assistant","content":"hi"},"finish_reason":"stop"}],
    "metadata":{"k":1},"bot_usage":{"model_usage":[{"name":"m","total_tokens":4}]},"references":[{"url":"u"}]})"), bot));
  EXPECT_EQ(bot.Chat.ID, "c1");
  ASSERT_EQ(bot.Chat.Choices.size(), 1u);
  EXPECT_EQ(*bot.Chat.Choices[0].Message.Content->StringValue, "hi");
  EXPECT_EQ(bot.Metadata.at("k"), 1);
  EXPECT_EQ(bot.BotUsage->ModelUsage.at(0).Usage.TotalTokens, 4);
  EXPECT_EQ(bot.References.at(0).URL, "u");
  // Writing must flatten Chat again, so id and choices are back at the top level.
  nlohmann::ordered_json back = zarn::reflect::ToJSON(bot);
  EXPECT_EQ(back.at("id"), "c1");
  EXPECT_EQ(back.at("choices").at(0).at("finish_reason"), "stop");
}

}  // namespace
}  // namespace halvex::zarnruntime::model
