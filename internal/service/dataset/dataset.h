// The dataset service: the name of the bucket that local training files are
// uploaded to, derived from the account, the region and the project alone,
// and the platform's count of tokens and lines in training data (an
// asynchronous dataset job that is submitted and then polled).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "base/reflect/record.h"
#include "internal/apis/registry.h"

namespace zarn::cmdutil {
class Factory;
}  // namespace zarn::cmdutil

namespace zarn::dataset {

struct EstimateAndPollTokensInput {
  // Either a dataset of the platform ...
  std::string DatasetId;
  std::string DatasetVersionId;
  // ... or objects in storage: a bucket and keys or key prefixes.
  std::string ObxBucket;
  std::vector<std::string> ObxPrefixes;
  std::string ModelName;  // the foundation model, whose tokenizer counts
  std::string ModelVersion;
  std::string FinetuneType;  // the fine-tuning type's wire value
  int PollIntervalMs = 0;    // 0 or less: 2000
  int MaxAttempts = 0;       // 0 or less: 60
};

struct EstimateAndPollTokensOutput {
  std::string JobId;
  std::string Status;
  int64_t Tokens = 0;
  int64_t Lines = 0;
  std::string Message;
};
ZARN_RECORD(EstimateAndPollTokensOutput, ZARN_FIELD(JobId, "job_id"), ZARN_FIELD(Status, "status"),
            ZARN_FIELD(Tokens, "tokens", kOmitEmpty), ZARN_FIELD(Lines, "lines", kOmitEmpty),
            ZARN_FIELD(Message, "message", kOmitEmpty));

struct ResolveUploadBucketInput {
  std::string AccountId;
  std::string Region;
  std::string ProjectName;
};

struct ResolveUploadBucketOutput {
  std::string BucketName;
  std::string Source;
};
ZARN_RECORD(ResolveUploadBucketOutput, ZARN_FIELD(BucketName, "bucket_name"), ZARN_FIELD(Source, "source"));

class Service {
 public:
  virtual ~Service() = default;
  // Submits the count and polls its job, waiting one interval before each
  // poll (on the context). A job that failed, or still runs when the polls
  // are spent ("Running"), is reported by Status and Message, not as an
  // error.
  virtual Result<EstimateAndPollTokensOutput> EstimateAndPollTokens(const Ctx& ctx,
                                                                    const EstimateAndPollTokensInput* in) = 0;
  // Sends nothing.
  virtual Result<ResolveUploadBucketOutput> ResolveUploadBucket(const Ctx& ctx,
                                                                const ResolveUploadBucketInput* in) = 0;
};

std::shared_ptr<Service> NewService(std::shared_ptr<apis::RawInvoker> invoker);

// How a factory builds this service (found by the type; see
// cmdutil::Factory::Service).
Result<std::shared_ptr<Service>> MakeService(std::type_identity<Service>, const cmdutil::Factory& f);

}  // namespace zarn::dataset
