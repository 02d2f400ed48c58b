/*
 * Checks the operation table from three sides: the JSON body built for a request, the calls made
 * with the operations' handles, and the registry's contents. Bodies are either built directly
 * through BodyOf or captured by a ScriptedInvoker, which is scripted by target name and hands back
 * the bodies it was given. The last test walks the whole registry, so it also catches an operation
 * whose target has no row in the name table.
 */
#include "internal/apis/zarnruntime/zarnruntime.h"

#include <gtest/gtest.h>

#include "base/jsonx/json.h"
#include "internal/apis/zarnruntime/invoker.h"
#include "internal/apis/testing_fakes.h"
#include "internal/apis/zarnruntime/targets.h"

namespace zarn::apis::zarnruntime {
namespace {

// Gives the body as text, so the comparisons below are exact: key order and absent keys both
// count.
std::string Body(Target target, const Request& r) { return jsonx::Marshal(BodyOf(target, r).value()); }

TEST(ZarnRuntimeTableTest, TaskRequestMergesTheExtraBody) {
  const Target create = Target::kCreateContentsGenerationsTasks;
  CreateContentGenerationTaskRequest r;
  EXPECT_EQ(Body(create, r), R"({"content":[],"model":""})") << "model and content are always sent";

  r.Model = "m";
  r.Ratio = "1:1";
  // A zero that was set on purpose must still be sent: duration appears as 0 in the text below,
  // while the untouched record above left it out.
  r.Duration = 0;
  r.Priority = 2;
  // One key collides with the record and one is new: ratio goes out as 16:9 instead of 1:1, and
  // the nested new_field passes through whole.
  r.ExtraBody = {{"ratio", "16:9"}, {"new_field", {{"a", 1}}}};
  EXPECT_EQ(Body(create, r),
            R"({"content":[],"duration":0,"model":"m","new_field":{"a":1},"priority":2,"ratio":"16:9"})");

  // An extra key replaces even a key the record would leave out.
  CreateContentGenerationTaskRequest s;
  s.ExtraBody = {{"seed", 7}};
  EXPECT_EQ(Body(create, s), R"({"content":[],"model":"","seed":7})");
}

// The generic road sees what the typed seam was handed: a test double gets
// the record's JSON object under the operation's target.
TEST(ZarnRuntimeTableTest, CallsOverTheGenericRoadCarryTheRecordsJSON) {
  ScriptedInvoker inv;
  // Replies are scripted under the target's name, not under the operation's zarnruntime name.
  inv.On("CreateContentsGenerationsTasks", {{"id", "t1"}});
  CreateContentGenerationTaskRequest r;
  r.Model = "m";
  r.ExtraBody = {{"x", 1}};
  auto created = CallRecord(Ctx::Background(), inv, CreateContentGenerationTask(), r);
  ASSERT_TRUE(created) << created.error().Text();
  EXPECT_EQ(created->ID, "t1");
  // Compared as parsed JSON, so the order of the keys does not matter here.
  EXPECT_EQ(inv.Bodies("CreateContentsGenerationsTasks")[0], nlohmann::json::parse(R"({"model":"m","content":[],"x":1})"));

  inv.OnStream("CreateImageGenerationStream", {R"({"type":"image_generation.completed"})"});
  std::vector<std::string> chunks;
  Error err = CallRecordStream(Ctx::Background(), inv, GenerateImagesStream(), GenerateImagesRequest{.Model = "m"},
                               [&](const StreamEvent& ev) -> Error {
                                 chunks.push_back(ev.Data);
                                 return {};
                               });
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(chunks, std::vector<std::string>{R"({"type":"image_generation.completed"})"});
  // The request never set stream; the body for the streaming target carries it as true, and the
  // empty prompt is sent as well.
  EXPECT_EQ(inv.Bodies("CreateImageGenerationStream")[0], nlohmann::json::parse(R"({"model":"m","prompt":"","stream":true})"));

  inv.On("GetContentsGenerationsTask", Fail(Error::New("boom")));
  auto failed = CallRecord(Ctx::Background(), inv, GetContentGenerationTask(), GetContentGenerationTaskRequest{"t1"});
  ASSERT_FALSE(failed);
  // The error text is prefixed with the operation's name, not the target's, so a reader sees which
  // call failed.
  EXPECT_EQ(failed.error().Text(), "zarnruntime.get_content_generation_task: boom");
}

TEST(ZarnRuntimeTableTest, AnswerRecordsDecode) {
  ScriptedInvoker inv;
  // The reply covers nested objects, a list and the key framespersecond, written without
  // separators, which must land in FramesPerSecond.
  inv.On("GetContentsGenerationsTask", nlohmann::json::parse(R"({"id":"t1","model":"m","status":"failed",
      "error":{"code":"E","message":""},"content":{"video_url":"https://x/v.mp4"},
      "usage":{"total_tokens":9},"tools":[{"type":"web_search"}],"framespersecond":24})"));
  auto r = CallRecord(Ctx::Background(), inv, GetContentGenerationTask(), GetContentGenerationTaskRequest{"t1"});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(inv.Bodies("GetContentsGenerationsTask"), std::vector<nlohmann::json>{nlohmann::json::parse(R"({"id":"t1"})")});
  EXPECT_EQ(r->Status, "failed");
  // Asserted, not expected, because the next line dereferences it.
  ASSERT_TRUE(r->Error);
  EXPECT_EQ(r->Error->Code, "E");
  EXPECT_EQ(r->Content.VideoURL, "https://x/v.mp4");
  EXPECT_EQ(r->Usage.TotalTokens, 9);
  EXPECT_EQ(r->FramesPerSecond, 24);
  ASSERT_EQ(r->Tools.size(), 1u);

  GenerateImagesRequest img;
  img.Model = "m";
  img.Prompt = "p";
  // The plain image call writes stream as false instead of leaving it out, the counterpart of the
  // true checked above.
  EXPECT_EQ(Body(Target::kCreateImageGeneration, img), R"({"model":"m","prompt":"p","stream":false})");
}

// The runtime road dispatches on the typed target: every operation of the
// table must name one it knows, and each name must read back to itself.
TEST(ZarnRuntimeTableTest, EveryOperationNamesAKnownTarget) {
  // Fills the registry whatever ran before; accessors already used by earlier tests do not
  // register twice, so the count stays at 14.
  RegisterOperations();
  int runtime_ops = 0;
  for (const auto& d : ListRegistered()) {
    // The registry is shared, so entries under other prefixes are passed over and not counted.
    if (!d.Name.starts_with("zarnruntime.")) continue;
    ++runtime_ops;
    EXPECT_EQ(d.Protocol, Road::kZarnRuntime) << d.Name;
    auto t = TargetOf(d.Target);
    ASSERT_TRUE(t) << d.Name << " names " << d.Target;
    EXPECT_EQ(TargetName(*t), d.Target);
  }
  EXPECT_EQ(runtime_ops, 14);
  EXPECT_FALSE(TargetOf("createchatcompletions")) << "names match exactly";
  EXPECT_FALSE(TargetOf(""));
}

}  // namespace
}  // namespace zarn::apis::zarnruntime
