// The reader's tolerant mode over the response messages: what the schema
// has no name for is read past and kept on the message, where the strict
// reader (the default) fails the whole answer.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "responsesapi.pb.h"
#include "sdk/service/zarnruntime/model/jsonrules/codec.h"

namespace {

namespace jr = halvex::jsonrules;
using ::responses::ResponseObject;

constexpr jr::UnmarshalOptions kTolerant{.tolerant = true};

// Every answer is read twice into separate messages. The strict read must fail with the exact text
// given, which proves that the row really needs tolerance; the tolerant read must then succeed and
// pass the row's own check.
TEST(TolerantRead, KeepsWhatTheSchemaHasNoNameFor) {
  struct Case {
    std::string name;
    std::string answer;
    std::string strict_error;  // the default reader's refusal
    // Runs on the tolerant result only. An ASSERT inside one of these functions returns from that
    // function alone, so the later rows are still tried.
    std::function<void(const ResponseObject&)> check;
  };
  const Case cases[] = {
      {"a status with a trailing space", R"({"id":"r1","status":"Completed "})",
       "json: Unmarshal(nil *responses.ResponseStatus_Enum)",
       [](const ResponseObject& r) {
         EXPECT_EQ(r.id(), "r1");
         // Enumeration texts are matched exactly, so the trailing space alone makes this one
         // unknown. EnumText then gives the original text and KeptJSON the same value with its
         // JSON quotes.
         EXPECT_EQ(r.status(), 0) << "the field stays unset";
         EXPECT_EQ(jr::EnumText(r, "status"), "Completed ");
         EXPECT_EQ(jr::KeptJSON(r, "status"), R"("Completed ")");
       }},
      {"an enumeration text of a later platform, deeper down",
       R"({"thinking":{"type":"adaptive"},"output":[{"type":"message","content":[{"type":"refusal","text":"no"}]}]})",
       "json: Unmarshal(nil *responses.ThinkingType_Enum)",
       [](const ResponseObject& r) {
         // The enclosing object survives although its type is unknown. The answer holds a second
         // unknown text, "refusal", but the strict error names only the thinking type.
         ASSERT_TRUE(r.has_thinking());
         EXPECT_EQ(jr::EnumText(r.thinking(), "type"), "adaptive");
         ASSERT_EQ(r.output_size(), 1);
         // The unknown part type does not stop the reader from choosing the text member, so the
         // part's text stays reachable in the usual way.
         const auto& part = r.output(0).output_message().content(0).text();
         EXPECT_EQ(part.text(), "no");
         EXPECT_EQ(jr::EnumText(part, "type"), "refusal");
       }},
      {"an item of an unknown kind between two known ones",
       R"({"output":[{"type":"reasoning","summary":[{"type":"summary_text","text":"s"}]},)"
       R"({"type":"audio_clip","id":"a1","content":[{"type":"output_text","text":"x"}]},)"
       R"({"type":"function_call","name":"f"}]})",
       "json: Unmarshal(nil *responses.ItemType_Enum)",
       [](const ResponseObject& r) {
         // The unknown item keeps its slot, so the known items before and after it stay at
         // positions 0 and 2.
         ASSERT_EQ(r.output_size(), 3);
         EXPECT_EQ(r.output(0).reasoning().summary(0).text(), "s");
         const auto& unknown = r.output(1);
         // Without a known type no union member can be chosen. The item's other keys are kept as
         // raw JSON on the item itself, nested content included.
         EXPECT_EQ(unknown.union_case(), ::responses::OutputItem::UNION_NOT_SET);
         EXPECT_EQ(jr::EnumText(unknown, "type"), "audio_clip");
         EXPECT_EQ(jr::KeptJSON(unknown, "id"), R"("a1")");
         EXPECT_EQ(jr::KeptJSON(unknown, "content"), R"([{"type":"output_text","text":"x"}])");
         EXPECT_EQ(r.output(2).function_tool_call().name(), "f");
       }},
      {"an item without a type", R"({"output":[{"id":"x"}]})", "json: Unmarshal(nil *responses.OutputItem)",
       [](const ResponseObject& r) {
         ASSERT_EQ(r.output_size(), 1);
         // Empty text here means that there was no type at all, which sets this item apart from
         // the audio_clip one, where the unknown text is returned.
         EXPECT_EQ(jr::EnumText(r.output(0), "type"), "");
         EXPECT_EQ(jr::KeptJSON(r.output(0), "id"), R"("x")");
       }},
      {"a mode the tool choice does not name", R"({"tool_choice":"sometimes","model":"m"})",
       "json: cannot unmarshal string into Go struct field ResponseObject.tool_choice of type "
       "responses.ResponsesToolChoice",
       [](const ResponseObject& r) {
         // No submessage is created for the refused value, so it is kept on the parent under the
         // field's key, and later keys such as model are still read.
         EXPECT_FALSE(r.has_tool_choice());
         EXPECT_EQ(jr::KeptJSON(r, "tool_choice"), R"("sometimes")");
         EXPECT_EQ(r.model(), "m");
       }},
  };
  for (const auto& c : cases) {
    ResponseObject strict;
    auto refused = jr::Unmarshal(c.answer, &strict);
    // The error may only be read from a failed result, so this has to stop the test when the
    // strict read unexpectedly succeeds.
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().Text(), c.strict_error) << c.name;

    ResponseObject r;
    auto read = jr::Unmarshal(c.answer, &r, kTolerant);
    ASSERT_TRUE(read) << c.name << ": " << read.error().Text();
    c.check(r);
  }
}

