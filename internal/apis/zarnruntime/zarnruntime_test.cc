#include "internal/apis/zarnruntime/zarnruntime.h"

#include <gtest/gtest.h>

#include "base/jsonx/json.h"
#include "internal/apis/call.h"
#include "internal/apis/testing_fakes.h"
#include "internal/apis/zarnruntime/targets.h"

namespace zarn::apis::zarnruntime {
namespace {

std::string Body(const CreateContentGenerationTaskRequest& r) {
  auto m = ToMap(r);
  EXPECT_TRUE(m) << m.error().Text();
  return jsonx::Marshal(*m);
}

TEST(ZarnRuntimeTableTest, TaskRequestMergesTheExtraBody) {
  CreateContentGenerationTaskRequest r;
  EXPECT_EQ(Body(r), R"({"content":[],"model":""})") << "model and content are always sent";

  r.Model = "m";
  r.Ratio = "1:1";
  r.Duration = 0;
  r.ExtraBody = nlohmann::json::parse(R"({"ratio":"16:9","new_field":{"a":1}})");
  EXPECT_EQ(Body(r), R"({"content":[],"duration":0,"model":"m","new_field":{"a":1},"ratio":"16:9"})");

  // The record's order survives the merge.
  auto keys = reflect::ToJSON(r);
  std::vector<std::string> order;
  for (auto it = keys.begin(); it != keys.end(); ++it) order.push_back(it.key());
  EXPECT_EQ(order, (std::vector<std::string>{"model", "content", "ratio", "duration", "new_field"}));

  // An extra key replaces even a key the record would leave out.
  CreateContentGenerationTaskRequest s;
  s.ExtraBody = nlohmann::json::parse(R"({"seed":7})");
  EXPECT_EQ(Body(s), R"({"content":[],"model":"","seed":7})");
}

TEST(ZarnRuntimeTableTest, AnswerRecordsDecode) {
  ScriptedInvoker inv;
  inv.On("GetContentsGenerationsTask", nlohmann::json::parse(R"({"id":"t1","model":"m","status":"failed",
      "error":{"code":"E","message":""},"content":{"video_url":"https://x/v.mp4"},
      "usage":{"total_tokens":9},"tools":[{"type":"web_search"}],"framespersecond":24})"));
  auto r = Call(Ctx::Background(), inv, GetContentGenerationTask(), GetContentGenerationTaskRequest{"t1"});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(inv.Bodies("GetContentsGenerationsTask"), std::vector<nlohmann::json>{nlohmann::json::parse(R"({"id":"t1"})")});
  EXPECT_EQ(r->Status, "failed");
  ASSERT_TRUE(r->Error);
  EXPECT_EQ(r->Error->Code, "E");
  ASSERT_TRUE(r->Content);
  EXPECT_EQ(r->Content->VideoURL, "https://x/v.mp4");
  EXPECT_EQ(r->Usage->TotalTokens, 9);
  EXPECT_EQ(r->FramesPerSecond, 24);
  ASSERT_EQ(r->Tools.size(), 1u);

  GenerateImagesRequest img;
  img.Model = "m";
  img.Prompt = "p";
  auto m = ToMap(img);
  ASSERT_TRUE(m);
  EXPECT_EQ(jsonx::Marshal(*m), R"({"model":"m","prompt":"p","stream":false})");
}

// The runtime road dispatches on the typed target: every operation of the
// table must name one it knows, and each name must read back to itself.
TEST(ZarnRuntimeTableTest, EveryOperationNamesAKnownTarget) {
  RegisterOperations();
  int runtime_ops = 0;
  for (const auto& d : ListRegistered()) {
    if (!d.Name.starts_with("zarnruntime.")) continue;
    ++runtime_ops;
    EXPECT_EQ(d.Protocol, kZarnRuntime) << d.Name;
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
