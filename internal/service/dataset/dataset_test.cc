/*
 * Drives the dataset service through its public interface with a scripted invoker standing in for
 * the platform. The bucket tests pass a null invoker, since a bucket name comes from the input
 * alone. The token tests script replies by action name, starting with the submit and then one
 * reply for each poll, make a call, and compare its output and the request bodies the invoker
 * kept. Waits between polls are real, so the tests that poll ask for intervals of a few
 * milliseconds.
 */
#include "internal/service/dataset/dataset.h"

#include <gtest/gtest.h>

#include "internal/apis/testing_fakes.h"
#include "internal/core/config.h"

namespace zarn::dataset {
namespace {

using nlohmann::json;

// The outer "Result" is the response envelope; the inner one belongs to the job and holds its
// counts as JSON text inside a string, not as an object. An empty argument leaves its member out,
// so a test that needs a present but blank result passes spaces.
json Job(const std::string& status, const std::string& result = "", const std::string& message = "") {
  json j = {{"Id", "job-1"}, {"Status", status}};
  if (!result.empty()) j["Result"] = result;
  if (!message.empty()) j["Message"] = message;
  return {{"Result", j}};
}

// A complete input that names storage objects and passes validation, so that a test can spoil or
// change one field and know that field is the cause.
EstimateAndPollTokensInput Objects(std::string type = "FinetuneSft") {
  EstimateAndPollTokensInput in;
  in.ObxBucket = "zarn-auto-1-cn-beijing-default";
  in.ObxPrefixes = {"mcj-ds/u1/train.jsonl"};
  in.ModelName = "orlim-x";
  in.ModelVersion = "260515";
  in.FinetuneType = std::move(type);
  // Has to be above 0, because 0 or less selects the 2000 ms default and each poll would then wait
  // that long.
  in.PollIntervalMs = 1;
  in.MaxAttempts = 5;
  return in;
}

// Runs without an invoker, which would fail at once if deriving the name sent a request.
TEST(ResolveUploadBucket, NameFromAccountRegionAndProject) {
  auto svc = NewService(nullptr);
  struct Case {
    std::string project;
    std::string bucket;
  };
  // Letters are lowered, and "_" and "." become "-", while an inner space is kept. An empty, blank
  // or account-wide project becomes "default". A part of up to 28 bytes stays whole; the 34-byte
  // "Fine_Tuning.Experiments.Beta_batch" keeps its first 20, "fine-tuning-experime", and gains the
  // 8 digits "b88c7b87".
  const Case cases[] = {
      {"My_Project.Test", "zarn-auto-123-cn-beijing-my-project-test"},
      {"Fine_Tuning.Experiments.Beta_batch", "zarn-auto-123-cn-beijing-fine-tuning-experimeb88c7b87"},
      {"", "zarn-auto-123-cn-beijing-default"},
      {"  ", "zarn-auto-123-cn-beijing-default"},
      {std::string(core::kAccountWideProject), "zarn-auto-123-cn-beijing-default"},
      {"My.Project_A", "zarn-auto-123-cn-beijing-my-project-a"},
      {"a b", "zarn-auto-123-cn-beijing-a b"},
      {std::string(28, 'p'), "zarn-auto-123-cn-beijing-" + std::string(28, 'p')},
  };
  for (const auto& c : cases) {
    ResolveUploadBucketInput in{"123", "cn-beijing", c.project};
    auto out = svc->ResolveUploadBucket(Ctx::Background(), &in);
    ASSERT_TRUE(out) << c.project << ": " << out.error().Text();
    EXPECT_EQ(out->BucketName, c.bucket) << c.project;
    EXPECT_EQ(out->Source, "client_derived");
  }
  // 29 bytes: 20 kept, then 8 digits of the whole name's digest.
  ResolveUploadBucketInput long_in{"123", "cn-beijing", std::string(29, 'p')};
  auto cut = svc->ResolveUploadBucket(Ctx::Background(), &long_in);
  ASSERT_TRUE(cut);
  // Dropping the fixed prefix leaves the project part, whose 20 + 8 bytes come to the same 28 that
  // an uncut name may have.
  const std::string part = cut->BucketName.substr(std::string("zarn-auto-123-cn-beijing-").size());
  EXPECT_EQ(part.size(), 28u);
  EXPECT_EQ(part.substr(0, 20), std::string(20, 'p'));
  // A plain cut at 28 bytes would also pass the two checks above; only a tail that is not all "p"
  // shows that digest digits were added.
  EXPECT_NE(part.substr(20), std::string(8, 'p'));
}

// A blank account counts as missing, just like an empty one. The project is not among the required
// parts, because an empty project has the "default" name.
TEST(ResolveUploadBucket, MissingPartsAreRefused) {
  auto svc = NewService(nullptr);
  EXPECT_EQ(svc->ResolveUploadBucket(Ctx::Background(), nullptr).error().Text(), "input required");
  ResolveUploadBucketInput no_account{" ", "cn-beijing", "p"};
  EXPECT_EQ(svc->ResolveUploadBucket(Ctx::Background(), &no_account).error().Text(), "AccountId required");
  ResolveUploadBucketInput no_region{"1", "", "p"};
  EXPECT_EQ(svc->ResolveUploadBucket(Ctx::Background(), &no_region).error().Text(), "Region required");
}

// Queued and Running both keep the loop going; the third reply ends it and carries the counts.
TEST(EstimateTokens, SucceedsOnTheThirdPoll) {
  auto inv = std::make_shared<apis::ScriptedInvoker>();
  inv->On("EstimateToken", {{"Result", {{"Id", "job-1"}}}});
  inv->On("GetDatasetJob", Job("Queued"));
  inv->On("GetDatasetJob", Job("Running"));
  inv->On("GetDatasetJob", Job("Succeed", R"({"Tokens":1200,"Lines":34})"));
  auto svc = NewService(inv);
  auto in = Objects("GRPOLoRA");
  auto out = svc->EstimateAndPollTokens(Ctx::Background(), &in);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->JobId, "job-1");
  EXPECT_EQ(out->Status, "Succeed");
  EXPECT_EQ(out->Tokens, 1200);
  EXPECT_EQ(out->Lines, 34);
  EXPECT_EQ(inv->CallsTo("GetDatasetJob").size(), 3u);
  // The id from the submit reply has to be the one that is polled.
  EXPECT_EQ(inv->Bodies("GetDatasetJob")[0], json({{"Id", "job-1"}}));
  // Comparing the whole body also catches members that should not be there, such as a
  // "StorageMeta" beside the raw location. Member order does not matter to the comparison.
  EXPECT_EQ(inv->Bodies("EstimateToken")[0],
            json::parse(R"({"StorageRawLocation":{"SchemaType":"TextRL","Storage":{"Bucket":"zarn-auto-1-cn-beijing-default",
              "Prefixes":["mcj-ds/u1/train.jsonl"]}},"Scene":"FineTune",
              "FoundationModelReference":{"Name":"orlim-x","ModelVersion":"260515"},"FinetuneType":"GRPOLoRA"})"));
  inv->Verify();
}

