/*
 * Estimates how many tokens a training set holds by submitting a platform job and polling it to
 * its end, and works out the name of the upload bucket without any call. An estimate runs in a
 * fixed order: check the input, submit, poll by job id, then decode the counts, which arrive as
 * JSON text inside the finished job. The service keeps nothing but its shared invoker between
 * calls. A job that fails or is still running when polling stops is a normal answer with its
 * status, so callers must read Status before trusting the counts.
 */
#include "internal/service/dataset/dataset.h"

#include <map>

#include "base/core/json_library.h"
#include "base/core/strings.h"
#include "base/digest/digest.h"
#include "base/gofmt/gofmt.h"
#include "base/jsonx/json.h"
#include "base/reflect/record_codec.h"
#include "internal/apis/call.h"
#include "internal/apis/dataset/dataset.h"
#include "internal/core/config.h"

namespace zarn::dataset {

ZARN_RECORD_CODEC(EstimateAndPollTokensOutput);
ZARN_RECORD_CODEC(ResolveUploadBucketOutput);

namespace {

namespace wire = apis::dataset;

// With both defaults a job gets 60 waits of 2000 ms, about two minutes plus the time of the calls.
constexpr int kDefaultIntervalMs = 2000;
constexpr int kDefaultAttempts = 60;
// Equals the 20 bytes kept from a long project name plus 8 hex digits of its digest;
// ResolveUploadBucket relies on that sum.
constexpr size_t kMaxProjectBytes = 28;

struct TokenizationResult {
  int64_t Tokens = 0;
  int64_t Lines = 0;
};
ZARN_RECORD(TokenizationResult, ZARN_FIELD(Tokens, "Tokens"), ZARN_FIELD(Lines, "Lines"));
ZARN_RECORD_CODEC(TokenizationResult);

// The layout the platform reads raw training data in, by fine-tuning type.
std::string SchemaTypeForFinetune(const std::string& type) {
  static const std::map<std::string, std::string> kSchemas = {
      {"FinetuneSft", "PromptResponse"}, {"FinetuneLoRA", "PromptResponse"}, {"DPO", "TextDPO"},
      {"DPOLoRA", "TextDPO"},            {"GRPO", "TextRL"},                 {"GRPOLoRA", "TextRL"},
      {"PPO", "TextRL"},                 {"Pretrain", "Text"},
  };
  // No type gives no layout, while a type missing from the table gets PromptResponse.
  if (type.empty()) return "";
  auto it = kSchemas.find(type);
  return it == kSchemas.end() ? "PromptResponse" : it->second;
}

// For example, My_Proj.v1 becomes my-proj-v1.
std::string SanitizeProjectName(std::string_view project) {
  std::string s = LowerASCII(project);
  for (char& c : s) {
    if (c == '.' || c == '_') c = '-';
  }
  return s;
}

Result<TokenizationResult> ParseTokenizationResult(const std::string& raw) {
  // A blank text gets its own short error here instead of a less helpful parser message.
  if (IsBlank(raw)) return Fail("empty Result");
  auto j = jsonx::Parse(raw);
  if (!j) return Fail(j.error());
  TokenizationResult out;
  if (auto ok = reflect::FromJSON(*j, out); !ok) return Fail(ok.error());
  return out;
}

class ServiceImpl final : public Service {
 public:
  explicit ServiceImpl(std::shared_ptr<apis::RawInvoker> invoker) : invoker_(std::move(invoker)) {}

