#include "obx/download_file.h"

#include <fcntl.h>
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
#include "obx/resumable_session.h"

namespace zarn::obx {

namespace files = store::files;

namespace {

Error Errno(const std::string& op, const std::string& path) {
  Error cause = Error::New(op + " " + path + ": " + std::strerror(errno));
  return NewClientError(cause.Text(), cause);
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

// The download's record and its part work: each part is a range of the
// object read into its place in the temporary file.
class DownloadWork final : public PartsRecordWork<DownloadCheckpoint, DownloadPartInfo> {
 public:
  DownloadWork(ClientV2& c, const DownloadFileInput& in, const HeadObjectV2Output& head,
               std::function<void(const DownloadPartInfo&)> part_event)
      : c_(c), in_(in), head_(head), part_event_(std::move(part_event)), with_crc_(c.enableCRC) {}
  ~DownloadWork() override { CloseTemp(); }

  // Opens the temporary file that every part writes through; `create`
  // makes it (empty) first. A file that nothing could resume (checkpoints
  // off, `unnamed`) gets its name only once it is whole, so that a call
  // killed midway leaves nothing behind; where the file system cannot make
  // a file without a name, it is named from the start.
  Error OpenTemp(bool create, bool unnamed = false) {
    CloseTemp();
    if (unnamed) {
      const std::string dir = files::ParentOf(in_.TempFile);
      fd_ = ::open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
      unnamed_ = fd_ >= 0;
      if (unnamed_) return {};
    }
    const int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT | O_TRUNC : 0);
    fd_ = ::open(in_.TempFile.c_str(), flags, 0666);
    if (fd_ < 0) return Errno("open", in_.TempFile);
    return {};
  }
  // Gives an unnamed temporary file its name, replacing what is there.
  Error NameTemp() {
    if (!unnamed_) return {};
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    if (::unlink(in_.TempFile.c_str()) != 0 && errno != ENOENT) return Errno("remove", in_.TempFile);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, in_.TempFile.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      return Errno("link", in_.TempFile);
    }
    unnamed_ = false;
    return {};
  }
  void CloseTemp() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Removes the temporary file: its name, or, unnamed, the file itself.
  void DropTemp() {
    const bool named = !unnamed_;
    CloseTemp();
    unnamed_ = false;
    if (named) ::unlink(in_.TempFile.c_str());
  }
  // Marks undone every completed range whose bytes in the temporary file
  // no longer give its recorded CRC-64 (a range without one cannot be
  // trusted either): such ranges are read again.
  void VerifyCompleted() {
    for (auto& p : cp.PartsInfo) {
      if (!p.IsCompleted) continue;
      auto crc = FileRangeCrc(fd_, p.RangeStart, p.RangeEnd - p.RangeStart + 1);
      if (!crc || p.HashCrc64Ecma == 0 || *crc != p.HashCrc64Ecma) p.IsCompleted = false;
    }
  }
  void Plan() override {
    PartsRecordWork::Plan();
    progress_ = std::make_shared<SharedTransferProgress>();
    progress_->total = cp.ObjectInfo.ObjectSize;
    for (const auto& p : cp.PartsInfo) {
      if (p.IsCompleted) progress_->consumed += p.RangeEnd - p.RangeStart + 1;
    }
  }
  // The temporary file cut to the object's length.
  Error Settle() {
    if (::ftruncate(fd_, static_cast<off_t>(cp.ObjectInfo.ObjectSize)) != 0) return Errno("truncate", in_.TempFile);
    return {};
  }
  uint64_t FileCrc() const { return FileRangeCrc(fd_, 0, cp.ObjectInfo.ObjectSize).value_or(0); }

