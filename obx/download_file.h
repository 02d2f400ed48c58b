// Downloading one object into a local file: its byte ranges are read in
// parallel into a temporary file beside the target, the whole is checked
// against the object's CRC-64 and the temporary file renamed onto the
// target. With a checkpoint, a later call keeps the temporary file and reads
// only the ranges still missing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "obx/object.h"
#include "obx/task_group.h"

namespace zarn::obx {

class ClientV2;

struct DownloadFileInput {
  HeadObjectV2Input Head;  // the object, its conditions and customer key
  std::string FilePath;    // a file, or a folder that receives the object under its key
  int64_t PartSize = 0;    // 0: 20 MiB
  int64_t TaskNum = 0;     // clamped to 1..1000
  bool EnableCheckpoint = false;
  std::string CheckpointFile;
  int64_t TrafficLimit = 0;
  std::shared_ptr<obx::DownloadEventListener> DownloadEventListener;
  std::shared_ptr<obx::DataTransferListener> DataTransferListener;
  std::shared_ptr<obx::RateLimiter> RateLimiter;
  std::shared_ptr<obx::CancelHook> CancelHook;
  // Set by the call: the resolved target and the temporary file.
  std::string TargetPath;
  std::string TempFile;
};

using DownloadFileOutput = HeadObjectV2Output;

Result<DownloadFileOutput> DownloadFile(ClientV2& c, const Ctx& ctx, DownloadFileInput& input);

// Whether `temp` is a temporary file name of `target`: the target followed
// by ".temp", or by ".temp." and digits.
bool IsTempFileOf(const std::string& target, const std::string& temp);

}  // namespace zarn::obx
