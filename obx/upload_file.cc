#include "obx/upload_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "obx/client.h"
#include "obx/errors.h"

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
    size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buf.size())));
    while (true) {
      ssize_t n = ::pread(fd_, buf.data(), want, static_cast<off_t>(offset_ + pos_));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Fail(Error::New(std::string("read: ") + std::strerror(errno)));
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

bool UploadValid(const UploadCheckpoint& cp, const UploadFileInput& in, const struct stat& st) {
  return !cp.UploadID.empty() && cp.Bucket == in.Create.Bucket && cp.Key == in.Create.Key &&
         cp.FilePath == in.FilePath && cp.FileInfo.Size == static_cast<int64_t>(st.st_size) &&
         cp.FileInfo.LastModified == static_cast<int64_t>(st.st_mtim.tv_sec) && PartsTile(cp.PartsInfo, cp.FileInfo.Size);
}

Result<UploadCheckpoint> FreshUploadCheckpoint(const UploadFileInput& in, const struct stat& st) {
  UploadCheckpoint cp;
  cp.checkpointPath = in.CheckpointFile;
  cp.Bucket = in.Create.Bucket;
  cp.Key = in.Create.Key;
  cp.PartSize = in.PartSize;
  cp.SSECAlgorithm = in.Create.SSECAlgorithm;
  cp.SSECKeyMD5 = in.Create.SSECKeyMD5;
  cp.EncodingType = in.Create.EncodingType;
  cp.FilePath = in.FilePath;
  cp.FileInfo = {static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int64_t>(st.st_size)};
  auto parts = PlanUploadParts(cp.FileInfo.Size, in.PartSize);
  if (!parts) return Fail(parts.error());
  cp.PartsInfo = std::move(*parts);
  return cp;
}

Result<UploadCheckpoint> GetUploadCheckpoint(ClientV2& c, const Ctx& ctx, const UploadFileInput& in,
                                             const struct stat& st) {
  if (!in.EnableCheckpoint) return FreshUploadCheckpoint(in, st);
  UploadCheckpoint loaded;
  bool decoded = false;
  if (auto text = ReadCheckpointFile(in.CheckpointFile)) decoded = DecodeCheckpoint(*text, loaded);
  loaded.checkpointPath = in.CheckpointFile;
  if (decoded && UploadValid(loaded, in, st)) return loaded;
  // Only an upload of this very object may be given up here: the record
  // could have been written by anyone.
  if (!loaded.UploadID.empty() && loaded.Bucket == in.Create.Bucket && loaded.Key == in.Create.Key) {
    AbortLeftUpload(c, ctx, loaded.Bucket, loaded.Key, loaded.UploadID, in.Create.Generic);
  }
  if (Error err = CheckAndCreateDir(in.CheckpointFile)) return Fail(NewClientError("invalid checkpoint file path", err));
  auto fresh = FreshUploadCheckpoint(in, st);
  if (!fresh) return fresh;
  if (Error err = WriteCheckpointFile(fresh->checkpointPath, EncodeCheckpoint(*fresh))) {
    return Fail(NewClientError("obx: create checkpoint file failed", err));
  }
  return fresh;
}

}  // namespace

