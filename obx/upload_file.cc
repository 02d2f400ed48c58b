/*
 * Uploads a local file in parts and keeps a record of them, so that a later call can continue an
 * upload that was cut short. UploadFile checks the input, then gives RunMultipartCall an
 * UploadWork, which plans a new record or accepts a loaded one that still matches the file. Plan
 * must come before RunPart, which reads the pending parts and the shared progress. The parts read
 * their own ranges through one shared descriptor.
 */
#include "obx/upload_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "obx/client.h"
#include "obx/crc64.h"
#include "obx/errors.h"
#include "obx/resumable_session.h"

namespace zarn::obx {

namespace {

// The file of an upload, opened once by the first part that reads it and
// shared by every part after: pread never moves a file position, so parts
// read at once need no descriptor of their own, and a part costs no open and
// close. A failed open is tried again by the next part, and fails that part
// as its own open would.
class UploadSource {
 public:
  explicit UploadSource(std::string path) : path_(std::move(path)) {}
  ~UploadSource() {
    if (fd_ >= 0) ::close(fd_);
  }
  UploadSource(const UploadSource&) = delete;
  UploadSource& operator=(const UploadSource&) = delete;

  Result<int> Descriptor() {
    // Held across both the check and the open; otherwise two parts arriving together could each
    // open the file, and one descriptor would be overwritten and never closed.
    std::lock_guard lock(mu_);
    if (fd_ >= 0) return fd_;
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      Error cause = Error::New("open " + path_ + ": " + std::strerror(errno));
      return Fail(NewClientError(cause.Text(), cause));
    }
    fd_ = fd;
    return fd_;
  }

 private:
  std::string path_;
  std::mutex mu_;
  int fd_ = -1;
};

// One part of the file, read with pread. A reset starts the part again.
class PartFileReader final : public httpx::Reader, public Retryable {
 public:
  PartFileReader(std::shared_ptr<UploadSource> source, int fd, int64_t offset, int64_t size)
      : source_(std::move(source)), fd_(fd), offset_(offset), size_(size) {}

  Result<size_t> Read(std::span<char> buf) override {
    int64_t left = size_ - pos_;
    if (left <= 0) return size_t{0};
    // Capped at the part's end so that no byte of the next part is sent. For offset 100, size 10
    // and 8 bytes already read, a 4096-byte buffer still gets at most 2 bytes, from file position
    // 108.
    size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buf.size())));
    while (true) {
      ssize_t n = ::pread(fd_, buf.data(), want, static_cast<off_t>(offset_ + pos_));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Fail(Error::New(std::string("read: ") + std::strerror(errno)));
      // Bytes are still owed here, so the file has become shorter than planned. Returning 0 would
      // pass for a normal end and send less than the declared length.
      if (n == 0) return Fail(Error::New("unexpected EOF"));
      pos_ += n;
      return static_cast<size_t>(n);
    }
  }
  Error Reset() override {
    pos_ = 0;
    return {};
  }

 private:
  // Keeps the descriptor open while the part may still read.
  std::shared_ptr<UploadSource> source_;
  int fd_;
  int64_t offset_;
  int64_t size_;
  int64_t pos_ = 0;
};

Result<std::shared_ptr<httpx::Reader>> OpenPart(const std::shared_ptr<UploadSource>& source, int64_t offset,
                                                int64_t size) {
  auto fd = source->Descriptor();
  if (!fd) return Fail(fd.error());
  return std::make_shared<PartFileReader>(source, *fd, offset, size);
}

// Builds both the recorded and the current description, so the two compare field by field.
// ChangeTime joins seconds and nanoseconds in one number: 2 s and 5 ns give 2000000005. It also
// moves on changes such as a chmod, which then invalidate the record.
UploadFileInfo SourceInfo(const struct stat& st) {
  UploadFileInfo f;
  f.LastModified = static_cast<int64_t>(st.st_mtim.tv_sec);
  f.Size = static_cast<int64_t>(st.st_size);
  f.LastModifiedNanos = static_cast<int64_t>(st.st_mtim.tv_nsec);
  f.Inode = static_cast<uint64_t>(st.st_ino);
  f.ChangeTime = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + static_cast<int64_t>(st.st_ctim.tv_nsec);
  return f;
}

// Whether the recorded parts still hold the source's bytes: a source
// rewritten in place with its size and modification time kept gives itself
// away only in its bytes.
bool CompletedPartsMatch(const UploadCheckpoint& cp, const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  for (const auto& p : cp.PartsInfo) {
    if (!p.IsCompleted || p.PartSize == 0) continue;
    auto crc = FileRangeCrc(fd, static_cast<int64_t>(p.Offset), p.PartSize);
    // A recorded CRC of 0 means there is nothing to compare with, so the part counts as not
    // matching, as does one that cannot be read.
    if (!crc || p.HashCrc64Ecma == 0 || *crc != p.HashCrc64Ecma) {
      ok = false;
      break;
    }
  }
  ::close(fd);
  return ok;
}