// The schema type is derived from the fine-tuning type and tells the platform how to read the raw
// lines.
TEST(EstimateTokens, SchemaTypeFollowsTheFinetuneType) {
  struct Case {
    std::string type;
    std::optional<std::string> schema;
  };
  // The method decides the schema, with or without a LoRA suffix: "DPOLoRA" gives "TextDPO" and
  // "PPO" gives "TextRL". An empty type gives no schema at all, and "FinetuneType" is then left
  // out of the request too.
  const Case cases[] = {{"FinetuneSft", "PromptResponse"}, {"DPOLoRA", "TextDPO"}, {"PPO", "TextRL"},
                        {"Pretrain", "Text"},              {"OPD", "PromptResponse"}, {"", std::nullopt}};
  for (const auto& c : cases) {
    auto inv = std::make_shared<apis::ScriptedInvoker>();
    inv->On("EstimateToken", {{"Result", {{"Id", "job-1"}}}});
    // A failed job ends the call at the first poll and needs no counts, which keeps each case
    // short. It also shows that the failure arrives as Status and Message in a successful result.
    inv->On("GetDatasetJob", Job("Failed", "", "bad lines"));
    auto in = Objects(c.type);
    auto out = NewService(inv)->EstimateAndPollTokens(Ctx::Background(), &in);
    ASSERT_TRUE(out) << c.type;
    EXPECT_EQ(out->Status, "Failed");
    EXPECT_EQ(out->Message, "bad lines");
    const json sent = inv->Bodies("EstimateToken").at(0);
    const json& loc = sent["StorageRawLocation"];
    // The member is looked for first because reading an absent key of a const json object with []
    // is undefined.
    EXPECT_EQ(loc.contains("SchemaType") ? std::optional<std::string>(loc["SchemaType"]) : std::nullopt, c.schema)
        << c.type;
    EXPECT_EQ(sent.contains("FinetuneType"), !c.type.empty()) << c.type;
    inv->Verify();
  }
}

// MaxAttempts stays 0 here, so the default of 60 applies, though the first poll already ends the
// job. The empty dataset version, model version and fine-tuning type do not appear in the body.
TEST(EstimateTokens, ADatasetIsSentAsStorageMeta) {
  auto inv = std::make_shared<apis::ScriptedInvoker>();
  inv->On("EstimateToken", {{"Result", {{"Id", "job-1"}}}});
  inv->On("GetDatasetJob", Job("Succeed", R"({"Tokens":5,"Lines":1})"));
  EstimateAndPollTokensInput in;
  in.DatasetId = "ds-1";
  in.ModelName = "m";
  in.PollIntervalMs = 1;
  auto out = NewService(inv)->EstimateAndPollTokens(Ctx::Background(), &in);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(inv->Bodies("EstimateToken")[0],
            json::parse(R"({"StorageMeta":{"DatasetId":"ds-1"},"Scene":"FineTune","FoundationModelReference":{"Name":"m"}})"));
  inv->Verify();
}