uint64_t CombineCrcInParts(const std::vector<UploadPartInfo>& parts) {
  if (parts.empty()) return 0;
  uint64_t crc = parts[0].HashCrc64Ecma;
  for (size_t i = 1; i < parts.size(); ++i) {
    crc = CRC64Combine(crc, parts[i].HashCrc64Ecma, static_cast<uint64_t>(parts[i].PartSize));
  }
  return crc;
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

  auto got = GetUploadCheckpoint(c, ctx, in, st);
  if (!got) return Fail(got.error());
  UploadCheckpoint& cp = *got;

  auto post = [&](UploadEventType type, Error err = {}, std::optional<UploadPartEventInfo> part = std::nullopt) {
    if (!in.UploadEventListener) return;
    UploadEvent e;
    e.Type = type;
    e.Err = std::move(err);
    e.Bucket = in.Create.Bucket;
    e.Key = in.Create.Key;
    if (!cp.UploadID.empty()) e.UploadID = cp.UploadID;
    if (!in.CheckpointFile.empty()) e.CheckpointFile = in.CheckpointFile;
    e.UploadPartInfo = std::move(part);
    in.UploadEventListener->EventChange(e);
  };
  auto remove_checkpoint = [&] {
    if (in.EnableCheckpoint) RemoveCheckpointFile(cp.checkpointPath);
  };

  if (cp.UploadID.empty()) {
    auto created = CreateMultipartUploadV2(c, ctx, &in.Create);
    if (!created) {
      post(UploadEventType::kCreateMultipartUploadFailed, created.error());
      return Fail(created.error());
    }
    cp.UploadID = created->UploadID;
    post(UploadEventType::kCreateMultipartUploadSucceed);
  }

  // The parts still to send, copied so that workers never read the record
  // the caller's thread is changing.
  std::vector<UploadPartInfo> pending;
  auto progress = std::make_shared<SharedTransferProgress>();
  progress->total = cp.FileInfo.Size;
  for (const auto& p : cp.PartsInfo) {
    if (p.IsCompleted) {
      progress->consumed += p.PartSize;
    } else {
      pending.push_back(p);
    }
  }
  std::vector<UploadPartInfo> results(pending.size());
  auto source = std::make_shared<UploadSource>(in.FilePath);

  TaskGroupPlan plan;
  plan.tasks = pending.size();
  plan.workers = in.TaskNum;
  plan.run = [&](const Ctx& part_ctx, size_t i) -> Error {
    const UploadPartInfo& part = pending[i];
    std::shared_ptr<httpx::Reader> body;
    if (part.PartSize == 0) {
      body = std::make_shared<BytesReader>("");
    } else {
      auto opened = OpenPart(source, static_cast<int64_t>(part.Offset), part.PartSize);
      if (!opened) return opened.error();
      body = std::move(*opened);
    }
    if (in.DataTransferListener) {
      body = std::make_shared<ParallelListenerReader>(body, in.DataTransferListener, progress);
    }
    UploadPartV2Input up;
    up.Basic.Bucket = in.Create.Bucket;
    up.Basic.Key = in.Create.Key;
    up.Basic.UploadID = cp.UploadID;
    up.Basic.PartNumber = part.PartNumber;
    up.Basic.SSECAlgorithm = in.Create.SSECAlgorithm;
    up.Basic.SSECKey = in.Create.SSECKey;
    up.Basic.SSECKeyMD5 = in.Create.SSECKeyMD5;
    up.Basic.TrafficLimit = in.TrafficLimit;
    up.Basic.Limiter = in.RateLimiter;
    up.Content = std::move(body);
    up.ContentLength = part.PartSize;
    up.Generic = in.Generic;
    auto out = UploadPartV2(c, part_ctx, &up);
    if (!out) return out.error();
    results[i] = {out->PartNumber, part.PartSize, part.Offset, out->ETag, out->HashCrc64ecma, true};
    return {};
  };
  plan.succeeded = [&](size_t i) {
    const UploadPartInfo& r = results[i];
    if (r.PartNumber >= 1 && static_cast<size_t>(r.PartNumber) <= cp.PartsInfo.size()) {
      cp.PartsInfo[static_cast<size_t>(r.PartNumber - 1)] = r;
    }
    post(UploadEventType::kUploadPartSucceed, {},
         UploadPartEventInfo{r.PartNumber, r.PartSize, r.Offset, r.ETag, r.HashCrc64Ecma});
  };
  plan.failed = [&](const Error& err) { post(UploadEventType::kUploadPartFailed, err); };
  plan.aborted = [&](const Error& err) { post(UploadEventType::kUploadPartAborted, err); };
  if (in.EnableCheckpoint) {
    // A failed write costs only the resume of the newest parts.
    plan.write_checkpoint = [&] { (void)WriteCheckpointFile(cp.checkpointPath, EncodeCheckpoint(cp)); };
    plan.remove_checkpoint = remove_checkpoint;
    plan.last_write_to_caller = true;
  }
  plan.started = [&] {
    if (in.DataTransferListener) {
      in.DataTransferListener->DataTransferStatusChange({cp.FileInfo.Size, 0, 0, DataTransferType::kTransferStarted, 0});
    }
  };

  TaskGroupEnd end = RunTaskGroup(ctx, in.CancelHook.get(), plan);
  bool given_up = in.CancelHook && in.CancelHook->GivenUp();
  if (end.fatal || given_up) {
    end.unwritten = false;
    Error aborted = AbortUpload(c, ctx, in.Create.Bucket, in.Create.Key, cp.UploadID, in.Generic);
    remove_checkpoint();
    if (aborted) return Fail(aborted);
    if (end.fatal) return Fail(end.fatal);
  }
  if (end.succeeded < static_cast<int64_t>(pending.size())) {
    return Fail(NewClientError("obx: some upload tasks failed."));
  }

  CompleteMultipartUploadV2Input complete;
  complete.Bucket = in.Create.Bucket;
  complete.Key = in.Create.Key;
  complete.UploadID = cp.UploadID;
  complete.Callback = in.Callback;
  complete.CallbackVar = in.CallbackVar;
  complete.Generic = in.Generic;
  for (const auto& p : cp.PartsInfo) complete.Parts.push_back({p.PartNumber, p.ETag, {}, 0});
  auto done = CompleteMultipartUploadV2(c, ctx, &complete);
  if (!done) {
    if (CompletionGone(done.error())) {
      remove_checkpoint();
    } else {
      WriteLeftRecord(end, plan);
    }
    post(UploadEventType::kCompleteMultipartUploadFailed, done.error());
    return Fail(done.error());
  }
  post(UploadEventType::kCompleteMultipartUploadSucceed);
  if (c.enableCRC && done->HashCrc64ecma != 0 && CombineCrcInParts(cp.PartsInfo) != done->HashCrc64ecma) {
    WriteLeftRecord(end, plan);
    return Fail(NewClientError("obx: crc of entire file mismatch."));
  }
  remove_checkpoint();

  UploadFileOutput out;
  out.Info = done->Info;
  out.Bucket = done->Bucket;
  out.Key = done->Key;
  out.ETag = done->ETag;
  out.Location = done->Location;
  out.VersionID = done->VersionID;
  out.HashCrc64ecma = done->HashCrc64ecma;
  out.CallbackResult = done->CallbackResult;
  out.UploadID = cp.UploadID;
  out.SSECAlgorithm = cp.SSECAlgorithm;
  out.SSECKeyMD5 = cp.SSECKeyMD5;
  out.EncodingType = cp.EncodingType;
  return out;
}

}  // namespace zarn::obx
