/*
 * Pins down how JSON is decoded into the Responses records and which exact error each refused
 * value gives. Request cases go through one helper that decodes a body and writes the record back
 * as wire text, so a table row is just an input and an expected string. The include list and the
 * list-input-items request are checked on the decoded values directly. The error texts are
 * compared in full, so rewording a message in the decoder means changing the rows here.
 */
#include "internal/apis/zarnruntime/responses_request.h"

#include <gtest/gtest.h>

#include "sdk/service/zarnruntime/model/jsonrules/codec.h"

namespace zarn::apis::zarnruntime {
namespace {

using nlohmann::json;

// The decoded request as the wire writes it, or "ERR " and the error.
std::string Decoded(const std::string& body) {
  // Parsing throws on malformed JSON, so the bodies in the tables must be valid; the decoder sees
  // only parsed values.
  auto req = DecodeResponsesRequest(json::parse(body));
  if (!req) return "ERR " + req.error().Text();
  // Writing the record back shows which members are present, which a comparison of getters alone
  // could miss: an empty caching member appears as "caching":{}, an unset one not at all.
  auto text = halvex::jsonrules::Marshal(*req);
  // A prefix of its own keeps a failure to write the record from passing as a refusal by the
  // decoder.
  if (!text) return "ERR(marshal) " + text.error().Text();
  return *text;
}

TEST(DecodeResponsesRequestTest, BuildsTheTypedRequest) {
  // `want` is compared as text, so its keys stand in the order the wire writer uses, not in that
  // of the body: the first row gives `model` before `input` and expects `input` first. Several
  // rows carry keys the decoder does not read, such as `detail`, `fps` or `unknown`, and expect
  // them to be gone. In the numbers row, 1024.9 and -2.7 come out as 1024 and -2, the string
  // temperature vanishes, and a false `stream` is not written.
  struct Case {
    std::string name, body, want;
  } cases[] = {
      {"string input and plain members", R"({"model":"m","input":"hi","store":false,"instructions":"be brief"})",
       R"({"input":"hi","model":"m","store":false,"instructions":"be brief"})"},
      {"empty model is kept, empty optional texts are not",
       R"({"model":"","previous_response_id":"","instructions":""})", R"({})"},
      {"two items, the second an assistant message with string content",
       R"({"input":[{"role":"user","content":[{"type":"input_text","text":"a"},{"type":"input_image","image_url":"https://x/i.png","detail":"high"}]},
                   {"role":"assistant","content":"b"}]})",
       R"({"input":[{"role":"user","content":[{"type":"input_text","text":"a"},{"type":"input_image","image_url":"https://x/i.png"}]},)"
       R"({"role":"assistant","content":[{"type":"input_text","text":"b"}]}]})"},
      {"an unknown or missing role is the user's",
       R"({"input":[{"role":"moderator","content":"x"},{"content":"y"},{"role":"User","content":"z"}]})",
       R"({"input":[{"role":"user","content":[{"type":"input_text","text":"x"}]},)"
       R"({"role":"user","content":[{"type":"input_text","text":"y"}]},)"
       R"({"role":"user","content":[{"type":"input_text","text":"z"}]}]})"},
      {"media items read only their URL; a non-string URL is empty",
       R"({"input":[{"content":[{"type":"input_video","video_url":"v","fps":2},{"type":"input_audio","audio_url":"a"},
                                 {"type":"input_file","file_url":"f","file_id":"x"},{"type":"input_image","image_url":7}]}]})",
       R"({"input":[{"role":"user","content":[{"type":"input_video","video_url":"v"},{"type":"input_audio","audio_url":"a"},)"
       R"({"type":"input_file","file_url":"f"},{"type":"input_image","image_url":""}]}]})"},
      {"tools: function with its parameters as JSON text, web search bare",
       R"({"tools":[{"type":"function","name":" f ","description":"d","strict":true,"parameters":{"b":1,"a":"<"}},
                    {"type":"web_search","limit":3}]})",
       R"({"tools":[{"name":" f ","strict":true,"type":"function","description":"d","parameters":{"a":"\u003c","b":1}},)"
       R"({"type":"web_search"}]})"},
      {"tool choice folded; empty leaves it unset", R"({"tool_choice":"  AUTO "})", R"({"tool_choice":"auto"})"},
      {"empty tool choice", R"({"tool_choice":""})", R"({})"},
      {"numbers: integer-like truncated, wrong types dropped",
       R"({"max_output_tokens":1024.9,"max_tool_calls":-2.7,"temperature":"0.5","top_p":1,"expire_at":17,"stream":false})",
       R"({"max_output_tokens":1024,"top_p":1,"expire_at":17,"max_tool_calls":-2})"},
      {"stream true", R"({"stream":true})", R"({"stream":true})"},
      {"reasoning, caching and thinking by folded names",
       R"({"reasoning":{"effort":" HIGH"},"caching":{"type":"Enabled","prefix":false},"thinking":{"type":"disabled"}})",
       R"({"thinking":{"type":"disabled"},"caching":{"type":"enabled","prefix":false},"reasoning":{"effort":"high"}})"},
      {"empty reasoning, caching and thinking", R"({"reasoning":{},"caching":{},"thinking":{"type":""}})",
       R"({"thinking":{},"caching":{},"reasoning":{}})"},
      {"text format with a schema", R"({"text":{"format":{"type":"json_schema","name":"out","strict":true,"schema":{"type":"object"}}}})",
       R"({"text":{"format":{"type":"json_schema","schema":{"type":"object"},"name":"out","strict":true}}})"},
      {"null members are not read", R"({"input":null,"tools":null,"text":null,"reasoning":null,"unknown":{"x":1}})", R"({})"},
  };
  // A mismatch does not stop the loop, so one run reports all failing rows by name.
  for (const auto& c : cases) EXPECT_EQ(Decoded(c.body), c.want) << c.name;
}

