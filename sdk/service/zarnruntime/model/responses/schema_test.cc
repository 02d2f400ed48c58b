// The schema as registered: positions, enumerations and their JSON forms,
// the older descriptor accessors and the debug text.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "responsesapi.pb.h"
#include "sdk/service/zarnruntime/model/jsonrules/codec.h"
#include "sdk/service/zarnruntime/model/jsonrules/describe.h"

namespace {

namespace jr = halvex::jsonrules;
namespace pb = google::protobuf;

// Each index is a message's position among the top-level messages of the schema file, counted from
// 0. The same number opens the path that DescriptorOf returns: ResponsesRequest is 25 here and has
// path {25} further down. A message inserted in the middle shifts every later index, so a new one
// belongs at the end unless this table is changed with it.
TEST(Schema, MessagesStandAtTheirPositions) {
  const pb::FileDescriptor* f = responses::Event::descriptor()->file();
  EXPECT_EQ(f->name(), "responsesapi.proto");
  EXPECT_EQ(f->package(), "responses");
  EXPECT_EQ(f->message_type_count(), 191);
  const std::pair<const char*, int> spots[] = {
      {"ResponsesServiceTier", 0}, {"ResponseOrlimAppFeatureType", 4}, {"CoverImage", 5}, {"Annotation", 6},
      {"ItemType", 7}, {"ChunkingStrategyType", 24}, {"ResponsesRequest", 25}, {"OutputContentItem", 34},
      {"ContentItemVideo", 42}, {"ActionType", 53}, {"ItemAgentToolCall", 70}, {"ResponsesToolChoice", 72},
      {"ResponsesTool", 77}, {"SourceType", 78}, {"ApprovalMode", 90}, {"ToolFunction", 99}, {"Bytes", 100},
      {"ResponseObject", 101}, {"OutputTokensDetails", 110}, {"Event", 111},
      {"ResponseMcpApprovalRequestEvent", 112}, {"ResponseImageProcessAction", 116},
      {"ResponseImageProcessArgs", 122}, {"ResponseKnowledgeSearchCallFailedEvent", 136}, {"ResponseEvent", 137},
      {"OutputTextDoneEvent", 147}, {"ReasoningSummaryPart", 153}, {"ErrorEvent", 163},
      {"ResponseOrlimAppCallSearchCompletedEvent", 178}, {"ResponsesCaching", 179}, {"GetResponseRequest", 184},
      {"Session", 188}, {"ResponseAgentToolCallCompletedEvent", 190},
  };
  for (const auto& [name, index] : spots) {
    // The lookup needs the full name, package included. It gives null for an unknown name, so the
    // assertion has to stand before the index is read.
    const pb::Descriptor* d = pb::DescriptorPool::generated_pool()->FindMessageTypeByName(std::string("responses.") + name);
    ASSERT_NE(d, nullptr) << name;
    EXPECT_EQ(d->index(), index) << name;
  }
  // Counts enumerations declared directly inside top-level messages. A message that held two of
  // them would add two, so this is a sum of enumerations rather than of messages.
  int wrappers = 0;
  for (int i = 0; i < f->message_type_count(); ++i) wrappers += f->message_type(i)->enum_type_count();
  EXPECT_EQ(wrappers, 26);
  // Protobuf represents a map field as a repeated entry message and derives its name from the
  // field, so headers becomes HeadersEntry. That entry is nested in ToolMcp and does not count
  // among the 191.
  EXPECT_EQ(responses::ToolMcp::descriptor()->FindFieldByName("headers")->message_type()->name(), "HeadersEntry");
  EXPECT_EQ(responses::EventType::Enum_descriptor()->value_count(), 62);
}

// One enumeration reader or writer case.
struct EnumCase {
  const pb::EnumDescriptor* e;
  std::string json;    // reader input; for writer cases the expected output
  int number;          // reader output; writer input
  bool write;          // a writer case
  std::string error;   // expected reader error
};

// Each row runs one direction only, because reading and writing are not mirror images. EventType
// 10 is written as response_output_text_delta, yet the reader refuses that text and takes
// response.output_text.delta; number 41 uses one text both ways. ReasoningEffort 9, a number
// written as its digits, cannot be read back either.
TEST(Enumerations, ReadersAndWriters) {
  const auto* tier = responses::ResponsesServiceTier::Enum_descriptor();
  const auto* detail = responses::ContentItemImageDetail::Enum_descriptor();
  const auto* effort = responses::ReasoningEffort::Enum_descriptor();
  const auto* include = responses::IncludeType::Enum_descriptor();
  const auto* event = responses::EventType::Enum_descriptor();
  const auto* item = responses::ItemType::Enum_descriptor();
  const auto* feature = responses::ResponseOrlimAppFeatureType::Enum_descriptor();
  const std::string mismatch = "json: cannot unmarshal number into Go value of type string";
  // Zero is not treated alike everywhere: for the image detail, "auto" is 0 and reads normally,
  // while the service tier has "auto" at 1 and refuses "unspecified". A JSON number or boolean
  // fails earlier with a type mismatch, so its error differs from that of an unknown text.
  const EnumCase cases[] = {
      {tier, R"("auto")", 1, false, ""},
      {tier, R"("unspecified")", 0, false, "json: Unmarshal(nil *responses.ResponsesServiceTier_Enum)"},
      {tier, R"("")", 0, false, "json: Unmarshal(nil *responses.ResponsesServiceTier_Enum)"},
      {tier, "null", 0, false, "json: Unmarshal(nil *responses.ResponsesServiceTier_Enum)"},
      {tier, R"("Auto")", 0, false, "json: Unmarshal(nil *responses.ResponsesServiceTier_Enum)"},
      {tier, "1", 0, false, mismatch},
      {item, R"("unspecified")", 0, false, "json: Unmarshal(nil *responses.ItemType_Enum)"},
      {detail, R"("auto")", 0, false, ""},
      {detail, R"("xhigh")", 3, false, ""},
      {detail, R"("auto")", 0, true, ""},
      {effort, R"("9")", 9, true, ""},
      {effort, R"("9")", 0, false, "json: Unmarshal(nil *responses.ReasoningEffort_Enum)"},
      {effort, "null", 0, true, ""},
      {include, R"("message.input_image.image_url")", 1, true, ""},
      {include, R"("message.input_image.image_url")", 1, false, ""},
      {include, R"("image_url")", 0, false, "json: Unmarshal(nil *responses.IncludeType_Enum)"},
      {include, R"("")", 7, true, ""},
      {event, R"("response_output_text_delta")", 10, true, ""},
      {event, R"("response_output_text_delta")", 0, false, "json: Unmarshal(nil *responses.EventType_Enum)"},
      {event, R"("response.output_text.delta")", 10, false, ""},
      {event, R"("response_mcp_approval_request")", 41, true, ""},
      {event, R"("response_mcp_approval_request")", 41, false, ""},
      {feature, R"("disabled")", 2, true, ""},
      {tier, R"(true)", 0, false, "json: cannot unmarshal bool into Go value of type string"},
  };
  for (const auto& c : cases) {
    // In a writer row the number is the input and the text the expectation. The continue keeps
    // that text away from the reader, which would refuse some of these.
    if (c.write) {
      EXPECT_EQ(jr::EnumJSON(c.e, c.number), c.json) << c.e->full_name() << " " << c.number;
      continue;
    }
    auto r = jr::EnumFromJSON(c.e, c.json);
    if (c.error.empty()) {
      // Asserted rather than expected, since the result is dereferenced on the next line. A
      // failure ends the whole test, and the remaining rows do not run.
      ASSERT_TRUE(r) << c.json << ": " << r.error().Text();
      EXPECT_EQ(*r, c.number) << c.json;
    } else {
      ASSERT_FALSE(r) << c.json;
      EXPECT_EQ(r.error().Text(), c.error) << c.json;
    }
  }
  // The enumerator name and the wire name of the same value.
  EXPECT_EQ(responses::IncludeType_Enum_Name(responses::IncludeType_Enum_image_url), "image_url");
  // The generated Enum_Name gives the short enumerator name, while this gives the text used in
  // JSON. Code that builds JSON must not swap one for the other.
  EXPECT_EQ(jr::EnumWireName(include, 1), "message.input_image.image_url");
  EXPECT_EQ(jr::EnumNumber(event, "response.orlim_app_call_block.added"), 1003);
  // The plain lookup knows "unspecified" and answers 0, although EnumFromJSON refuses the same
  // text for this enumeration. The next line shows that letter case matters and that a miss is
  // nullopt, not 0.
  EXPECT_EQ(jr::EnumNumber(item, "unspecified"), 0);
  EXPECT_EQ(jr::EnumNumber(item, "Message"), std::nullopt);
  EXPECT_EQ(jr::EnumTypeName(item), "*responses.ItemType_Enum");
}

TEST(Enumerations, InMessages) {
  responses::ToolWebSearch w;
  w.add_sources(responses::SourceType_Enum_tavelo);
  w.add_sources(responses::SourceType_Enum_search_engine);
  EXPECT_EQ(*jr::Marshal(w), R"({"sources":["tavelo","search_engine"]})");

  responses::ResponsesRequest r;
  // Setting the field to 0 still marks it as present, so it is written as null instead of being
  // left out.
  r.set_service_tier(responses::ResponsesServiceTier_Enum_unspecified);
  EXPECT_EQ(*jr::Marshal(r), R"({"service_tier":null})");
  // The message still carries the tier set above, so this also shows that reading null leaves a
  // previously set field unset.
  ASSERT_TRUE(jr::Unmarshal(R"({"service_tier": null})", &r));
  EXPECT_FALSE(r.has_service_tier());

  responses::ResponsesReasoning reasoning;
  // Null is an error for this field, unlike service_tier above. Acceptance of null therefore has
  // to be checked field by field.
  auto bad = jr::Unmarshal(R"({"effort": null})", &reasoning);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "json: Unmarshal(nil *responses.ReasoningEffort_Enum)");

