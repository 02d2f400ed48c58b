// One resumable transfer's life between calls, shared by the upload, the
// copy and the download: its checkpoint file (read, replaced, written only
// after the bytes of the parts it marks done are durable, removed), the
// multipart upload it carries (its creation on record before it is asked
// for, its id recorded at once, resumed, completed or aborted), its events,
// and the run of its parts on the task group. Each transfer keeps its own
// record and its own part work.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "obx/checkpoint.h"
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
  // Settles the parts this call runs, after the record is in.
  virtual void Plan() = 0;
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

// The upload a stored record names, for its abort when the record is
// replaced: its id, or, when the id was never recorded, the time its
// creation was asked for (Unix nanoseconds, 0 for none).
struct LeftUpload {
  std::string bucket;
  std::string key;
  std::string upload_id;
  int64_t create_sent_at = 0;
};

// What a multipart transfer (the upload, the copy) gives its session beyond
// its part work: its record's upload fields, how a stored record is judged,
// a fresh record, and the completion's part list.
class MultipartWork : public SessionWork {
 public:
  // The record's upload id, empty until the upload is created.
  virtual std::string& UploadId() = 0;
  // The record's time of the creation asked for (see LeftUpload).
  virtual int64_t& CreateSentAt() = 0;
  // Takes the stored record's text when it still holds for this call;
  // `left` names the stored record's upload either way.
  virtual bool Adopt(std::string_view text, LeftUpload& left) = 0;
  virtual Error Fresh() = 0;
  virtual std::vector<UploadedPartV2> CompletedParts() const = 0;
  // Checks the completed object; an error keeps the record for the next call.
  virtual Error CheckDone(const CompleteMultipartUploadV2Output&) { return {}; }
};

// The record and part bookkeeping every transfer shares: `Record` holds
// PartsInfo, a list of `Part`, each with PartNumber (its place in the list,
// from 1) and IsCompleted. `Base` is the work the transfer gives its session.
template <typename Record, typename Part, typename Base = SessionWork>
class PartsRecordWork : public Base {
 public:
  Record cp;

  std::string EncodeRecord() const override { return EncodeCheckpoint(cp); }
  size_t PendingParts() const override { return pending_.size(); }
  void Plan() override {
    pending_.clear();
    for (const auto& p : cp.PartsInfo) {
      if (!p.IsCompleted) pending_.push_back(p);
    }
    results_.assign(pending_.size(), {});
  }
  void RecordPart(size_t i) override {
    const Part& r = results_[i];
    // A part number that names no place in the record is never written.
    if (r.PartNumber >= 1 && static_cast<size_t>(r.PartNumber) <= cp.PartsInfo.size()) {
      cp.PartsInfo[static_cast<size_t>(r.PartNumber - 1)] = r;
    }
    PartRecorded(r);
  }

 protected:
  // Posts a recorded part's event.
  virtual void PartRecorded(const Part& r) = 0;

  std::vector<Part> pending_;
  std::vector<Part> results_;
};

// What the multipart transfers share beyond that: `Record` also holds
// Bucket, Key, UploadID and CreateSentAt, and each `Part` an ETag.
template <typename Record, typename Part>
class MultipartRecordWork : public PartsRecordWork<Record, Part, MultipartWork> {
 public:
  using PartsRecordWork<Record, Part, MultipartWork>::cp;

  std::string& UploadId() override { return cp.UploadID; }
  int64_t& CreateSentAt() override { return cp.CreateSentAt; }
  std::vector<UploadedPartV2> CompletedParts() const override {
    std::vector<UploadedPartV2> parts;
    for (const auto& p : cp.PartsInfo) parts.push_back({p.PartNumber, p.ETag, {}, 0});
    return parts;
  }
  bool Adopt(std::string_view text, LeftUpload& left) override {
    Record loaded;
    const bool decoded = DecodeCheckpoint(text, loaded);
    left = {loaded.Bucket, loaded.Key, loaded.UploadID, loaded.CreateSentAt};
    if (!decoded || !Holds(loaded)) return false;
    cp = std::move(loaded);
    Adopted();
    return true;
  }