TEST(DecodeResponsesRequestTest, RefusesWhatItCannotBuild) {
  // `want` holds the error without the "ERR " prefix. The rows cover wrong JSON types as well as
  // unknown names. Type names appear in Go's spelling, so an object is "map[string]interface {}"
  // and an absent text format "<nil>". Names are quoted as the decoder looked them up: "Sometimes"
  // comes back in lower case, and a caching type of two blanks as "". The tool rows put the bad
  // entry second where the reported index matters, expecting tool[1].
  struct Case {
    std::string body, want;
  } cases[] = {
      {R"({"input":5})", "zarn runtime: unsupported input type float64"},
      {R"({"input":{"a":1}})", "zarn runtime: unsupported input type map[string]interface {}"},
      {R"({"input":["x"]})", "zarn runtime: responses input item must be an object, got string"},
      {R"({"input":[{"role":"user"}]})", "zarn runtime: responses input item is missing `content`"},
      {R"({"input":[{"content":null}]})", "zarn runtime: responses input item is missing `content`"},
      {R"({"input":[{"content":true}]})",
       "zarn runtime: responses input item `content` must be a string or list, got bool"},
      {R"({"input":[{"content":[1]}]})", "zarn runtime: responses content item must be an object, got float64"},
      {R"({"input":[{"content":[{"type":"output_text"}]}]})",
       "zarn runtime: unsupported content item type \"output_text\""},
      {R"({"input":[{"content":[{"text":"x"}]}]})", "zarn runtime: unsupported content item type \"\""},
      {R"({"tools":{}})", "zarn runtime: tools must be an array, got map[string]interface {}"},
      {R"({"tools":[{"type":"web_search"},"f"]})", "zarn runtime: tool[1] must be an object, got string"},
      {R"({"tools":[{"name":"f"}]})", "zarn runtime: tool[0] missing `type`"},
      {R"({"tools":[{"type":"web_search"},{"type":"function","name":"  "}]})",
       "zarn runtime: tool[1]: function tool requires `name`"},
      {R"({"tools":[{"type":"mcp","server_label":"s"}]})",
       "zarn runtime: tool[0] type \"mcp\" not supported in this build (function/web_search only; mcp/knowledge land "
       "in PR-5b)"},
      {R"({"tool_choice":{"type":"function"}})",
       "zarn runtime: tool_choice must be a string (auto|required|none), got map[string]interface {}"},
      {R"({"tool_choice":"Sometimes"})",
       "zarn runtime: unsupported tool_choice \"sometimes\" (allowed: auto|required|none)"},
      {R"({"tool_choice":"unspecified"})",
       "zarn runtime: unsupported tool_choice \"unspecified\" (allowed: auto|required|none)"},
      {R"({"reasoning":"high"})", "zarn runtime: reasoning must be an object, got string"},
      {R"({"reasoning":{"effort":"max"}})",
       "zarn runtime: unsupported reasoning.effort \"max\" (allowed: minimal|low|medium|high)"},
      {R"({"caching":[]})", "zarn runtime: caching must be an object, got []interface {}"},
      {R"({"caching":{"type":"  "}})", "zarn runtime: unsupported caching.type \"\" (allowed: enabled|disabled)"},
      {R"({"thinking":{"type":"on"}})",
       "zarn runtime: unsupported thinking.type \"on\" (allowed: auto|enabled|disabled)"},
      {R"({"thinking":1})", "zarn runtime: thinking must be an object, got float64"},
      {R"({"text":"x"})", "zarn runtime: text must be an object, got string"},
      {R"({"text":{}})", "zarn runtime: text.format must be an object, got <nil>"},
      {R"({"text":{"format":{"name":"x"}}})", "zarn runtime: text.format.type is required"},
      {R"({"text":{"format":{"type":"yaml"}}})",
       "zarn runtime: unsupported text.format.type \"yaml\" (allowed: text|json_object|json_schema)"},
      {R"({"text":{"format":{"type":"json_schema"}}})",
       "zarn runtime: text.format.schema is required when type=json_schema"},
  };
  // The body serves as the label here, as these rows have no name. A body that decodes without
  // error fails too, since its text lacks the prefix.
  for (const auto& c : cases) EXPECT_EQ(Decoded(c.body), "ERR " + c.want) << c.body;
}

