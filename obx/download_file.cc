#include "obx/download_file.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "base/files/files.h"
#include "obx/client.h"
#include "obx/errors.h"

namespace zarn::obx {

namespace files = store::files;

namespace {

Error Errno(const std::string& op, const std::string& path) {
  Error cause = Error::New(op + " " + path + ": " + std::strerror(errno));
  return NewClientError(cause.Text(), cause);
}

// The real path of `path`, or of its nearest existing folder above it.
std::optional<std::string> RealPathOfExisting(std::string path) {
  while (true) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf)) return std::string(buf);
    if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
    std::string parent = files::ParentOf(path);
    if (parent == path) return std::nullopt;
    path = parent;
  }
}

// A target inside a folder must stay there also when a link on the way
// leads elsewhere.
bool StaysInside(const std::string& folder, const std::string& target) {
  char buf[PATH_MAX];
  if (!::realpath(folder.c_str(), buf)) return true;  // nothing there yet: no link either
  std::string real_folder = buf;
  auto real_parent = RealPathOfExisting(files::ParentOf(target));
  if (!real_parent) return false;
  return *real_parent == real_folder || InsideFolder(real_folder, *real_parent);
}

int64_t PlanningLength(const HeadObjectV2Output& head) {
  return head.SymlinkTargetSize != 0 ? head.SymlinkTargetSize : head.Meta.ContentLength;
}

bool DownloadValid(const DownloadCheckpoint& cp, const DownloadFileInput& in, const HeadObjectV2Output& head) {
  const auto& cond = in.Head.Conditions;
  return cp.Bucket == in.Head.Bucket && cp.Key == in.Head.Key && cp.VersionID == in.Head.VersionID &&
         cp.PartSize == in.PartSize && cp.IfMatch == cond.IfMatch && cp.IfModifiedSince == cond.IfModifiedSince &&
         cp.IfNoneMatch == cond.IfNoneMatch && cp.IfUnmodifiedSince == cond.IfUnmodifiedSince &&
         cp.SSECAlgorithm == cond.SSECAlgorithm && cp.SSECKeyMD5 == cond.SSECKeyMD5 &&
         cp.ObjectInfo.Etag == head.Meta.ETag && cp.ObjectInfo.HashCrc64Ecma == head.Meta.HashCrc64ecma &&
         cp.ObjectInfo.LastModified == head.Meta.LastModified && cp.ObjectInfo.ObjectSize == PlanningLength(head) &&
         cp.FileInfo.FilePath == in.TargetPath && PartsTile(cp.PartsInfo, cp.ObjectInfo.ObjectSize) &&
         (cp.TempFilePath.empty() || IsTempFileOf(in.TargetPath, cp.TempFilePath));
}

DownloadCheckpoint FreshDownloadCheckpoint(const DownloadFileInput& in, const HeadObjectV2Output& head) {
  DownloadCheckpoint cp;
  const auto& cond = in.Head.Conditions;
  cp.checkpointPath = in.CheckpointFile;
  cp.Bucket = in.Head.Bucket;
  cp.Key = in.Head.Key;
  cp.VersionID = in.Head.VersionID;
  cp.PartSize = in.PartSize;
  cp.IfMatch = cond.IfMatch;
  cp.IfModifiedSince = cond.IfModifiedSince;
  cp.IfNoneMatch = cond.IfNoneMatch;
  cp.IfUnmodifiedSince = cond.IfUnmodifiedSince;
  cp.SSECAlgorithm = cond.SSECAlgorithm;
  cp.SSECKeyMD5 = cond.SSECKeyMD5;
  cp.ObjectInfo = {head.Meta.ETag, head.Meta.HashCrc64ecma, head.Meta.LastModified, PlanningLength(head)};
  cp.FileInfo = {in.TargetPath, in.TempFile};
  cp.TempFilePath = in.TempFile;
  cp.PartsInfo = PlanDownloadParts(cp.ObjectInfo.ObjectSize, in.PartSize);
  return cp;
}

uint64_t CombineCrcInDownload(const std::vector<DownloadPartInfo>& parts) {
  if (parts.empty()) return 0;
  uint64_t crc = parts[0].HashCrc64Ecma;
  for (size_t i = 1; i < parts.size(); ++i) {
    crc = CRC64Combine(crc, parts[i].HashCrc64Ecma, static_cast<uint64_t>(parts[i].RangeEnd - parts[i].RangeStart + 1));
  }
  return crc;
}