 protected:
  // Whether a decoded stored record still holds for this call.
  virtual bool Holds(const Record& loaded) const = 0;
  // Settles what the stored record does not keep, once it is taken.
  virtual void Adopted() {}
};

// The settings of a multipart transfer's create, parts, completion and
// abort.
struct MultipartSteps {
  CreateMultipartUploadV2Input* create = nullptr;
  const GenericInput* generic = nullptr;
  std::string callback;
  std::string callback_var;
  // The text of a call whose parts did not all succeed.
  std::string some_failed;
};

// One call of a multipart transfer: brings its record in (the stored one
// when the work adopts it; otherwise a fresh one, after the stored record's
// upload of this same object is aborted), creates the upload when the
// record has none (the record written with the time of asking before the
// ask), runs the parts, completes the upload or aborts it where the parts
// cannot go on, and removes the record.
// `new_work` gives a fresh work for each round: a second round runs only
// when the recorded upload turned out to be finished already by a call that
// was killed before it removed its record.
Result<CompleteMultipartUploadV2Output> RunMultipartCall(ClientV2& c, const Ctx& ctx, const SessionSetup& setup,
                                                         const MultipartSteps& steps,
                                                         const std::function<MultipartWork&()>& new_work);

// Fills what the outputs of the upload and the copy share from the
// completion and the transfer's record.
template <typename Output, typename Record>
void FillMultipartOutput(Output& out, const CompleteMultipartUploadV2Output& done, const Record& cp) {
  out.Info = done.Info;
  out.Bucket = done.Bucket;
  out.Key = done.Key;
  out.Location = done.Location;
  out.VersionID = done.VersionID;
  out.HashCrc64ecma = done.HashCrc64ecma;
  out.UploadID = cp.UploadID;
  out.SSECAlgorithm = cp.SSECAlgorithm;
  out.SSECKeyMD5 = cp.SSECKeyMD5;
  out.EncodingType = cp.EncodingType;
}

// The time a multipart transfer gives the creation of its upload, retries
// included. It bounds what a call killed between asking for an upload and
// recording its id may have left: an upload the server began no later than
// this after the ask.
inline constexpr std::chrono::seconds kCreateDeadline{120};

// How far the server's clock, as its Date answers, may be from this
// machine's for it to date such an upload. A Date further off is more
// likely wrong than the clock, and a window moved by it would take other
// clients' uploads: the abort is left out instead.
inline constexpr std::chrono::minutes kMaxClockSkew{15};

// Aborts the uploads of `key` the server began within kCreateDeadline of
// `create_sent_at` (Unix nanoseconds on this machine's clock, moved to the
// server's clock as its Date answers): those a call killed between asking
// for an upload and recording its id may have left. With a Date more than
// kMaxClockSkew off nothing is aborted. Failures and the skipped abort are
// logged on the client's logger.
void AbortUploadsBegunSince(ClientV2& c, const Ctx& ctx, const std::string& bucket, const std::string& key,
                            int64_t create_sent_at, const GenericInput& generic);

Error AbortUpload(ClientV2& c, const Ctx& ctx, const std::string& bucket, const std::string& key,
                  const std::string& upload_id, const GenericInput& generic);
// Aborts the upload of a record that no longer holds, logging a failure on
// the client's logger instead of returning it.
void AbortLeftUpload(ClientV2& c, const Ctx& ctx, const std::string& bucket, const std::string& key,
                     const std::string& upload_id, const GenericInput& generic);
// A completion failure after which the checkpoint is useless (404, 203).
bool CompletionGone(const Error& err);

// The CRC-64 of `length` bytes of the open file `fd` from `offset`;
// nothing when the file holds fewer.
std::optional<uint64_t> FileRangeCrc(int fd, int64_t offset, int64_t length);

}  // namespace zarn::obx