TEST(DecodeIncludeEnumsTest, OwnNamesAndShortNames) {
  // The first entry is an enumeration's own name with blanks around it, which are trimmed; the
  // others are short names in mixed case.
  auto ok = DecodeIncludeEnums(json::parse(
      R"([" message.input_image.image_url ","IMAGE_URL","audio_url","Encrypted_Content","encrypted_content"])"));
  // Stops the test on failure, because the next check dereferences the result.
  ASSERT_TRUE(ok) << ok.error().Text();
  namespace rs = ::responses;
  // Five names give five values in list order, with the repeated image_url and encrypted_content
  // kept.
  EXPECT_EQ(*ok, (std::vector<rs::IncludeType_Enum>{rs::IncludeType::image_url, rs::IncludeType::image_url,
                                                     rs::IncludeType::audio_url, rs::IncludeType::encrypted_content,
                                                     rs::IncludeType::encrypted_content}));
  // The second row is a full name in capitals: only short names are matched in any case, so it is
  // refused. "unspecified" is refused as well, although other names of the enumeration are
  // accepted. The index in the first row shows that a valid entry before the bad one does not save
  // the list.
  struct Case {
    std::string list, want;
  } cases[] = {
      {R"(["image_url","logprobs"])",
       "zarn runtime: include[1] \"logprobs\" not recognized (allowed: image_url|audio_url|encrypted_content)"},
      {R"(["MESSAGE.INPUT_IMAGE.IMAGE_URL"])",
       "zarn runtime: include[0] \"MESSAGE.INPUT_IMAGE.IMAGE_URL\" not recognized (allowed: "
       "image_url|audio_url|encrypted_content)"},
      {R"(["unspecified"])",
       "zarn runtime: include[0] \"unspecified\" not recognized (allowed: image_url|audio_url|encrypted_content)"},
      {R"([1])", "zarn runtime: include[0] must be a string, got float64"},
  };
  for (const auto& c : cases) {
    auto r = DecodeIncludeEnums(json::parse(c.list));
    // Has to stop the test when a list is accepted, as there would be no error to read below.
    ASSERT_FALSE(r) << c.list;
    EXPECT_EQ(r.error().Text(), c.want);
  }
}

TEST(DecodeListInputItemsRequestTest, PagingMembersAndLimit) {
  // One body covers each paging member: `before` is empty, `order` is not a known direction,
  // `limit` has a fraction, and `id` is a key the decoder leaves to its caller.
  auto r = DecodeListInputItemsRequest(
      json::parse(R"({"id":"resp_1","after":"a","before":"","order":"sideways","limit":20.7,"include":["image_url"]})"));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->after(), "a");
  // An empty string counts as not given, so the member stays unset rather than being set to "".
  EXPECT_FALSE(r->has_before());
  // The order is passed on as it stands; the decoder has no list of allowed values for it.
  EXPECT_EQ(r->order(), "sideways");
  // 20.7 is truncated, not rounded to 21.
  EXPECT_EQ(r->limit(), 20);
  ASSERT_EQ(r->include_size(), 1);
  // The `id` in the body must not end up in the record, because the caller fills in the response
  // id.
  EXPECT_TRUE(r->response_id().empty());

  // A limit in quotes is an error even though its text is a number, and an include error comes
  // through with its text unchanged.
  struct Case {
    std::string body, want;
  } cases[] = {
      {R"({"limit":"10"})", "zarn runtime: list_response_input_items `limit` must be a number, got string"},
      {R"({"include":["x"]})",
       "zarn runtime: include[0] \"x\" not recognized (allowed: image_url|audio_url|encrypted_content)"},
  };
  for (const auto& c : cases) {
    auto bad = DecodeListInputItemsRequest(json::parse(c.body));
    ASSERT_FALSE(bad) << c.body;
    EXPECT_EQ(bad.error().Text(), c.want);
  }
  // The lenient side of the same two keys: a null limit counts as absent, and an include given as
  // a bare string is skipped, even though the name itself would be valid inside a list.
  auto ignored = DecodeListInputItemsRequest(json::parse(R"({"limit":null,"include":"image_url"})"));
  ASSERT_TRUE(ignored);
  EXPECT_FALSE(ignored->has_limit());
  EXPECT_EQ(ignored->include_size(), 0);
}

}  // namespace
}  // namespace zarn::apis::zarnruntime
