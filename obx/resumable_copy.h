// Copying one object to another bucket and key on the service's side as a
// multipart upload whose parts are copied in parallel; with a checkpoint, a
// later call resumes the same upload. A symbolic link is copied with one
// plain copy.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "obx/copy.h"
#include "obx/multipart.h"
#include "obx/task_group.h"

namespace zarn::obx {

class ClientV2;

struct ResumableCopyObjectInput {
  CreateMultipartUploadV2Input Create;  // the destination
  std::string SrcBucket;
  std::string SrcKey;
  std::string SrcVersionID;
  std::string CopySourceIfMatch;
  Time CopySourceIfModifiedSince;
  std::string CopySourceIfNoneMatch;
  Time CopySourceIfUnmodifiedSince;
  std::string CopySourceSSECAlgorithm;
  std::string CopySourceSSECKey;
  std::string CopySourceSSECKeyMD5;
  int64_t PartSize = 0;  // 0: 20 MiB
  int64_t TaskNum = 0;   // clamped to 1..1000
  bool EnableCheckpoint = false;
  std::string CheckpointFile;
  int64_t TrafficLimit = 0;
  std::shared_ptr<obx::CopyEventListener> CopyEventListener;
  std::shared_ptr<obx::CancelHook> CancelHook;
};

struct ResumableCopyObjectOutput {
  RequestInfo Info;
  std::string Bucket;
  std::string Key;
  std::string UploadID;
  std::string Etag;
  std::string Location;
  std::string VersionID;
  uint64_t HashCrc64ecma = 0;
  std::string SSECAlgorithm;
  std::string SSECKeyMD5;
  std::string EncodingType;
};

// Works on its own copy of `input`.
Result<ResumableCopyObjectOutput> ResumableCopyObject(ClientV2& c, const Ctx& ctx,
                                                      const ResumableCopyObjectInput& input);

}  // namespace zarn::obx