  Error MakeDurable() override {
    if (fd_ >= 0 && ::fsync(fd_) != 0) return Errno("sync", in_.TempFile);
    return {};
  }
  int64_t TotalBytes() const override { return cp.ObjectInfo.ObjectSize; }
  Error RunPart(const Ctx& ctx, size_t i) override {
    const DownloadPartInfo& part = pending_[i];
    GetObjectV2Input get;
    get.Bucket = in_.Head.Bucket;
    get.Key = in_.Head.Key;
    get.VersionID = in_.Head.VersionID;
    get.Conditions = in_.Head.Conditions;
    // Every range comes from the object the HEAD saw.
    if (get.Conditions.IfMatch.empty()) get.Conditions.IfMatch = head_.Meta.ETag;
    get.Range = "bytes=" + std::to_string(part.RangeStart) + "-" + std::to_string(part.RangeEnd);
    get.TrafficLimit = in_.TrafficLimit;
    get.Generic = in_.Head.Generic;
    auto got = GetObjectV2(c_, ctx, &get);
    if (!got) return got.error();
    std::shared_ptr<httpx::Reader> body = got->Content;
    if (in_.DataTransferListener) {
      body = std::make_shared<ParallelListenerReader>(body, in_.DataTransferListener, progress_);
    }
    if (in_.RateLimiter) body = std::make_shared<LimiterReader>(body, in_.RateLimiter);
    const int64_t want = part.RangeEnd - part.RangeStart + 1;
    Error failure;
    int64_t copied = 0;
    uint64_t crc = 0;
    {
      // Every part writes its own range through the one descriptor.
      PartWriter out(fd_, in_.TempFile, part.RangeStart, with_crc_, buffers_);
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
    if (failure) return failure;
    if (copied != want) {
      return Error::New("io copy want length " + std::to_string(want) + " but get " + std::to_string(copied) + ". ");
    }
    results_[i] = {part.PartNumber, part.RangeStart, part.RangeEnd, with_crc_ ? crc : 0, true};
    return {};
  }

 private:
  void PartRecorded(const DownloadPartInfo& r) override { part_event_(r); }

  ClientV2& c_;
  const DownloadFileInput& in_;
  const HeadObjectV2Output& head_;
  std::function<void(const DownloadPartInfo&)> part_event_;
  const bool with_crc_;
  int fd_ = -1;
  bool unnamed_ = false;
  BufferPool buffers_;
  std::shared_ptr<SharedTransferProgress> progress_;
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

  // Where the object goes, settled before anything is asked of the server:
  // a key that would leave the folder target is refused without a request.
  const bool into_folder = IsDirPath(in.FilePath);
  in.TargetPath = in.FilePath;
  if (into_folder) {
    in.TargetPath = files::CleanPath(in.FilePath + "/" + in.Head.Key);
    if (!StaysInside(in.FilePath, in.TargetPath)) {
      return Fail(errs::InvalidFilePath());
    }
  }
  auto head = HeadObjectV2(c, ctx, &in.Head);
  if (!head) return Fail(head.error());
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

  auto post = [&](DownloadEventType type, const Error& err, std::optional<DownloadPartEventInfo> part) {
    if (!in.DownloadEventListener) return;
    DownloadEvent e;
    e.Type = type;
    e.Err = err;
    e.Bucket = in.Head.Bucket;
    e.Key = in.Head.Key;
    e.VersionID = in.Head.VersionID;
    e.FilePath = in.TargetPath;
    if (!in.CheckpointFile.empty()) e.CheckpointFile = in.CheckpointFile;
    if (!in.TempFile.empty()) e.TempFilePath = in.TempFile;
    e.DowloadPartInfo = std::move(part);
    in.DownloadEventListener->EventChange(e);
  };
  DownloadWork work(c, in, *head, [&](const DownloadPartInfo& r) {
    post(DownloadEventType::kDownloadPartSucceed, {}, DownloadPartEventInfo{r.PartNumber, r.RangeStart, r.RangeEnd});
  });
  SessionSetup setup{in.EnableCheckpoint, in.CheckpointFile, in.TaskNum, in.CancelHook.get(), in.DataTransferListener,
                     [&](SessionEvent kind, const Error& err) {
                       post(static_cast<DownloadEventType>(kind), err, std::nullopt);
                     }};
  ResumableSession session(c, ctx, setup, work);
  auto create_temp = [&]() -> Error {
    Error err = CheckAndCreateDir(in.TempFile);
    if (!err) err = work.OpenTemp(true, !in.EnableCheckpoint);
    if (err) {
      session.Post(SessionEvent::kStartFailed, err);
      return NewClientError("obx: create temp file failed.", err);
    }
    session.Post(SessionEvent::kStartSucceed);
    return {};
  };

  bool resumed = false;
  if (auto text = session.ReadRecord()) {
    DownloadCheckpoint loaded;
    if (DecodeCheckpoint(*text, loaded) && DownloadValid(loaded, in, *head)) {
      const std::string temp = loaded.TempFilePath.empty() ? in.TargetPath + ".temp" : loaded.TempFilePath;
      const std::string fresh_temp = in.TempFile;
      in.TempFile = temp;
      if (Error gone = work.OpenTemp(false)) {
        // A record whose temporary file is gone starts over.
        in.TempFile = fresh_temp;
      } else {
        work.cp = std::move(loaded);
        work.cp.checkpointPath = in.CheckpointFile;
        work.VerifyCompleted();
        resumed = true;
      }
    } else if (!loaded.TempFilePath.empty() && loaded.TempFilePath != in.TempFile &&
               IsTempFileOf(in.TargetPath, loaded.TempFilePath)) {
      // The replaced record's temporary file goes with it, but only when
      // its name says it is one of this target's.
      ::unlink(loaded.TempFilePath.c_str());
    }
  }
  if (!resumed) {
    work.cp = FreshDownloadCheckpoint(in, *head);
    if (in.EnableCheckpoint) {
      std::string dir = files::ParentOf(in.CheckpointFile);
      struct stat st{};
      if (::stat(dir.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return Fail(NewClientError("Fail to create folder due to a same file exists."));
      } else if (Error err = files::MakeDirs(dir, 0777)) {
        return Fail(NewClientError(err.Text(), err));
      }
      // The record that names the temporary file comes first: a call killed
      // before it writes anything leaves no file that nothing names.
      if (Error err = session.WriteRecord()) return Fail(err);
    }
    if (Error err = create_temp()) {
      session.RemoveRecord();
      return Fail(err);
    }
  }
  auto drop_all = [&] {
    session.RemoveRecord();
    work.DropTemp();
  };
  // A call that ends short keeps its temporary file for the next call when
  // a record names it; without one, nothing could take it up again.
  auto drop_if_unresumable = [&] {
    if (!in.EnableCheckpoint) work.DropTemp();
  };

  work.Plan();
  const auto pending = static_cast<int64_t>(work.PendingParts());
  TaskGroupEnd end = session.RunParts();
  if (end.fatal) {
    work.DropTemp();
    return Fail(end.fatal);
  }
  if (session.GivenUp()) {
    end.unwritten = false;
    drop_all();
    return Fail(NewClientError("obx: some download task failed."));
  }
  if (end.succeeded < pending) {
    drop_if_unresumable();
    return Fail(NewClientError("obx: some download task failed."));
  }
  // The whole object is checked in the file's own bytes, which is what the
  // caller gets; a mismatch leaves nothing that a later call would trust.
  if (Error err = work.Settle()) {
    session.WriteLeft(end);
    drop_if_unresumable();
    return Fail(err);
  }
  if (c.enableCRC && head->Meta.HashCrc64ecma != 0 && work.FileCrc() != head->Meta.HashCrc64ecma) {
    end.unwritten = false;
    drop_all();
    return Fail(NewClientError("obx: crc of entire file mismatch."));
  }
  Error named = work.NameTemp();
  work.CloseTemp();
  if (named || ::rename(in.TempFile.c_str(), in.TargetPath.c_str()) != 0) {
    Error err = named ? named : Errno("rename", in.TempFile);
    session.WriteLeft(end);
    drop_if_unresumable();
    session.Post(SessionEvent::kEndFailed, err);
    return Fail(err);
  }
  session.Post(SessionEvent::kEndSucceed);
  session.RemoveRecord();
  return head;
}

}  // namespace zarn::obx