TEST(TolerantRead, UnknownKeysAreKeptOnlyWhenTolerant) {
  const std::string answer =
      R"({"id":"r1","Service_Level":"gold","output":[{"type":"reasoning","summary":[],)"
      R"("content":[{"type":"reasoning_text","text":"why"}]}]})";
  ResponseObject strict;
  // An unknown key is no error for the strict reader, unlike an unknown enumeration text. It is
  // dropped without trace, as the next two checks show.
  ASSERT_TRUE(jr::Unmarshal(answer, &strict));
  EXPECT_EQ(strict.GetReflection()->GetUnknownFields(strict).field_count(), 0);
  EXPECT_EQ(jr::KeptJSON(strict, "service_level"), std::nullopt);

  ResponseObject r;
  ASSERT_TRUE(jr::Unmarshal(answer, &r, kTolerant));
  EXPECT_EQ(jr::KeptJSON(r, "Service_Level"), R"("gold")");
  EXPECT_EQ(jr::KeptJSON(r, "service_level"), R"("gold")") << "found regardless of case";
  // A key is kept on the message in which it occurred, so it has to be asked for on the reasoning
  // item and not on the whole response.
  EXPECT_EQ(jr::KeptJSON(r.output(0).reasoning(), "content"), R"([{"type":"reasoning_text","text":"why"}])");
  EXPECT_EQ(jr::KeptJSON(r, "missing"), std::nullopt);

  // What was kept travels with a copy, and never reaches the written JSON.
  ResponseObject copy = r;
  EXPECT_EQ(jr::KeptJSON(copy, "service_level"), R"("gold")");
  // The strict message never held the extra keys, so equal output proves that the kept ones are
  // not written.
  EXPECT_EQ(jr::Marshal(r).value(), jr::Marshal(strict).value());
}

// Tolerance covers unknown names, not wrong JSON kinds. The status "Completed " is kept, but a
// status of 7 fails; a string of digits is not taken for a number, and input that ends early is
// still an error.
TEST(TolerantRead, WhatStillFails) {
  struct Case {
    std::string answer;
    std::string error;
  };
  const Case cases[] = {
      {R"({"id":5})", "json: cannot unmarshal number into Go struct field ResponseObject.id of type string"},
      {R"({"output":["x"]})",
       "json: cannot unmarshal string into Go struct field ResponseObject.output of type responses.OutputItem"},
      {R"({"usage":{"input_tokens":"3"}})",
       "json: cannot unmarshal string into Go struct field Usage.usage.input_tokens of type int64"},
      {R"({"status":7})", "json: cannot unmarshal number into Go struct field ResponseObject.status of type string"},
      {"{", "unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    ResponseObject r;
    auto read = jr::Unmarshal(c.answer, &r, kTolerant);
    ASSERT_FALSE(read) << c.answer;
    EXPECT_EQ(read.error().Text(), c.error) << c.answer;
  }
}

TEST(TolerantRead, EnumTextOfSetAndUnsetFields) {
  ResponseObject r;
  // The three keys cover a known value, an explicit null and a present object that lacks its type.
  ASSERT_TRUE(jr::Unmarshal(R"({"status":"completed","object":null,"caching":{"prefix":true}})", &r, kTolerant));
  EXPECT_EQ(jr::EnumText(r, "status"), "completed");
  EXPECT_EQ(jr::EnumText(r, "Status"), "completed") << "keys match regardless of case";
  EXPECT_EQ(jr::EnumText(r, "object"), "") << "null leaves it unset";
  EXPECT_EQ(jr::EnumText(r.caching(), "type"), "") << "an absent optional";
  EXPECT_EQ(jr::EnumText(r, "id"), "") << "not a name";
}

// A message item is tried in its simplest form strictly, so the member a
// tolerant read picks is the strict reader's.
TEST(TolerantRead, MessageItemsChooseTheirFormAsTheStrictReaderDoes) {
  // The content part carries a type that could be taken as unknown by a simpler message form. If
  // the first attempt were tolerant, it could accept that form and settle on a member other than
  // output_message.
  const std::string list =
      R"({"data":[{"type":"message","role":"assistant","content":[{"type":"reasoning_text","text":"x"}]}]})";
  ::responses::ListInputItemsResponse strict, tolerant;
  ASSERT_TRUE(jr::Unmarshal(list, &strict));
  ASSERT_TRUE(jr::Unmarshal(list, &tolerant, kTolerant));
  // The strict result is the yardstick: both reads of the same text must end in the same union
  // member.
  EXPECT_TRUE(strict.data(0).has_output_message());
  EXPECT_TRUE(tolerant.data(0).has_output_message());
}

}  // namespace