  responses::OrlimAppFeatureItem f;
  EXPECT_EQ(*jr::Marshal(f), "{}");
  f.set_type(responses::ResponseOrlimAppFeatureType_Enum_disabled);
  EXPECT_EQ(*jr::Marshal(f), R"({"type":"disabled"})");
  f.set_type(responses::ResponseOrlimAppFeatureType_Enum_unspecified);
  EXPECT_EQ(*jr::Marshal(f), R"({"type":null})");

  responses::ResponsesRequest inc;
  // A list element has no unset state to fall back on, so null inside the list fails.
  auto listnull = jr::Unmarshal(R"({"include": [null]})", &inc);
  ASSERT_FALSE(listnull);
  EXPECT_EQ(listnull.error().Text(), "json: Unmarshal(nil *responses.IncludeType_Enum)");
  // The same message is reused after the failed read. Exactly one null in the output shows that
  // the read left no element behind. It also shows that a written list holding 0 cannot be read
  // back.
  inc.add_include(responses::IncludeType_Enum_unspecified);
  EXPECT_EQ(*jr::Marshal(inc), R"({"include":[null]})");
}

TEST(Descriptors, CompressedSchemaIsMadeOnce) {
  // Sized up front so that each thread writes only its own slot; no lock is needed and no element
  // moves while the threads run.
  std::vector<const std::string*> seen(8);
  std::vector<std::jthread> ts;
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop changes it while the threads run.
    ts.emplace_back([&, i] { seen[i] = jr::DescriptorOf(responses::ResponsesRequest::descriptor()).compressed; });
  }
  // The destructor of jthread would also join, but only at the end of the test, after the slots
  // had been read.
  for (auto& t : ts) t.join();
  // Compares addresses, not contents: all eight callers must receive the very same string object.
  for (const auto* s : seen) EXPECT_EQ(s, seen[0]);
  ASSERT_GE(seen[0]->size(), 2u);
  // A gzip stream opens with these two bytes. The casts matter because plain char may be signed,
  // and 0x8b would then compare as a negative number.
  EXPECT_EQ(static_cast<unsigned char>((*seen[0])[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>((*seen[0])[1]), 0x8b);
  EXPECT_EQ(jr::DescriptorOf(responses::ResponsesRequest::descriptor()).path, std::vector<int>{25});
  // A nested type's path is the index of the outer message followed by its own index inside it:
  // ItemType stands at 7 and its enumeration is the first one there.
  EXPECT_EQ(jr::DescriptorOf(responses::ItemType::Enum_descriptor()).path, (std::vector<int>{7, 0}));
}

TEST(Descriptors, DebugTextIsOneLineAndHidesSecrets) {
  responses::CoverImage c;
  c.set_url("https://x/c.png");
  c.set_width(640);
  EXPECT_EQ(jr::DebugString(c), R"(url: "https://x/c.png" width: 640)");

  responses::ToolMcp t;
  t.set_server_label("s");
  (*t.mutable_headers())["Authorization"] = "Bearer sk-123";
  std::string text = jr::DebugString(t);
  // Both checks are needed: the first shows that the value is gone, the second that a mask stands
  // in its place and the entry was not just dropped.
  EXPECT_EQ(text.find("sk-123"), std::string::npos) << text;
  EXPECT_NE(text.find("***"), std::string::npos) << text;
  EXPECT_EQ(t.headers().at("Authorization"), "Bearer sk-123");  // the message itself is untouched
}

TEST(Getters, AbsentMessagesGiveEmptyValues) {
  const responses::ResponsesRequest& none = responses::ResponsesRequest::default_instance();
  EXPECT_EQ(none.model(), "");
  EXPECT_EQ(none.max_output_tokens(), 0);
  EXPECT_FALSE(none.stream());
  EXPECT_EQ(none.tools_size(), 0);
  responses::ResponsesInput in;
  // Only the list is created here; the string getter must still answer with empty text.
  in.mutable_listvalue();
  EXPECT_EQ(in.stringvalue(), "");
  // Getters on an unset submessage return its default instance, so calls can be chained without a
  // presence check at each step.
  EXPECT_EQ(responses::Annotation::default_instance().cover_image().width(), 0);
}

}  // namespace