// The write buffers of one download's workers: each part borrows one and
// gives it back, so a download allocates (and faults in) one buffer per
// worker rather than one per part.
class BufferPool {
 public:
  // The HTTP layer hands a body over in 16 KiB pieces. Every write takes the
  // file's lock, which all the workers share; a write of 256 KiB takes it a
  // sixteenth as often and costs the kernel half the time per byte of 16 KiB
  // writes (larger ones gain nothing more).
  static constexpr size_t kSize = 256 << 10;

  std::unique_ptr<char[]> Take() {
    {
      std::lock_guard lock(mu_);
      if (!free_.empty()) {
        auto b = std::move(free_.back());
        free_.pop_back();
        return b;
      }
    }
    return std::make_unique_for_overwrite<char[]>(kSize);
  }
  void Give(std::unique_ptr<char[]> b) {
    std::lock_guard lock(mu_);
    free_.push_back(std::move(b));
  }

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<char[]>> free_;
};

// Writes one part's bytes at their place in the temporary file, gathered
// into whole buffers first, and digests them as they come.
class PartWriter {
 public:
  PartWriter(int fd, const std::string& path, int64_t at, bool with_crc, BufferPool& pool)
      : fd_(fd), path_(path), at_(at), with_crc_(with_crc), pool_(pool), buf_(pool.Take()) {}
  ~PartWriter() { pool_.Give(std::move(buf_)); }

  // The space a read may fill at once (see Filled).
  std::span<char> Space() { return {buf_.get() + fill_, BufferPool::kSize - fill_}; }
  // `n` bytes were read into Space().
  Error Filled(size_t n) {
    if (with_crc_) digest_.Write(buf_.get() + fill_, n);
    fill_ += n;
    return fill_ == BufferPool::kSize ? Flush() : Error{};
  }
  Error Put(std::span<const char> piece) {
    if (with_crc_) digest_.Write(piece.data(), piece.size());
    while (!piece.empty()) {
      if (fill_ == 0 && piece.size() >= BufferPool::kSize) return Write(piece);
      const size_t n = std::min(piece.size(), BufferPool::kSize - fill_);
      std::memcpy(buf_.get() + fill_, piece.data(), n);
      fill_ += n;
      piece = piece.subspan(n);
      if (fill_ == BufferPool::kSize) {
        if (Error err = Flush()) return err;
      }
    }
    return {};
  }
  Error Flush() {
    Error err = Write(std::span<const char>(buf_.get(), fill_));
    fill_ = 0;
    return err;
  }
  // The bytes that reached the file.
  int64_t Written() const { return written_; }
  uint64_t Sum64() const { return digest_.Sum64(); }

 private:
  Error Write(std::span<const char> bytes) {
    for (size_t off = 0; off < bytes.size();) {
      ssize_t w = ::pwrite(fd_, bytes.data() + off, bytes.size() - off, static_cast<off_t>(at_ + written_));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return Errno("write", path_);
      off += static_cast<size_t>(w);
      written_ += w;
    }
    return {};
  }

  int fd_;
  const std::string& path_;
  int64_t at_;
  bool with_crc_;
  BufferPool& pool_;
  std::unique_ptr<char[]> buf_;
  size_t fill_ = 0;
  int64_t written_ = 0;
  Crc64Digest digest_;
};

}  // namespace

bool IsTempFileOf(const std::string& target, const std::string& temp) {
  std::string stem = target + ".temp";
  if (temp == stem) return true;
  if (!temp.starts_with(stem + ".") || temp.size() == stem.size() + 1) return false;
  return std::all_of(temp.begin() + static_cast<std::ptrdiff_t>(stem.size() + 1), temp.end(),
                     [](char ch) { return ch >= '0' && ch <= '9'; });
}