// The order matters for cost: cheap field comparisons come first, and the finished parts are read
// from disk only when all of them hold. The part size asked for is not compared, since a continued
// upload keeps the parts of its record.
bool UploadValid(const UploadCheckpoint& cp, const UploadFileInput& in, const struct stat& st) {
  const UploadFileInfo now = SourceInfo(st);
  const UploadFileInfo& then = cp.FileInfo;
  return !cp.UploadID.empty() && cp.Bucket == in.Create.Bucket && cp.Key == in.Create.Key &&
         cp.FilePath == in.FilePath && then.Size == now.Size && then.LastModified == now.LastModified &&
         then.LastModifiedNanos == now.LastModifiedNanos && then.Inode == now.Inode &&
         then.ChangeTime == now.ChangeTime && PartsTile(cp.PartsInfo, then.Size) &&
         CompletedPartsMatch(cp, in.FilePath);
}

// The upload's record and its part work: each part is its recorded bytes
// of the file, sent as one part of the upload.
class UploadWork final : public MultipartRecordWork<UploadCheckpoint, UploadPartInfo> {
 public:
  // Keeps references to the client, input and stat result, so all three must outlive this object.
  // The file is not opened yet.
  UploadWork(ClientV2& c, const UploadFileInput& in, const struct stat& st,
             std::function<void(const UploadPartInfo&)> part_event)
      : c_(c), in_(in), st_(st), part_event_(std::move(part_event)),
        source_(std::make_shared<UploadSource>(in.FilePath)) {}

  Error Fresh() override {
    cp = {};
    cp.checkpointPath = in_.CheckpointFile;
    cp.Bucket = in_.Create.Bucket;
    cp.Key = in_.Create.Key;
    cp.PartSize = in_.PartSize;
    cp.SSECAlgorithm = in_.Create.SSECAlgorithm;
    cp.SSECKeyMD5 = in_.Create.SSECKeyMD5;
    cp.EncodingType = in_.Create.EncodingType;
    cp.FilePath = in_.FilePath;
    cp.FileInfo = SourceInfo(st_);
    auto parts = PlanUploadParts(cp.FileInfo.Size, in_.PartSize);
    if (!parts) return parts.error();
    cp.PartsInfo = std::move(*parts);
    return {};
  }
  // The parts still to send, copied so that workers never read the record
  // the caller's thread is changing.
  void Plan() override {
    MultipartRecordWork::Plan();
    // Starts from the parts already done, so a continued upload reports progress over the whole
    // file: with 10 and 10 of 25 bytes finished, it begins at 20 of 25.
    progress_ = std::make_shared<SharedTransferProgress>();
    progress_->total = cp.FileInfo.Size;
    for (const auto& p : cp.PartsInfo) {
      if (p.IsCompleted) progress_->consumed += p.PartSize;
    }
  }
  Error CheckDone(const CompleteMultipartUploadV2Output& done) override {
    // A server CRC of 0 is taken as none given and skips the check, as does switching CRC off on
    // the client.
    if (c_.enableCRC && done.HashCrc64ecma != 0 && CombineCrcInParts(cp.PartsInfo) != done.HashCrc64ecma) {
      return NewClientError("obx: crc of entire file mismatch.");
    }
    return {};
  }

  int64_t TotalBytes() const override { return cp.FileInfo.Size; }
  // Parts may run at once, so each writes only its own slot of results_ and leaves the record
  // alone.
  Error RunPart(const Ctx& ctx, size_t i) override {
    const UploadPartInfo& part = pending_[i];
    std::shared_ptr<httpx::Reader> body;
    if (part.PartSize == 0) {
      body = std::make_shared<BytesReader>("");
    } else {
      auto opened = OpenPart(source_, static_cast<int64_t>(part.Offset), part.PartSize);
      if (!opened) return opened.error();
      body = std::move(*opened);
    }
    if (in_.DataTransferListener) {
      body = std::make_shared<ParallelListenerReader>(body, in_.DataTransferListener, progress_);
    }
    UploadPartV2Input up;
    up.Basic.Bucket = in_.Create.Bucket;
    up.Basic.Key = in_.Create.Key;
    up.Basic.UploadID = cp.UploadID;
    up.Basic.PartNumber = part.PartNumber;
    up.Basic.SSECAlgorithm = in_.Create.SSECAlgorithm;
    up.Basic.SSECKey = in_.Create.SSECKey;
    up.Basic.SSECKeyMD5 = in_.Create.SSECKeyMD5;
    up.Basic.TrafficLimit = in_.TrafficLimit;
    up.Basic.Limiter = in_.RateLimiter;
    up.Content = std::move(body);
    up.ContentLength = part.PartSize;
    up.Generic = in_.Generic;
    auto out = UploadPartV2(c_, ctx, &up);
    if (!out) return out.error();
    // Size and offset come from the plan, ETag and CRC from the server's answer. This CRC is what
    // CompletedPartsMatch later compares with the file's bytes.
    results_[i] = {out->PartNumber, part.PartSize, part.Offset, out->ETag, out->HashCrc64ecma, true};
    return {};
  }

