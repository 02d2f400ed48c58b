// A new fine-tuning job as the user describes it, and the platform's
// creation request built from it. The build checks the description and has
// no side effects, so a preview shows exactly what would be sent.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/core/error.h"
#include "base/core/json_library.h"
#include "internal/apis/train/train.h"

namespace zarn::train {

struct CreateFinetuneJobInput {
  std::string Name;
  std::string Model;         // foundation model name
  std::string ModelVersion;  // its version
  std::string ModelId;       // a custom model instead of a foundation model
  std::string Dataset;       // "obx://bucket/path" or a dataset id "ds-..."
  std::string DatasetVersion;
  std::string ValidationDataset;  // same forms as Dataset
  std::string ValidationDatasetVersion;
  int64_t ValidationPercentage = 0;  // 0 or less: unset
  std::string Type;                  // command name of the customization type
  std::string Description;
  int64_t Epochs = 0;  // 0 or less: unset
  std::string LR;      // as typed
  int64_t LoraRank = 0;
  std::string Beta;  // as typed
  // Local training files; the upload replaces them by the bucket and keys
  // below before any request is built.
  std::vector<std::string> TrainFiles;
  std::string TrainOBXBucket;
  std::vector<std::string> TrainOBXPaths;
  std::vector<std::string> ValidationFiles;  // local paths, sent as they are
  std::map<std::string, std::string> Hyperparameters;
  double MaxInvalidRecordsRatio = 0;
  int64_t MaxInvalidRecordsNumber = 0;
  std::optional<int64_t> ShuffleRandomSeed;
  int64_t SaveModelLimit = 0;
  bool EnableTrajectory = false;
  std::map<std::string, nlohmann::json> Pipeline;  // custom RL pipeline; empty: none
};

struct CreateFinetuneJobOutput {
  std::string Id;  // the new job's id
};

// The creation request, or a validation error (exit code 2) naming the
// first thing wrong with the input.
Result<apis::train::CreateModelCustomizationJobRequest> BuildCreateRequest(const CreateFinetuneJobInput& input);

}  // namespace zarn::train