Result<DownloadFileOutput> DownloadFile(ClientV2& c, const Ctx& ctx, DownloadFileInput& in) {
  if (Error err = ValidNames(in.Head.Bucket, in.Head.Key, c.isCustomDomain)) return Fail(err);
  if (in.PartSize == 0) in.PartSize = kDefaultTransferPartSize;
  if (in.PartSize < kMinTransferPartSize || in.PartSize > kMaxTransferPartSize) {
    return Fail(NewClientError("The input part size is invalid, please set it range from 5MB to 5GB"));
  }
  in.TaskNum = std::clamp<int64_t>(in.TaskNum, 1, 1000);
  auto head = HeadObjectV2(c, ctx, &in.Head);
  if (!head) return Fail(head.error());

  // Where the object goes.
  const bool into_folder = IsDirPath(in.FilePath);
  in.TargetPath = in.FilePath;
  if (into_folder) {
    in.TargetPath = files::CleanPath(in.FilePath + "/" + in.Head.Key);
    if (!InsideFolder(in.FilePath, in.TargetPath) || !StaysInside(in.FilePath, in.TargetPath)) {
      return Fail(errs::InvalidFilePath());
    }
  }
  if (in.EnableCheckpoint) {
    in.CheckpointFile = DownloadCheckpointFilePath(in.CheckpointFile, in.TargetPath, in.Head.Bucket, in.Head.Key,
                                                   in.Head.VersionID);
  }
  if (!in.TempFile.starts_with(in.TargetPath + ".temp.")) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    in.TempFile = in.TargetPath + ".temp." + std::to_string(ns);
  }
  if (into_folder && in.Head.Key.ends_with('/')) {
    if (Error err = files::MakeDirs(in.TargetPath, 0777)) return Fail(NewClientError("invalid file path", err));
    return head;
  }

  auto post = [&](DownloadEventType type, Error err = {}, std::optional<DownloadPartEventInfo> part = std::nullopt) {
    if (!in.DownloadEventListener) return;
    DownloadEvent e;
    e.Type = type;
    e.Err = std::move(err);
    e.Bucket = in.Head.Bucket;
    e.Key = in.Head.Key;
    e.VersionID = in.Head.VersionID;
    e.FilePath = in.TargetPath;
    if (!in.CheckpointFile.empty()) e.CheckpointFile = in.CheckpointFile;
    if (!in.TempFile.empty()) e.TempFilePath = in.TempFile;
    e.DowloadPartInfo = std::move(part);
    in.DownloadEventListener->EventChange(e);
  };
  auto create_temp = [&]() -> Error {
    Error err = CheckAndCreateDir(in.TempFile);
    if (!err) {
      int fd = ::open(in.TempFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd < 0) {
        err = Errno("open", in.TempFile);
      } else {
        ::close(fd);
      }
    }
    if (err) {
      post(DownloadEventType::kCreateTempFileFailed, err);
      return NewClientError("obx: create temp file failed.", err);
    }
    post(DownloadEventType::kCreateTempFileSucceed);
    return {};
  };

  DownloadCheckpoint cp;
  if (!in.EnableCheckpoint) {
    if (Error err = create_temp()) return Fail(err);
    cp = FreshDownloadCheckpoint(in, *head);
  } else {
    bool decoded = false;
    if (auto text = ReadCheckpointFile(in.CheckpointFile)) decoded = DecodeCheckpoint(*text, cp);
    cp.checkpointPath = in.CheckpointFile;
    if (decoded && DownloadValid(cp, in, *head)) {
      in.TempFile = cp.TempFilePath.empty() ? in.TargetPath + ".temp" : cp.TempFilePath;
    } else {
      // The replaced record's temporary file goes with it, but only when
      // its name says it is one of this target's.
      if (!cp.TempFilePath.empty() && cp.TempFilePath != in.TempFile && IsTempFileOf(in.TargetPath, cp.TempFilePath)) {
        ::unlink(cp.TempFilePath.c_str());
      }
      std::string dir = files::ParentOf(in.CheckpointFile);
      struct stat st{};
      if (::stat(dir.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return Fail(NewClientError("Fail to create folder due to a same file exists."));
      } else if (Error err = files::MakeDirs(dir, 0777)) {
        return Fail(NewClientError(err.Text(), err));
      }
      if (Error err = create_temp()) return Fail(err);
      cp = FreshDownloadCheckpoint(in, *head);
      if (Error err = WriteCheckpointFile(cp.checkpointPath, EncodeCheckpoint(cp))) return Fail(err);
    }
  }
  auto remove_checkpoint = [&] {
    if (in.EnableCheckpoint) RemoveCheckpointFile(cp.checkpointPath);
  };

  std::vector<DownloadPartInfo> pending;
  auto progress = std::make_shared<SharedTransferProgress>();
  progress->total = cp.ObjectInfo.ObjectSize;
  for (const auto& p : cp.PartsInfo) {
    if (p.IsCompleted) {
      progress->consumed += p.RangeEnd - p.RangeStart + 1;
    } else {
      pending.push_back(p);
    }
  }
  std::vector<DownloadPartInfo> results(pending.size());
  const bool with_crc = c.enableCRC;
  BufferPool buffers;

  TaskGroupPlan plan;
  plan.tasks = pending.size();
  plan.workers = in.TaskNum;
  plan.run = [&](const Ctx& part_ctx, size_t i) -> Error {
    const DownloadPartInfo& part = pending[i];
    GetObjectV2Input get;
    get.Bucket = in.Head.Bucket;
    get.Key = in.Head.Key;
    get.VersionID = in.Head.VersionID;
    get.Conditions = in.Head.Conditions;
    // Every range comes from the object the HEAD saw.
    if (get.Conditions.IfMatch.empty()) get.Conditions.IfMatch = head->Meta.ETag;
    get.Range = "bytes=" + std::to_string(part.RangeStart) + "-" + std::to_string(part.RangeEnd);
    get.TrafficLimit = in.TrafficLimit;
    get.Generic = in.Head.Generic;
    auto got = GetObjectV2(c, part_ctx, &get);
    if (!got) return got.error();
    int fd = ::open(in.TempFile.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return Errno("open", in.TempFile);
    std::shared_ptr<httpx::Reader> body = got->Content;
    if (in.DataTransferListener) {
      body = std::make_shared<ParallelListenerReader>(body, in.DataTransferListener, progress);
    }
    if (in.RateLimiter) body = std::make_shared<LimiterReader>(body, in.RateLimiter);
    const int64_t want = part.RangeEnd - part.RangeStart + 1;
    Error failure;
    int64_t copied = 0;
    uint64_t crc = 0;
    {
      PartWriter out(fd, in.TempFile, part.RangeStart, with_crc, buffers);
      if (httpx::Drainer* drainer = body->AsDrainer()) {
        // A bare answer body hands its bytes over from the HTTP layer's own
        // receive buffer, without a pause in between.
        auto n = drainer->DrainTo([&](std::span<const char> piece) { return out.Put(piece); });
        if (!n) failure = n.error();
      } else {
        while (!failure) {
          auto n = body->Read(out.Space());
          if (!n) {
            failure = n.error();
            break;
          }
          if (*n == 0) break;
          failure = out.Filled(*n);
        }
      }
      if (!failure) failure = out.Flush();
      copied = out.Written();
      crc = out.Sum64();
    }
    ::close(fd);
    if (failure) return failure;
    if (copied != want) {
      return Error::New("io copy want length " + std::to_string(want) + " but get " + std::to_string(copied) + ". ");
    }
    results[i] = {part.PartNumber, part.RangeStart, part.RangeEnd, with_crc ? crc : 0, true};
    return {};
  };
  plan.succeeded = [&](size_t i) {
    const DownloadPartInfo& r = results[i];
    cp.PartsInfo[static_cast<size_t>(r.PartNumber - 1)] = r;
    post(DownloadEventType::kDownloadPartSucceed, {}, DownloadPartEventInfo{r.PartNumber, r.RangeStart, r.RangeEnd});
  };
  plan.failed = [&](const Error& err) { post(DownloadEventType::kDownloadPartFailed, err); };
  plan.aborted = [&](const Error& err) { post(DownloadEventType::kDownloadPartAborted, err); };
  if (in.EnableCheckpoint) {
    plan.write_checkpoint = [&] { (void)WriteCheckpointFile(cp.checkpointPath, EncodeCheckpoint(cp)); };
    plan.remove_checkpoint = remove_checkpoint;
    plan.last_write_to_caller = true;
  }
  plan.started = [&] {
    if (in.DataTransferListener) {
      in.DataTransferListener->DataTransferStatusChange(
          {cp.ObjectInfo.ObjectSize, 0, 0, DataTransferType::kTransferStarted, 0});
    }
  };

  TaskGroupEnd end = RunTaskGroup(ctx, in.CancelHook.get(), plan);
  if (end.fatal) {
    ::unlink(in.TempFile.c_str());
    return Fail(end.fatal);
  }
  if (in.CancelHook && in.CancelHook->GivenUp()) {
    end.unwritten = false;
    remove_checkpoint();
    ::unlink(in.TempFile.c_str());
  }
  if (end.succeeded < static_cast<int64_t>(pending.size())) {
    return Fail(NewClientError("obx: some download task failed."));
  }
  if (with_crc && head->Meta.HashCrc64ecma != 0 && CombineCrcInDownload(cp.PartsInfo) != head->Meta.HashCrc64ecma) {
    WriteLeftRecord(end, plan);
    return Fail(NewClientError("obx: crc of entire file mismatch."));
  }
  if (::rename(in.TempFile.c_str(), in.TargetPath.c_str()) != 0) {
    Error err = Errno("rename", in.TempFile);
    WriteLeftRecord(end, plan);
    post(DownloadEventType::kRenameTempFileFailed, err);
    return Fail(err);
  }
  post(DownloadEventType::kRenameTempFileSucceed);
  remove_checkpoint();
  return head;
}

}  // namespace zarn::obx
