// The worker pool of the resumable transfers: a scheduler hands the pending
// parts to a fixed number of workers, and the caller's thread takes their
// outcomes, records them and tells the listeners. The group stops early when
// a part meets a status no retry can mend, or when the caller cancels; it
// never returns while one of its threads still runs. Also here: the cancel
// handle a caller gives a transfer, and the events the transfers post.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "obx/checkpoint.h"

namespace zarn::obx {

// A caller's handle on a running transfer. Cancel(false) stops it and keeps
// its checkpoint for a later call; Cancel(true) also gives it up: the
// transfer then aborts its multipart upload (upload, copy) and removes its
// checkpoint and temporary file. Only the first call counts.
class CancelHook {
 public:
  CancelHook();
  void Cancel(bool give_up);
  bool Cancelled() const;
  bool GivenUp() const;
  // Runs `fn` when the hook is cancelled (at once when it has been).
  void OnCancel(std::function<void()> fn);

 private:
  struct State;
  std::shared_ptr<State> state_;
};
std::shared_ptr<CancelHook> NewCancelHook();

enum class UploadEventType {
  kCreateMultipartUploadSucceed = 1,
  kCreateMultipartUploadFailed = 2,
  kUploadPartSucceed = 3,
  kUploadPartFailed = 4,
  kUploadPartAborted = 5,
  kCompleteMultipartUploadSucceed = 6,
  kCompleteMultipartUploadFailed = 7,
};

struct UploadPartEventInfo {
  int64_t PartNumber = 0;
  int64_t PartSize = 0;
  uint64_t Offset = 0;
  std::string ETag;
  uint64_t HashCrc64ecma = 0;
};

struct UploadEvent {
  UploadEventType Type = UploadEventType::kCreateMultipartUploadSucceed;
  Error Err;
  std::string Bucket;
  std::string Key;
  std::optional<std::string> UploadID;
  std::optional<std::string> CheckpointFile;
  std::optional<UploadPartEventInfo> UploadPartInfo;
};

class UploadEventListener {
 public:
  virtual ~UploadEventListener() = default;
  virtual void EventChange(const UploadEvent& event) = 0;
};

enum class DownloadEventType {
  kCreateTempFileSucceed = 1,
  kCreateTempFileFailed = 2,
  kDownloadPartSucceed = 3,
  kDownloadPartFailed = 4,
  kDownloadPartAborted = 5,
  kRenameTempFileSucceed = 6,
  kRenameTempFileFailed = 7,
};

struct DownloadPartEventInfo {
  int64_t PartNumber = 0;
  int64_t RangeStart = 0;
  int64_t RangeEnd = 0;
};

struct DownloadEvent {
  DownloadEventType Type = DownloadEventType::kCreateTempFileSucceed;
  Error Err;
  std::string Bucket;
  std::string Key;
  std::string VersionID;
  std::string FilePath;
  std::optional<std::string> CheckpointFile;
  std::optional<std::string> TempFilePath;
  std::optional<DownloadPartEventInfo> DowloadPartInfo;
};

class DownloadEventListener {
 public:
  virtual ~DownloadEventListener() = default;
  virtual void EventChange(const DownloadEvent& event) = 0;
};

enum class CopyEventType {
  kCreateMultipartUploadSucceed = 1,
  kCreateMultipartUploadFailed = 2,
  kUploadPartCopySucceed = 3,
  kUploadPartCopyFailed = 4,
  kUploadPartCopyAborted = 5,
  kCompleteMultipartUploadSucceed = 6,
  kCompleteMultipartUploadFailed = 7,
};

struct CopyEvent {
  CopyEventType Type = CopyEventType::kCreateMultipartUploadSucceed;
  Error Err;
  std::string Bucket;
  std::string Key;
  std::optional<std::string> UploadID;
  std::string SrcBucket;
  std::string SrcKey;
  std::string SrcVersionID;
  std::optional<std::string> CheckpointFile;
  std::optional<obx::CopyPartInfo> CopyPartInfo;
};

class CopyEventListener {
 public:
  virtual ~CopyEventListener() = default;
  virtual void EventChange(const CopyEvent& event) = 0;
};

// What a group runs and how its outcomes are taken. `run` executes on a
// worker thread and writes only the slot of its own part; the other actions
// run on the caller's thread, one at a time.
//
// Recorded parts reach the checkpoint in batches: a write covers every part
// recorded since the one before, and comes no sooner than `write_spacing`
// after it (the first at once). A part finished meanwhile waits at most that
// long to be written, and the group writes what is still unwritten when it
// ends, unless it aborted. So a transfer of many small parts costs a bounded
// number of writes a second, and a killed transfer redoes at most the parts
// of the last spacing. The outcomes reach the caller's thread in the same
// rhythm: a success that comes while a write is due is recorded (and its
// event posted) with that write, while a failure, the last outcome, and the
// first success after a write are taken at once.
//
// With `last_write_to_caller`, a group whose every task succeeded leaves
// that last write to the caller (TaskGroupEnd::unwritten): a transfer about
// to finish removes its checkpoint anyway, so it writes the record only when
// the step after the parts fails, and spares its success path a synchronous
// write and fsync that nothing would read.
struct TaskGroupPlan {
  size_t tasks = 0;
  int64_t workers = 1;
  std::function<Error(const Ctx&, size_t index)> run;
  std::function<void(size_t index)> succeeded;           // record the part, post its event
  std::function<void(const Error&)> failed;               // post the failure
  std::function<void(const Error&)> aborted;              // post the abort
  std::function<void()> write_checkpoint;                  // after a batch of recorded parts
  std::function<void()> remove_checkpoint;                 // on abort
  std::function<void()> started;                           // once the workers run, before any task
  std::chrono::milliseconds write_spacing{100};
  bool last_write_to_caller = false;
};

struct TaskGroupEnd {
  int64_t succeeded = 0;
  Error fatal;  // "status code not service error, err:<text>. " after 403, 404 or 405
  // Parts recorded since the last write, left to the caller to write (only
  // with `last_write_to_caller`, when every task succeeded).
  bool unwritten = false;
};

// The status of a part's failure as the group judges it: the request status
// of a server error or of an unexpected status, else 0.
int PartErrorStatus(const Error& err);

// Runs the group to its end on the caller's thread. The workers get a
// context of their own, ended (so that requests in flight stop) when the
// group aborts, when `hook` is cancelled or when `ctx` ends.
TaskGroupEnd RunTaskGroup(const Ctx& ctx, CancelHook* hook, const TaskGroupPlan& plan);

// Writes the parts a group left unwritten to its caller, once: for a
// transfer that stops short of its end with its record kept.
void WriteLeftRecord(TaskGroupEnd& end, const TaskGroupPlan& plan);

}  // namespace zarn::obx
