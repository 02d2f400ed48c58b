#include "obx/resumable_session.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>

#include "obx/checkpoint.h"
#include "obx/client.h"
#include "obx/crc64.h"
#include "obx/errors.h"

namespace zarn::obx {

ResumableSession::ResumableSession(ClientV2& c, const Ctx& ctx, SessionSetup setup, SessionWork& work)
    : c_(c), ctx_(ctx), setup_(std::move(setup)), work_(work) {}

void ResumableSession::Post(SessionEvent kind, const Error& err) const {
  if (setup_.post) setup_.post(kind, err);
}

std::optional<std::string> ResumableSession::ReadRecord() const {
  if (!setup_.checkpoint) return std::nullopt;
  return ReadCheckpointFile(setup_.checkpoint_path);
}

Error ResumableSession::WriteRecord() {
  if (!setup_.checkpoint) return {};
  // A record may mark a part done only once its bytes would outlive a crash.
  if (Error err = work_.MakeDurable()) return err;
  return WriteCheckpointFile(setup_.checkpoint_path, work_.EncodeRecord());
}

void ResumableSession::RemoveRecord() const {
  if (setup_.checkpoint) RemoveCheckpointFile(setup_.checkpoint_path);
}

TaskGroupEnd ResumableSession::RunParts() {
  plan_ = {};
  plan_.tasks = work_.PendingParts();
  plan_.workers = setup_.workers;
  plan_.run = [this](const Ctx& part_ctx, size_t i) { return work_.RunPart(part_ctx, i); };
  plan_.succeeded = [this](size_t i) { work_.RecordPart(i); };
  plan_.failed = [this](const Error& err) { Post(SessionEvent::kPartFailed, err); };
  plan_.aborted = [this](const Error& err) { Post(SessionEvent::kPartAborted, err); };
  if (setup_.checkpoint) {
    // A failed write costs only the resume of the newest parts.
    plan_.write_checkpoint = [this] { (void)WriteRecord(); };
    plan_.remove_checkpoint = [this] { RemoveRecord(); };
    plan_.last_write_to_caller = true;
  }
  plan_.started = [this] {
    if (setup_.listener) {
      setup_.listener->DataTransferStatusChange({work_.TotalBytes(), 0, 0, DataTransferType::kTransferStarted, 0});
    }
  };
  return RunTaskGroup(ctx_, setup_.hook, plan_);
}

void ResumableSession::WriteLeft(TaskGroupEnd& end) { WriteLeftRecord(end, plan_); }

size_t ResumableSession::PendingParts() const { return work_.PendingParts(); }

bool ResumableSession::GivenUp() const { return setup_.hook && setup_.hook->GivenUp(); }

namespace {

Error LoadMultipartRecord(ResumableSession& s, const std::string& bucket, const std::string& key,
                          const GenericInput& generic, MultipartWork& work) {
  if (!s.checkpoint()) return work.Fresh();
  LeftUpload left;
  if (auto text = s.ReadRecord(); text && work.Adopt(*text, left)) return {};
  // Only an upload of this very object may be given up here: the record
  // could have been written by anyone.
  if (left.bucket == bucket && left.key == key) {
    if (!left.upload_id.empty()) {
      AbortLeftUpload(s.client(), s.ctx(), left.bucket, left.key, left.upload_id, generic);
    } else if (left.create_sent_at > 0) {
      AbortUploadsBegunSince(s.client(), s.ctx(), bucket, key, left.create_sent_at, generic);
    }
  }
  if (Error err = CheckAndCreateDir(s.checkpoint_path())) {
    return NewClientError("invalid checkpoint file path", err);
  }
  // The fresh record has no upload: its first write is the one that stamps
  // the time of asking for it, just before the ask.
  return work.Fresh();
}

// How a multipart transfer's round ended.
struct MultipartEnd {
  Result<CompleteMultipartUploadV2Output> done;
  // The recorded upload was gone at completion (a call killed after its
  // completion and before removing its checkpoint): the record is removed,
  // and a fresh call starts over.
  bool stale = false;
};

int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Creates the upload when the record has none (posting the start events),
// the time of asking on record before and its id at once after, so that a
// call killed anywhere leaves what the next call needs to resume or abort
// it; runs the parts; completes the upload, or aborts it where the parts
// cannot go on.
MultipartEnd RunMultipart(ResumableSession& s, const MultipartSteps& steps, MultipartWork& work) {
  ClientV2& c = s.client();
  const Ctx& ctx = s.ctx();
  const std::string& bucket = steps.create->Bucket;
  const std::string& key = steps.create->Key;
  std::string& upload_id = work.UploadId();
  const bool resumed = !upload_id.empty();
  if (!resumed) {
    if (s.checkpoint()) {
      work.CreateSentAt() = NowNanos();
      if (Error err = s.WriteRecord()) return {Fail(NewClientError("obx: create checkpoint file failed", err))};
    }
    // The deadline bounds when the server may have begun the upload, for a
    // call killed before the id is on record.
    const Ctx create_ctx = ctx.WithTimeout(kCreateDeadline);
    auto created = CreateMultipartUploadV2(c, create_ctx, steps.create);
    if (!created) {
      s.Post(SessionEvent::kStartFailed, created.error());
      return {Fail(created.error())};
    }
    upload_id = created->UploadID;
    work.CreateSentAt() = 0;
    s.Post(SessionEvent::kStartSucceed);
    // Recorded before any part runs: a call killed from here on leaves the
    // upload on record for the next call to resume or abort.
    if (Error err = s.WriteRecord()) {
      Error aborted = AbortUpload(c, ctx, bucket, key, upload_id, *steps.generic);
      s.RemoveRecord();
      return {Fail(aborted ? aborted : err)};
    }
  }

  const auto pending = static_cast<int64_t>(s.PendingParts());
  TaskGroupEnd end = s.RunParts();
  if (end.fatal || s.GivenUp()) {
    end.unwritten = false;
    Error aborted = AbortUpload(c, ctx, bucket, key, upload_id, *steps.generic);
    s.RemoveRecord();
    if (aborted) return {Fail(aborted)};
    if (end.fatal) return {Fail(end.fatal)};
  }
  if (end.succeeded < pending) return {Fail(NewClientError(steps.some_failed))};

  CompleteMultipartUploadV2Input complete;
  complete.Bucket = bucket;
  complete.Key = key;
  complete.UploadID = upload_id;
  complete.Callback = steps.callback;
  complete.CallbackVar = steps.callback_var;
  complete.Generic = *steps.generic;
  complete.Parts = work.CompletedParts();
  MultipartEnd out{CompleteMultipartUploadV2(c, ctx, &complete)};
  if (!out.done) {
    const Error err = out.done.error();
    if (CompletionGone(err)) {
      s.RemoveRecord();
      const auto* server = AsError<ObxServerError>(err);
      out.stale = resumed && server->Info.StatusCode == 404;
    } else {
      s.WriteLeft(end);
    }
    s.Post(SessionEvent::kEndFailed, err);
    return out;
  }
  s.Post(SessionEvent::kEndSucceed);
  if (Error err = work.CheckDone(*out.done)) {
    s.WriteLeft(end);
    return {Fail(err)};
  }
  s.RemoveRecord();
  return out;
}

}  // namespace

Result<CompleteMultipartUploadV2Output> RunMultipartCall(ClientV2& c, const Ctx& ctx, const SessionSetup& setup,
                                                         const MultipartSteps& steps,
                                                         const std::function<MultipartWork&()>& new_work) {
  for (int round = 0;; ++round) {
    MultipartWork& work = new_work();
    ResumableSession session(c, ctx, setup, work);
    if (Error err = LoadMultipartRecord(session, steps.create->Bucket, steps.create->Key, steps.create->Generic, work)) {
      return Fail(err);
    }
    work.Plan();
    MultipartEnd ended = RunMultipart(session, steps, work);
    if (ended.stale && round == 0) continue;
    return std::move(ended.done);
  }
}

void AbortUploadsBegunSince(ClientV2& c, const Ctx& ctx, const std::string& bucket, const std::string& key,
                            int64_t create_sent_at, const GenericInput& generic) {
  using std::chrono::system_clock;
  // Enough pages for every upload one key could hold.
  constexpr int kMaxPages = 100;
  const system_clock::time_point sent{std::chrono::duration_cast<system_clock::duration>(
      std::chrono::nanoseconds(create_sent_at))};
  ListMultipartUploadsV2Input list;
  list.Bucket = bucket;
  list.Prefix = key;
  list.Generic = generic;
  for (int page = 0; page < kMaxPages; ++page) {
    const auto asked = system_clock::now();
    auto out = ListMultipartUploadsV2(c, ctx, &list);
    const auto answered = system_clock::now();
    if (!out) {
      if (c.logger) c.logger->Debug("fail to list upload tasks of: " + key + ", err:" + out.error().Text());
      return;
    }
    // The server stamps an upload with its own clock. Its Date, cut to whole
    // seconds, was written between the ask and the answer: that clock is
    // ahead of this machine's by at least Date - answered and by less than
    // Date + 1s - asked. The window moved by the least, cut to whole
    // seconds, starts no later than the server's stamp of the upload asked
    // for; its end moved by the most comes no earlier than the last stamp
    // the deadline let through. Without a Date the clocks count as one.
    std::chrono::nanoseconds least{0};
    std::chrono::nanoseconds most{0};
    if (Time date = ParseHttpDate(out->Info.Header.Get("Date")); !date.IsZero()) {
      least = date.t - answered;
      most = date.t + std::chrono::seconds(1) - asked;
      if (std::chrono::abs(least) > kMaxClockSkew) {
        if (c.logger) {
          const auto off = std::chrono::duration_cast<std::chrono::seconds>(least).count();
          c.logger->Debug("not aborting upload tasks of: " + key + ", the server's clock is " + std::to_string(off) +
                          "s off this machine's");
        }
        return;
      }
    }
    const auto from = std::chrono::floor<std::chrono::seconds>(sent + least);
    const auto until = sent + kCreateDeadline + most;
    bool past_key = false;
    for (const auto& u : out->Uploads) {
      if (u.Key != key) {
        // Listed in key order: every upload of the key itself comes first.
        past_key = true;
        break;
      }
      if (!u.UploadID.empty() && !u.Initiated.IsZero() && u.Initiated.t >= from && u.Initiated.t <= until) {
        AbortLeftUpload(c, ctx, bucket, key, u.UploadID, generic);
      }
    }
    if (past_key || !out->IsTruncated || out->Uploads.empty()) return;
    if (out->NextKeyMarker == list.KeyMarker && out->NextUploadIDMarker == list.UploadIDMarker) return;
    list.KeyMarker = out->NextKeyMarker;
    list.UploadIDMarker = out->NextUploadIDMarker;
  }
}

Error AbortUpload(ClientV2& c, const Ctx& ctx, const std::string& bucket, const std::string& key,
                  const std::string& upload_id, const GenericInput& generic) {
  AbortMultipartUploadInput abort{bucket, key, upload_id, generic};
  auto res = AbortMultipartUpload(c, ctx, &abort);
  return res ? Error{} : res.error();
}

void AbortLeftUpload(ClientV2& c, const Ctx& ctx, const std::string& bucket, const std::string& key,
                     const std::string& upload_id, const GenericInput& generic) {
  Error err = AbortUpload(c, ctx, bucket, key, upload_id, generic);
  if (err && c.logger) c.logger->Debug("fail to abort upload task: " + upload_id + ", err:" + err.Text());
}

bool CompletionGone(const Error& err) {
  const auto* s = AsError<ObxServerError>(err);
  return s && (s->Info.StatusCode == 404 || s->Info.StatusCode == 203);
}

std::optional<uint64_t> FileRangeCrc(int fd, int64_t offset, int64_t length) {
  constexpr size_t kChunk = 1 << 20;
  auto buf = std::make_unique_for_overwrite<char[]>(kChunk);
  Crc64Digest digest;
  while (length > 0) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(length, kChunk));
    ssize_t n = ::pread(fd, buf.get(), want, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    digest.Write(buf.get(), static_cast<size_t>(n));
    offset += n;
    length -= n;
  }
  return digest.Sum64();
}

}  // namespace zarn::obx