// The job never finishes, so the number of polls must equal MaxAttempts exactly: 4 polls, each
// after a 3 ms wait, and both numbers appear in the message.
TEST(EstimateTokens, SpentPollsReportRunning) {
  auto inv = std::make_shared<apis::ScriptedInvoker>();
  inv->On("EstimateToken", {{"Result", {{"Id", "job-1"}}}});
  inv->Always("GetDatasetJob", Job("Running"));
  auto in = Objects();
  in.MaxAttempts = 4;
  in.PollIntervalMs = 3;
  auto out = NewService(inv)->EstimateAndPollTokens(Ctx::Background(), &in);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->Status, "Running");
  EXPECT_EQ(out->Message, "polling timed out after 4 attempts at 3ms each");
  EXPECT_EQ(inv->CallsTo("GetDatasetJob").size(), 4u);
  inv->Verify();
}

TEST(EstimateTokens, BadInputIsRefusedBeforeAnyRequest) {
  auto inv = std::make_shared<apis::ScriptedInvoker>();
  auto svc = NewService(inv);
  const std::string exactly_one =
      "EstimateAndPollTokensInput: exactly one of (DatasetId, ObxBucket+ObxPrefixes) must be set";
  struct Case {
    std::function<void(EstimateAndPollTokensInput&)> change;
    std::string want;
  };
  // Each case starts from a valid storage input. Adding a dataset id names two sources, while
  // removing the bucket or the prefixes leaves no complete one; both mistakes get the same
  // message.
  const Case cases[] = {
      {[](auto& in) { in.ModelName = " "; }, "ModelName required (server-side tokenizer selection)"},
      {[](auto& in) { in.DatasetId = "ds"; }, exactly_one},
      {[](auto& in) { in.ObxPrefixes.clear(); }, exactly_one},
      {[](auto& in) { in.ObxBucket.clear(); }, exactly_one},
  };
  for (const auto& c : cases) {
    auto in = Objects();
    c.change(in);
    auto out = svc->EstimateAndPollTokens(Ctx::Background(), &in);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().Text(), c.want);
  }
  EXPECT_EQ(svc->EstimateAndPollTokens(Ctx::Background(), nullptr).error().Text(), "input required");
  // One invoker serves all the cases above and the null input, so this single check covers every
  // refusal.
  EXPECT_TRUE(inv->Calls().empty());
}

TEST(EstimateTokens, FailuresOfTheJob) {
  struct Case {
    std::string name;
    Result<json> submit;
    // Unset where the call has to end at the submit, so that no poll reply is scripted.
    std::optional<Result<json>> poll;
    std::string want;
  };
  // The messages name the step that failed, and the attempt where a poll is involved. A submit
  // reply without "Result" reads like one with an empty id. In the last case the job succeeded but
  // its counts are two spaces, which is an error rather than zero tokens.
  const Case cases[] = {
      {"submit fails", Fail("gateway down"), std::nullopt, "EstimateToken submit: dataset.estimate_token: gateway down"},
      {"no job id", json{{"Result", {{"Id", ""}}}}, std::nullopt, "EstimateToken: empty job id in response"},
      {"no result", json::object(), std::nullopt, "EstimateToken: empty job id in response"},
      {"poll fails", json{{"Result", {{"Id", "j"}}}}, Result<json>(Fail("boom")),
       "GetDatasetJob poll attempt 1: dataset.get_dataset_job: boom"},
      {"empty poll", json{{"Result", {{"Id", "j"}}}}, json::object(), "GetDatasetJob: empty result on attempt 1"},
      {"blank counts", json{{"Result", {{"Id", "j"}}}}, Job("Succeed", "  "),
       "parse Result on Succeed: empty Result (raw=\"  \")"},
  };
  for (const auto& c : cases) {
    auto inv = std::make_shared<apis::ScriptedInvoker>();
    inv->On("EstimateToken", c.submit);
    if (c.poll) inv->On("GetDatasetJob", *c.poll);
    auto in = Objects();
    auto out = NewService(inv)->EstimateAndPollTokens(Ctx::Background(), &in);
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(out.error().Text(), c.want) << c.name;
    inv->Verify();
  }
}

// The cancel happens inside the submit, which still answers with a valid job id, so the call gets
// past the submit and meets the cancelled context in its first wait.
TEST(EstimateTokens, ACancelDuringTheFirstWaitEndsAtOnceWithoutPolling) {
  auto inv = std::make_shared<apis::ScriptedInvoker>();
  auto [ctx, cancel] = Ctx::Background().WithCancel();
  inv->OnCall("EstimateToken", [cancel = cancel](const Ctx&, const json&) -> Result<json> {
    cancel();
    return json{{"Result", {{"Id", "job-1"}}}};
  });
  auto in = Objects();
  in.PollIntervalMs = 3'600'000;  // an hour: only the cancel can end the wait
  auto out = NewService(inv)->EstimateAndPollTokens(ctx, &in);
  ASSERT_FALSE(out);
  EXPECT_TRUE(IsError(out.error(), ErrCanceled())) << out.error().Text();
  // No poll was made, which also shows that the wait comes before the first poll and not after it.
  EXPECT_TRUE(inv->CallsTo("GetDatasetJob").empty());
  inv->Verify();
}

}  // namespace
}  // namespace zarn::dataset