  Result<EstimateAndPollTokensOutput> EstimateAndPollTokens(const Ctx& ctx,
                                                            const EstimateAndPollTokensInput* in) override {
    if (in == nullptr) return Fail("input required");
    if (IsBlank(in->ModelName)) return Fail("ModelName required (server-side tokenizer selection)");
    const bool has_dataset = !in->DatasetId.empty();
    // A bucket without prefixes does not count as a source. Comparing the two flags then refuses
    // both neither and both: a dataset id with a bucket but no prefixes passes, as a dataset.
    const bool has_objects = !in->ObxBucket.empty() && !in->ObxPrefixes.empty();
    if (has_dataset == has_objects) {
      return Fail("EstimateAndPollTokensInput: exactly one of (DatasetId, ObxBucket+ObxPrefixes) must be set");
    }
    wire::EstimateTokenRequest req;
    req.Scene = "FineTune";
    req.FinetuneType = in->FinetuneType;
    req.FoundationModelReference = wire::FoundationModelReference{in->ModelName, in->ModelVersion, ""};
    if (has_dataset) {
      req.StorageMeta = wire::StorageMeta{in->DatasetId, in->DatasetVersionId};
    } else {
      // Only raw objects need a layout, derived from the fine-tuning type; a dataset is sent by
      // its ids alone.
      req.StorageRawLocation =
          wire::StorageRawLocation{SchemaTypeForFinetune(in->FinetuneType), wire::RawLocationOBX{in->ObxBucket, in->ObxPrefixes}};
    }
    auto submitted = apis::Call(ctx, *invoker_, wire::EstimateToken(), req);
    if (!submitted) return Fail(Wrap("EstimateToken submit", submitted.error()));
    if (!submitted->Result || submitted->Result->Id.empty()) return Fail("EstimateToken: empty job id in response");
    const std::string job_id = submitted->Result->Id;

    auto job = PollDatasetJob(ctx, job_id, in->PollIntervalMs, in->MaxAttempts);
    if (!job) return Fail(job.error());
    if (job->Status == "Succeed") {
      auto counts = ParseTokenizationResult(job->Result);
      if (!counts) {
        // The raw text is quoted into the message, since a job that succeeded with unreadable
        // counts can't be diagnosed without it.
        return Fail(Error::WithCause("parse Result on Succeed: " + counts.error().Text() +
                                         " (raw=" + gofmt::Quote(job->Result) + ")",
                                     counts.error()));
      }
      return EstimateAndPollTokensOutput{job_id, job->Status, counts->Tokens, counts->Lines, ""};
    }
    // Reached for Failed and for a polling timeout alike. The zeros mean that no counts exist, not
    // that the data is empty; the job's message tells why.
    return EstimateAndPollTokensOutput{job_id, job->Status, 0, 0, job->Message};
  }

  Result<ResolveUploadBucketOutput> ResolveUploadBucket(const Ctx&, const ResolveUploadBucketInput* in) override {
    if (in == nullptr) return Fail("input required");
    if (IsBlank(in->AccountId)) return Fail("AccountId required");
    if (IsBlank(in->Region)) return Fail("Region required");
    std::string project = in->ProjectName;
    if (IsBlank(project) || core::IsAccountWideProject(project)) project = "default";
    std::string part = SanitizeProjectName(project);
    // Both parts are computed from the full name before the assignment, so a 40-byte name becomes
    // its first 20 bytes plus 8 digest digits, 28 in all. The digest keeps long names with the
    // same beginning apart, and the same project always yields the same bucket.
    if (part.size() > kMaxProjectBytes) part = part.substr(0, 20) + HexEncode(digest::Md5(part)).substr(0, 8);
    return ResolveUploadBucketOutput{"zarn-auto-" + in->AccountId + "-" + in->Region + "-" + part, "client_derived"};
  }

 private:
  Result<wire::DatasetJob> PollDatasetJob(const Ctx& ctx, const std::string& id, int interval_ms, int attempts) {
    if (interval_ms <= 0) interval_ms = kDefaultIntervalMs;
    if (attempts <= 0) attempts = kDefaultAttempts;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
      // The wait comes before each query, the first included, so even a job that is done at once
      // costs one interval. A wait that is cut short ends polling with the context's error.
      if (!ctx.SleepFor(std::chrono::milliseconds(interval_ms))) return Fail(ctx.Err());
      auto got = apis::Call(ctx, *invoker_, wire::GetDatasetJob(), wire::GetDatasetJobRequest{id});
      // A failed query ends the polling; it is not retried on the next attempt.
      if (!got) return Fail(Wrap("GetDatasetJob poll attempt " + std::to_string(attempt), got.error()));
      if (!got->Result) return Fail("GetDatasetJob: empty result on attempt " + std::to_string(attempt));
      // Any other status, known or not, means keep waiting.
      if (got->Result->Status == "Succeed" || got->Result->Status == "Failed") return *got->Result;
    }
    // Running out of attempts is not an error: the job may still finish, so a stand-alone Running
    // record with its id is returned for the caller to look up later.
    wire::DatasetJob running;
    running.Id = id;
    running.Status = "Running";
    running.Message = "polling timed out after " + std::to_string(attempts) + " attempts at " +
                      std::to_string(interval_ms) + "ms each";
    return running;
  }

  std::shared_ptr<apis::RawInvoker> invoker_;
};

}  // namespace

std::shared_ptr<Service> NewService(std::shared_ptr<apis::RawInvoker> invoker) {
  return std::make_shared<ServiceImpl>(std::move(invoker));
}

}  // namespace zarn::dataset
