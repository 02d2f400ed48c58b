// One resumable transfer's life between calls, shared by the upload, the
// copy and the download: its checkpoint file (read, replaced, written only
// after the bytes of the parts it marks done are durable, removed), the
// multipart upload it carries (created and recorded at once, resumed,
// completed or aborted), its events, and the run of its parts on the task
// group. Each transfer keeps its own record and its own part work.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "obx/multipart.h"
#include "obx/readers.h"
#include "obx/task_group.h"

namespace zarn::obx {

class ClientV2;

// The event kinds the three transfers number alike: the start (a multipart
// upload, a temporary file), one part, and the end (a completion, a rename).
enum class SessionEvent {
  kStartSucceed = 1,
  kStartFailed = 2,
  kPartSucceed = 3,
  kPartFailed = 4,
  kPartAborted = 5,
  kEndSucceed = 6,
  kEndFailed = 7,
};

// What a transfer gives its session: its record and its part work.
class SessionWork {
 public:
  virtual ~SessionWork() = default;
  // The record as the checkpoint file holds it.
  virtual std::string EncodeRecord() const = 0;
  // Makes the bytes of every part recorded so far durable; runs before a
  // checkpoint write marks them done.
  virtual Error MakeDurable() { return {}; }
  // The parts this call runs; `RunPart` and `RecordPart` take their index.
  virtual size_t PendingParts() const = 0;
  // Runs one part on a worker thread, keeping its result in a slot of its own.
  virtual Error RunPart(const Ctx& ctx, size_t i) = 0;
  // Takes a part's result into the record and posts its event (caller's thread).
  virtual void RecordPart(size_t i) = 0;
  // The bytes of the whole transfer, for the started status.
  virtual int64_t TotalBytes() const = 0;
};

struct SessionSetup {
  bool checkpoint = false;
  std::string checkpoint_path;
  int64_t workers = 1;
  CancelHook* hook = nullptr;
  std::shared_ptr<DataTransferListener> listener;
  // Posts an event of the transfer's own kind; unset posts nothing.
  std::function<void(SessionEvent, const Error&)> post;
};

class ResumableSession {
 public:
  ResumableSession(ClientV2& c, const Ctx& ctx, SessionSetup setup, SessionWork& work);

  ClientV2& client() const { return c_; }
  const Ctx& ctx() const { return ctx_; }
  bool checkpoint() const { return setup_.checkpoint; }
  const std::string& checkpoint_path() const { return setup_.checkpoint_path; }
  void Post(SessionEvent kind, const Error& err = {}) const;

  // The stored record's text; nothing with checkpoints off or when there is
  // nothing to read.
  std::optional<std::string> ReadRecord() const;
  // Writes the record now, its parts' bytes made durable first.
  Error WriteRecord();
  // Removes the checkpoint file (checkpoints on).
  void RemoveRecord() const;

  // Runs the pending parts to the group's end. With checkpoints on, every
  // batch of recorded parts is written, durable first.
  TaskGroupEnd RunParts();
  // Writes what the group left to the caller, for a call that ends short.
  void WriteLeft(TaskGroupEnd& end);
  size_t PendingParts() const;
  // The caller gave the transfer up through its cancel hook.
  bool GivenUp() const;

 private:
  ClientV2& c_;
  const Ctx& ctx_;
  SessionSetup setup_;
  SessionWork& work_;
  TaskGroupPlan plan_;
};

// A multipart transfer (the upload, the copy) on top of a session.
struct MultipartSteps {
  CreateMultipartUploadV2Input* create = nullptr;
  // The settings of the parts, the completion and the abort.
  const GenericInput* generic = nullptr;
  std::string callback;
  std::string callback_var;
  // The record's upload id; empty until the upload is created.
  std::string* upload_id = nullptr;
  // The completion's part list, from the record.
  std::function<std::vector<UploadedPartV2>()> parts;
  // The text of a call whose parts did not all succeed.
  std::string some_failed;
};

// The upload a stored record names, for its abort when the record is
// replaced.
struct LeftUpload {
  std::string bucket;
  std::string key;
  std::string upload_id;
};

// Brings a multipart transfer's record in: the stored one when `adopt`
// (which decodes the text into the transfer's record and judges it) takes
// it; otherwise a fresh one from `fresh`, written at once, after the stored
// record's upload of this same object is aborted. With checkpoints off, the
// fresh record only.
Error LoadMultipartRecord(ResumableSession& s, const std::string& bucket, const std::string& key,
                          const GenericInput& generic, const std::function<bool(std::string_view, LeftUpload&)>& adopt,
                          const std::function<Error()>& fresh);

// How a multipart transfer ended.
struct MultipartEnd {
  Result<CompleteMultipartUploadV2Output> done;
  // The recorded upload was gone at completion (a call killed after its
  // completion and before removing its checkpoint): the record is removed,
  // and a fresh call starts over.
  bool stale = false;
};

// Creates the upload when the record has none (posting the start events)
// and records its id at once, so that a call killed before any part ends
// still leaves the upload where the next call finds and aborts or resumes
// it; runs the parts; completes the upload, or aborts it where the parts
// cannot go on.
MultipartEnd RunMultipart(ResumableSession& s, MultipartSteps& steps, TaskGroupEnd* end_out = nullptr);

Error AbortUpload(ClientV2& c, const Ctx& ctx, const std::string& bucket, const std::string& key,
                  const std::string& upload_id, const GenericInput& generic);
// Aborts the upload of a record that no longer holds, logging a failure on
// the client's logger instead of returning it.
void AbortLeftUpload(ClientV2& c, const Ctx& ctx, const std::string& bucket, const std::string& key,
                     const std::string& upload_id, const GenericInput& generic);
// A completion failure after which the checkpoint is useless (404, 203).
bool CompletionGone(const Error& err);

// The parts' CRC-64 values folded into the CRC-64 of the whole, each with
// the length of its part.
uint64_t CombineCrc(const std::vector<std::pair<uint64_t, uint64_t>>& crc_and_length);
// The CRC-64 of `length` bytes of the open file `fd` from `offset`;
// nothing when the file holds fewer.
std::optional<uint64_t> FileRangeCrc(int fd, int64_t offset, int64_t length);

}  // namespace zarn::obx