 private:
  bool Holds(const UploadCheckpoint& loaded) const override { return UploadValid(loaded, in_, st_); }
  // The loaded record may name another path; from here on it uses this call's.
  void Adopted() override { cp.checkpointPath = in_.CheckpointFile; }
  void PartRecorded(const UploadPartInfo& r) override { part_event_(r); }

  ClientV2& c_;
  const UploadFileInput& in_;
  const struct stat& st_;
  std::function<void(const UploadPartInfo&)> part_event_;
  std::shared_ptr<UploadSource> source_;
  std::shared_ptr<SharedTransferProgress> progress_;
};

}  // namespace

// Parts must be in file order. Each step appends one part and needs that part's length: for sizes
// 5, 3 and 2 the lengths passed are 3, then 2. An empty list gives 0.
uint64_t CombineCrcInParts(const std::vector<UploadPartInfo>& parts) {
  if (parts.empty()) return 0;
  uint64_t crc = parts[0].HashCrc64Ecma;
  for (size_t i = 1; i < parts.size(); ++i) {
    crc = CRC64Combine(crc, parts[i].HashCrc64Ecma, static_cast<uint64_t>(parts[i].PartSize));
  }
  return crc;
}

// Writes the settled part size, checkpoint path and task count back into the caller's input.
// Failures before the session starts are returned without posting an event.
Result<UploadFileOutput> UploadFile(ClientV2& c, const Ctx& ctx, UploadFileInput& in) {
  struct stat st{};
  if (::stat(in.FilePath.c_str(), &st) != 0) return Fail(errs::InvalidFilePathNotExist());
  if (Error err = ValidNames(in.Create.Bucket, in.Create.Key, c.isCustomDomain)) return Fail(err);
  if (in.PartSize == 0) in.PartSize = kDefaultTransferPartSize;
  if (in.PartSize < kMinTransferPartSize || in.PartSize > kMaxTransferPartSize) return Fail(errs::InvalidPartSize());
  if (S_ISDIR(st.st_mode)) {
    return Fail(NewClientError("obx: does not support directory, please specific your file path."));
  }
  if (in.EnableCheckpoint) {
    in.CheckpointFile = UploadCheckpointFilePath(in.CheckpointFile, in.FilePath, in.Create.Bucket, in.Create.Key);
  }
  in.TaskNum = std::clamp<int64_t>(in.TaskNum, 1, 1000);

  // Empty until the session asks for the work, so post has to test it: an event may come before
  // there is an upload ID to report.
  std::optional<UploadWork> work;
  auto post = [&](UploadEventType type, const Error& err, std::optional<UploadPartEventInfo> part) {
    if (!in.UploadEventListener) return;
    UploadEvent e;
    e.Type = type;
    e.Err = err;
    e.Bucket = in.Create.Bucket;
    e.Key = in.Create.Key;
    if (work && !work->cp.UploadID.empty()) e.UploadID = work->cp.UploadID;
    if (!in.CheckpointFile.empty()) e.CheckpointFile = in.CheckpointFile;
    e.UploadPartInfo = std::move(part);
    in.UploadEventListener->EventChange(e);
  };
  SessionSetup setup{in.EnableCheckpoint, in.CheckpointFile, in.TaskNum, in.CancelHook.get(), in.DataTransferListener,
                     [&](SessionEvent kind, const Error& err) {
                       // The cast relies on SessionEvent and UploadEventType giving the same
                       // number to the same event.
                       post(static_cast<UploadEventType>(kind), err, std::nullopt);
                     }};
  MultipartSteps steps;
  steps.create = &in.Create;
  steps.generic = &in.Generic;
  steps.callback = in.Callback;
  steps.callback_var = in.CallbackVar;
  steps.some_failed = "obx: some upload tasks failed.";
  // The work is built in this frame rather than by the session, so its record can still be read
  // for the output after the call ends.
  auto ended = RunMultipartCall(c, ctx, setup, steps, [&]() -> MultipartWork& {
    return work.emplace(c, in, st, [&](const UploadPartInfo& r) {
      post(UploadEventType::kUploadPartSucceed, {},
           UploadPartEventInfo{r.PartNumber, r.PartSize, r.Offset, r.ETag, r.HashCrc64Ecma});
    });
  });
  if (!ended) return Fail(ended.error());
  UploadFileOutput out;
  FillMultipartOutput(out, *ended, work->cp);
  out.ETag = ended->ETag;
  out.CallbackResult = ended->CallbackResult;
  return out;
}

}  // namespace zarn::obx
