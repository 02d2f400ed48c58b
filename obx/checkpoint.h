// The records a resumable transfer keeps on disk between calls: what the
// transfer is, which numbered parts it was cut into and which of them are
// done. Here are their JSON forms, where their files lie, how the parts are
// planned, and the structural checks a loaded record must pass before a
// transfer trusts it (a crafted or torn file must not steer a transfer).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"
#include "obx/frame.h"

namespace zarn::obx {

// Part sizes of the resumable transfers: the size a 0 stands for, and the
// bounds of the upload and the download.
inline constexpr int64_t kDefaultTransferPartSize = 20971520;
inline constexpr int64_t kMinTransferPartSize = 5242880;
inline constexpr int64_t kMaxTransferPartSize = 5368709120;

struct UploadPartInfo {
  int64_t PartNumber = 0;
  int64_t PartSize = 0;
  uint64_t Offset = 0;
  std::string ETag;
  uint64_t HashCrc64Ecma = 0;
  bool IsCompleted = false;
};

struct UploadFileInfo {
  int64_t LastModified = 0;  // whole Unix seconds
  int64_t Size = 0;
  // What whole seconds and the size miss of a rewritten source: the
  // modification's nanoseconds, the file's inode and its change time (which
  // a restored modification time leaves alone), in nanoseconds.
  int64_t LastModifiedNanos = 0;
  uint64_t Inode = 0;
  int64_t ChangeTime = 0;
};

struct UploadCheckpoint {
  std::string checkpointPath;  // not stored
  std::string Bucket;
  std::string Key;
  std::string UploadID;
  int64_t PartSize = 0;
  std::string SSECAlgorithm;
  std::string SSECKeyMD5;
  std::string EncodingType;
  std::string FilePath;
  UploadFileInfo FileInfo;
  std::vector<UploadPartInfo> PartsInfo;
  // While no upload id is recorded: when (Unix nanoseconds, this machine's
  // clock) the upload's creation was about to be asked for, so that a call
  // killed before it recorded the id can be cleaned up after. 0 otherwise.
  int64_t CreateSentAt = 0;
};

// The object as a HEAD saw it (download and copy records).
struct CheckpointObjectInfo {
  std::string Etag;
  uint64_t HashCrc64Ecma = 0;
  Time LastModified;
  int64_t ObjectSize = 0;
};

struct DownloadPartInfo {
  int64_t PartNumber = 0;
  int64_t RangeStart = 0;
  int64_t RangeEnd = 0;  // inclusive
  uint64_t HashCrc64Ecma = 0;
  bool IsCompleted = false;
};

struct DownloadFileInfo {
  std::string FilePath;
  std::string TempFilePath;
};

struct DownloadCheckpoint {
  std::string checkpointPath;  // not stored
  std::string Bucket;
  std::string Key;
  std::string VersionID;
  int64_t PartSize = 0;
  std::string IfMatch;
  Time IfModifiedSince;
  std::string IfNoneMatch;
  Time IfUnmodifiedSince;
  std::string SSECAlgorithm;
  std::string SSECKeyMD5;
  CheckpointObjectInfo ObjectInfo;
  DownloadFileInfo FileInfo;
  std::vector<DownloadPartInfo> PartsInfo;
  std::string TempFilePath;
};

struct CopyPartInfo {
  int64_t PartNumber = 0;
  std::string CopySourceRange;
  int64_t CopySourceRangeStart = 0;
  int64_t CopySourceRangeEnd = 0;  // inclusive
  std::string ETag;
  bool IsCompleted = false;
  bool IsZeroSize = false;
};

struct CopyCheckpoint {
  std::string Bucket;
  std::string Key;
  std::string SrcBucket;
  std::string SrcKey;
  std::string SrcVersionID;
  int64_t PartSize = 0;
  std::string UploadID;
  std::string CopySourceIfMatch;
  Time CopySourceIfModifiedSince;
  std::string CopySourceIfNoneMatch;
  Time CopySourceIfUnmodifiedSince;
  std::string CopySourceSSECAlgorithm;
  std::string CopySourceSSECKeyMD5;
  std::string SSECAlgorithm;
  std::string SSECKeyMD5;
  std::string EncodingType;
  CheckpointObjectInfo CopySourceObjectInfo;
  std::vector<CopyPartInfo> PartsInfo;
  std::string CheckpointPath;
  // As in the upload's record.
  int64_t CreateSentAt = 0;
};

// Compact JSON of a record, keys in their fixed order.
std::string EncodeCheckpoint(const UploadCheckpoint& cp);
std::string EncodeCheckpoint(const DownloadCheckpoint& cp);
std::string EncodeCheckpoint(const CopyCheckpoint& cp);
// Fills `cp` from JSON text; false when the text is not a record of that
// kind (what was read before the fault stays).
bool DecodeCheckpoint(std::string_view text, UploadCheckpoint& cp);
bool DecodeCheckpoint(std::string_view text, DownloadCheckpoint& cp);
bool DecodeCheckpoint(std::string_view text, CopyCheckpoint& cp);

// Whether the parts cut the whole of `size` bytes in order: numbers 1..n,
// each range starting where the one before ended.
bool PartsTile(const std::vector<UploadPartInfo>& parts, int64_t size);
bool PartsTile(const std::vector<DownloadPartInfo>& parts, int64_t size);
bool PartsTile(const std::vector<CopyPartInfo>& parts, int64_t size);

// "bytes=<start>-<end>", the range text of a part copy.
std::string CopyRangeText(int64_t start, int64_t end);
// Whether the clean path `joined` lies inside `folder`.
bool InsideFolder(const std::string& folder, const std::string& joined);
// Whether `target` lies inside `folder` by its letters and stays there also
// when the links on its way are followed.
bool StaysInside(const std::string& folder, const std::string& target);

// The part lists of a fresh record; `part_size` is positive.
Result<std::vector<UploadPartInfo>> PlanUploadParts(int64_t size, int64_t part_size);
std::vector<DownloadPartInfo> PlanDownloadParts(int64_t length, int64_t part_size);
Result<std::vector<CopyPartInfo>> PlanCopyParts(int64_t size, int64_t part_size);

// URL-safe padded Base64 of the MD5 of "bucket.key" (or
// "bucket.key.version" when a version is given).
std::string CheckpointPathMd5(std::string_view bucket, std::string_view key, std::string_view version_id = "");
// An existing folder; when nothing can be read there, a path that is empty
// or ends with '/'.
bool IsDirPath(const std::string& path);
// `path` joined with `name` when `path` is a folder, else `path`.
std::string WithSuffixIfDir(const std::string& path, const std::string& name);
std::string UploadCheckpointFilePath(const std::string& checkpoint_file, const std::string& file_path,
                                     const std::string& bucket, const std::string& key);
std::string DownloadCheckpointFilePath(const std::string& checkpoint_file, const std::string& file_path,
                                       const std::string& bucket, const std::string& key,
                                       const std::string& version_id);
// The copy's checkpoint path; a name whose ".." elements would leave the
// folder it is joined to gives "invalid checkpoint file path".
Result<std::string> CopyCheckpointFilePath(const std::string& checkpoint_file, const std::string& src_bucket,
                                           const std::string& src_key, const std::string& src_version_id,
                                           const std::string& bucket, const std::string& key);

// The text of a checkpoint file; nothing when it cannot be read.
std::optional<std::string> ReadCheckpointFile(const std::string& path);
// Replaces the file whole (a crash leaves the old or the new record); an
// existing file keeps its mode, a new one gets 0600.
Error WriteCheckpointFile(const std::string& path, std::string_view text);
// Creates the folder of `path` with its parents when nothing is there;
// "dir name same as file name. " when something else is.
Error CheckAndCreateDir(const std::string& path);
// Removes the file; failures are ignored.
void RemoveCheckpointFile(const std::string& path);

}  // namespace zarn::obx
