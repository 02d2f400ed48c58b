// Uploading one local file as a multipart upload whose parts go up in
// parallel; with a checkpoint, a later call with the same input sends only
// the parts still missing, into the same upload.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "obx/multipart.h"
#include "obx/task_group.h"

namespace zarn::obx {

class ClientV2;

struct UploadFileInput {
  CreateMultipartUploadV2Input Create;
  std::string FilePath;
  int64_t PartSize = 0;  // 0: 20 MiB
  int64_t TaskNum = 0;   // clamped to 1..1000
  bool EnableCheckpoint = false;
  std::string CheckpointFile;  // a folder or a file; the resolved path after the call
  int64_t TrafficLimit = 0;
  std::shared_ptr<obx::DataTransferListener> DataTransferListener;
  std::shared_ptr<obx::UploadEventListener> UploadEventListener;
  std::shared_ptr<obx::RateLimiter> RateLimiter;
  std::shared_ptr<obx::CancelHook> CancelHook;
  std::string Callback;
  std::string CallbackVar;
  GenericInput Generic;  // of the parts, the completion and the abort
};

struct UploadFileOutput {
  RequestInfo Info;
  std::string Bucket;
  std::string Key;
  std::string ETag;
  std::string Location;
  std::string VersionID;
  uint64_t HashCrc64ecma = 0;
  std::string CallbackResult;
  std::string UploadID;
  std::string SSECAlgorithm;
  std::string SSECKeyMD5;
  std::string EncodingType;
};

// Validation writes the values it settled on (part size, task number,
// checkpoint path) back into `input`.
Result<UploadFileOutput> UploadFile(ClientV2& c, const Ctx& ctx, UploadFileInput& input);

// The CRC-64 of the whole from the CRC-64 of each part in order.
uint64_t CombineCrcInParts(const std::vector<UploadPartInfo>& parts);


}  // namespace zarn::obx
