/*
 * Keeps the progress records of resumable uploads, downloads and copies: it plans their parts,
 * turns the records into JSON and back, and names, writes and reads the files that hold them. A
 * new record gets its list from a Plan function, goes through EncodeCheckpoint and Writer, and is
 * stored by WriteCheckpointFile. On the way back ReadCheckpointFile yields the text and
 * DecodeCheckpoint fills a record through In. Decoding checks JSON types only, so PartsTile is the
 * separate test that a part list covers the object exactly. The path functions choose where a
 * record lives, and for copies also refuse a name that leads out of its folder.
 */
#include "obx/checkpoint.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "base/core/json_library.h"
#include "base/digest/digest.h"
#include "base/files/files.h"
#include "base/gofmt/gofmt.h"
#include "base/jsonx/json.h"
#include "base/text/base64.h"
#include "obx/errors.h"

namespace zarn::obx {

namespace files = store::files;
using J = nlohmann::json;

namespace {

// Uploads and copies are held to this limit both when planned and when a stored list is checked;
// downloads are not.
constexpr int64_t kMaxParts = 10000;
// Stands for an unset Time in the JSON. TimeText writes it and In::TimeAt turns exactly this text
// back into Time{}, so an unset time survives the round trip.
constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";

std::string TimeText(const Time& t) { return t.IsZero() ? std::string(kZeroTime) : gofmt::RFC3339Nano(t.t); }

// Compact JSON of a record, written straight into one string: keys in the
// order given, strings escaped as the project's JSON writer escapes a
// request body, so the bytes are those of that writer's rendering of the
// same record. Str and Num write a key only when the value is set (the
// record's "non-empty" keys) unless `always`.
class Writer {
 public:
  explicit Writer(size_t reserve) { out_.reserve(reserve); }

  void Open() {
    out_ += '{';
    first_ = true;
  }
  // The object just closed is itself a value of the one around it, so the next key there needs a
  // comma, even after an empty object. After {"FileInfo":{} the following key must start with ",".
  // This is why one flag serves nested objects as well.
  void Close() {
    out_ += '}';
    first_ = false;
  }
  // Writes the name and colon only; the caller must follow it with exactly one value.
  void Key(std::string_view key) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += '"';
    out_ += key;  // the record's own keys: plain ASCII, nothing to escape
    out_ += "\":";
  }
  void Str(std::string_view key, std::string_view v, bool always = false) {
    if (v.empty() && !always) return;
    Key(key);
    jsonx::AppendString(out_, v, true);
  }
  template <typename N>
  void Num(std::string_view key, N v, bool always = false) {
    if (v == 0 && !always) return;
    Key(key);
    // Room for the longest 64-bit value: 20 characters, either the digits of the largest unsigned
    // or the sign and digits of the smallest signed. The conversion therefore cannot run out of
    // space, and its error code is not looked at.
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, res.ptr);
  }
  // Written for false as well; unlike Str and Num there is no value that leaves the key out.
  void Bool(std::string_view key, bool v) {
    Key(key);
    out_ += v ? "true" : "false";
  }
  // The object as a HEAD saw it; the copy record writes every key.
  void ObjectInfo(const CheckpointObjectInfo& o, bool always) {
    Open();
    Str("Etag", o.Etag, always);
    Num("HashCrc64Ecma", o.HashCrc64Ecma, always);
    // Written in both records even when the other keys may be left out, since an unset time has a
    // text of its own.
    Str("LastModified", TimeText(o.LastModified), true);
    Num("ObjectSize", o.ObjectSize, always);
    Close();
  }
  template <typename T, typename F>
  void List(std::string_view key, const std::vector<T>& items, F one) {
    Key(key);
    out_ += '[';
    for (size_t i = 0; i < items.size(); ++i) {
      // The commas between items are placed here because first_ follows keys, not list items.
      // `one` writes keys into an object that is already open and must not open or close it.
      if (i > 0) out_ += ',';
      Open();
      one(*this, items[i]);
      Close();
    }
    out_ += ']';
  }
  // Gives the text away, so this is the last call on a writer.
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
  bool first_ = true;
};

// A reader of one JSON object that remembers the first fault.
class In {
 public:
  // Anything but an object counts as a fault at once, and the reads that follow then do nothing.
  // Only a reference is kept, so the JSON value must outlive this reader.
  explicit In(const J& j) : j_(j), ok_(j.is_object()) {}
  bool ok() const { return ok_; }

  void Str(const char* key, std::string& out) { Read(key, [&](const J& v) { return Take(v, v.is_string(), out); }); }
  void Bool(const char* key, bool& out) { Read(key, [&](const J& v) { return Take(v, v.is_boolean(), out); }); }
  void Int(const char* key, int64_t& out) {
    // A floating-point number is a fault; it is not rounded.
    Read(key, [&](const J& v) { return Take(v, v.is_number_integer(), out); });
  }
  void Uint(const char* key, uint64_t& out) {
    // The library marks a parsed non-negative number as unsigned but may hold the same value as
    // signed, so both are taken. A negative one is refused, since -1 would otherwise turn into
    // 18446744073709551615.
    Read(key, [&](const J& v) { return Take(v, v.is_number_unsigned() || (v.is_number_integer() && v >= 0), out); });
  }
  void TimeAt(const char* key, Time& out) {
    Read(key, [&](const J& v) {
      if (!v.is_string()) return false;
      const auto& s = v.get_ref<const std::string&>();
      if (s == kZeroTime) {
        out = Time{};
        return true;
      }
      auto t = gofmt::ParseRFC3339(s);
      if (!t) return false;
      out.t = *t;
      return true;
    });
  }
  // A nested object or list, handed to `fn` when present.
  template <typename F>
  void Nested(const char* key, F fn) {
    // `fn` returning false marks this object as faulty too, which is how a fault deep inside a
    // record reaches the top.
    Read(key, [&](const J& v) { return fn(v); });
  }

 private:
  template <typename T>
  static bool Take(const J& v, bool kind_ok, T& out) {
    // The kind is checked before get, which throws when a string is asked of another type and
    // silently converts between numbers and booleans.
    if (!kind_ok) return false;
    out = v.get<T>();
    return true;
  }
  template <typename F>
  void Read(const char* key, F fn) {
    if (!ok_) return;
    auto it = j_.find(key);
    // A missing or null key is no fault and leaves the field as it was. The encoders rely on this
    // when they omit empty values.
    if (it == j_.end() || it->is_null()) return;
    if (!fn(*it)) ok_ = false;
  }

  const J& j_;
  bool ok_;
};

// One bad item fails the whole list. `out` is emptied first, so on failure it holds the items read
// before the bad one.
template <typename T, typename F>
bool DecodeList(const J& v, std::vector<T>& out, F one) {
  if (!v.is_array()) return false;
  out.clear();
  for (const auto& e : v) {
    In in(e);
    T item;
    one(in, item);
    if (!in.ok()) return false;
    out.push_back(std::move(item));
  }
  return true;
}

// Shared by the download and copy records: the copy record spells its own keys in snake case but
// keeps these names inside the object info.
bool ReadObjectInfo(const J& v, CheckpointObjectInfo& o) {
  In in(v);
  in.Str("Etag", o.Etag);
  in.Uint("HashCrc64Ecma", o.HashCrc64Ecma);
  in.TimeAt("LastModified", o.LastModified);
  in.Int("ObjectSize", o.ObjectSize);
  return in.ok();
}

// Text that does not parse leaves `cp` untouched, but a fault found while filling leaves it partly
// filled. Start from a fresh record and use it only when the result is true.
template <typename C>
bool DecodeWith(std::string_view text, C& cp, bool (*fill)(const J&, C&)) {
  auto j = jsonx::Parse(text);
  if (!j) return false;
  return fill(*j, cp);
}

// The key names must match those of EncodeCheckpoint letter for letter: a misspelt key is not
// reported, its field just keeps its old value. For the same reason "{}" decodes without a fault,
// and the caller has to judge the contents.
bool FillUpload(const J& j, UploadCheckpoint& cp) {
  In in(j);
  in.Str("Bucket", cp.Bucket);
  in.Str("Key", cp.Key);
  in.Str("UploadID", cp.UploadID);
  in.Int("PartSize", cp.PartSize);
  in.Str("SSECAlgorithm", cp.SSECAlgorithm);
  in.Str("SSECKeyMD5", cp.SSECKeyMD5);
  in.Str("EncodingType", cp.EncodingType);
  in.Str("FilePath", cp.FilePath);
  in.Nested("FileInfo", [&](const J& v) {
    In f(v);
    f.Int("LastModified", cp.FileInfo.LastModified);
    f.Int("Size", cp.FileInfo.Size);
    f.Int("LastModifiedNanos", cp.FileInfo.LastModifiedNanos);
    f.Uint("Inode", cp.FileInfo.Inode);
    f.Int("ChangeTime", cp.FileInfo.ChangeTime);
    return f.ok();
  });
  in.Nested("PartsInfo", [&](const J& v) {
    return DecodeList(v, cp.PartsInfo, [](In& p, UploadPartInfo& part) {
      p.Int("PartNumber", part.PartNumber);
      p.Int("PartSize", part.PartSize);
      p.Uint("Offset", part.Offset);
      p.Str("ETag", part.ETag);
      p.Uint("HashCrc64Ecma", part.HashCrc64Ecma);
      p.Bool("IsCompleted", part.IsCompleted);
    });
  });
  in.Int("CreateSentAt", cp.CreateSentAt);
  return in.ok();
}

bool FillDownload(const J& j, DownloadCheckpoint& cp) {
  In in(j);
  in.Str("Bucket", cp.Bucket);
  in.Str("Key", cp.Key);
  in.Str("VersionID", cp.VersionID);
  in.Int("PartSize", cp.PartSize);
  in.Str("IfMatch", cp.IfMatch);
  in.TimeAt("IfModifiedSince", cp.IfModifiedSince);
  in.Str("IfNoneMatch", cp.IfNoneMatch);
  in.TimeAt("IfUnmodifiedSince", cp.IfUnmodifiedSince);
  in.Str("SSECAlgorithm", cp.SSECAlgorithm);
  in.Str("SSECKeyMD5", cp.SSECKeyMD5);
  in.Nested("ObjectInfo", [&](const J& v) { return ReadObjectInfo(v, cp.ObjectInfo); });
  in.Nested("FileInfo", [&](const J& v) {
    In f(v);
    f.Str("FilePath", cp.FileInfo.FilePath);
    f.Str("TempFilePath", cp.FileInfo.TempFilePath);
    return f.ok();
  });
  in.Nested("PartsInfo", [&](const J& v) {
    return DecodeList(v, cp.PartsInfo, [](In& p, DownloadPartInfo& part) {
      p.Int("PartNumber", part.PartNumber);
      p.Int("RangeStart", part.RangeStart);
      p.Int("RangeEnd", part.RangeEnd);
      p.Uint("HashCrc64Ecma", part.HashCrc64Ecma);
      p.Bool("IsCompleted", part.IsCompleted);
    });
  });
  // A field apart from the one inside FileInfo; nothing here makes the two agree.
  in.Str("TempFilePath", cp.TempFilePath);
  return in.ok();
}

bool FillCopy(const J& j, CopyCheckpoint& cp) {
  In in(j);
  in.Str("bucket", cp.Bucket);
  in.Str("key", cp.Key);
  in.Str("src_bucket", cp.SrcBucket);
  in.Str("src_key", cp.SrcKey);
  in.Str("src_version_id", cp.SrcVersionID);
  in.Int("part_size", cp.PartSize);
  in.Str("upload_id", cp.UploadID);
  in.Str("copy_source_if_match", cp.CopySourceIfMatch);
  in.TimeAt("copy_source_if_modified_since", cp.CopySourceIfModifiedSince);
  in.Str("copy_source_if_none_match", cp.CopySourceIfNoneMatch);
  in.TimeAt("copy_source_if_unmodified_since", cp.CopySourceIfUnmodifiedSince);
  in.Str("copy_source_ssec_algorithm", cp.CopySourceSSECAlgorithm);
  in.Str("copy_source_ssec_key_md5", cp.CopySourceSSECKeyMD5);
  in.Str("ssec_algorithm", cp.SSECAlgorithm);
  in.Str("ssec_key_md5", cp.SSECKeyMD5);
  in.Str("encoding_type", cp.EncodingType);
  in.Nested("copy_source_object_info", [&](const J& v) { return ReadObjectInfo(v, cp.CopySourceObjectInfo); });
  in.Nested("parts_info", [&](const J& v) {
    return DecodeList(v, cp.PartsInfo, [](In& p, CopyPartInfo& part) {
      p.Int("part_number", part.PartNumber);
      p.Str("copy_source_range", part.CopySourceRange);
      p.Int("copy_source_range_start", part.CopySourceRangeStart);
      p.Int("copy_source_range_end", part.CopySourceRangeEnd);
      p.Str("etag", part.ETag);
      p.Bool("is_completed", part.IsCompleted);
      p.Bool("is_zero_size", part.IsZeroSize);
    });
  });
  in.Str("checkpoint_path", cp.CheckpointPath);
  in.Int("create_sent_at", cp.CreateSentAt);
  return in.ok();
}

// The number of parts of `size` bytes in parts of `part_size`.
int64_t PartCount(int64_t size, int64_t part_size) { return size / part_size + (size % part_size != 0 ? 1 : 0); }

}  // namespace

std::string EncodeCheckpoint(const UploadCheckpoint& cp) {
  // The reserved size is an estimate, a fixed share plus one for each part, to save reallocations;
  // a longer record simply grows the string.
  Writer w(256 + cp.PartsInfo.size() * 128);
  w.Open();
  w.Str("Bucket", cp.Bucket);
  w.Str("Key", cp.Key);
  w.Str("UploadID", cp.UploadID);
  w.Num("PartSize", cp.PartSize, true);
  w.Str("SSECAlgorithm", cp.SSECAlgorithm);
  w.Str("SSECKeyMD5", cp.SSECKeyMD5);
  w.Str("EncodingType", cp.EncodingType);
  w.Str("FilePath", cp.FilePath);
  w.Key("FileInfo");
  w.Open();
  w.Num("LastModified", cp.FileInfo.LastModified);
  // Zero is a real size, that of an empty file, so it is written. The other four numbers are left
  // out when zero.
  w.Num("Size", cp.FileInfo.Size, true);
  w.Num("LastModifiedNanos", cp.FileInfo.LastModifiedNanos);
  w.Num("Inode", cp.FileInfo.Inode);
  w.Num("ChangeTime", cp.FileInfo.ChangeTime);
  w.Close();
  // With no parts the key is left out altogether, whereas the copy record writes an empty list.
  if (!cp.PartsInfo.empty()) {
    w.List("PartsInfo", cp.PartsInfo, [](Writer& e, const UploadPartInfo& p) {
      e.Num("PartNumber", p.PartNumber, true);
      e.Num("PartSize", p.PartSize, true);
      // The first part starts at offset 0, so zero must be written here and not taken for unset.
      e.Num("Offset", p.Offset, true);
      e.Str("ETag", p.ETag);
      e.Num("HashCrc64Ecma", p.HashCrc64Ecma);
      e.Bool("IsCompleted", p.IsCompleted);
    });
  }
  w.Num("CreateSentAt", cp.CreateSentAt);
  w.Close();
  return w.Take();
}

std::string EncodeCheckpoint(const DownloadCheckpoint& cp) {
  Writer w(512 + cp.PartsInfo.size() * 112);
  w.Open();
  w.Str("Bucket", cp.Bucket);
  w.Str("Key", cp.Key);
  w.Str("VersionID", cp.VersionID);
  w.Num("PartSize", cp.PartSize);
  w.Str("IfMatch", cp.IfMatch);
  w.Str("IfModifiedSince", TimeText(cp.IfModifiedSince), true);
  w.Str("IfNoneMatch", cp.IfNoneMatch);
  w.Str("IfUnmodifiedSince", TimeText(cp.IfUnmodifiedSince), true);
  w.Str("SSECAlgorithm", cp.SSECAlgorithm);
  w.Str("SSECKeyMD5", cp.SSECKeyMD5);
  w.Key("ObjectInfo");
  w.ObjectInfo(cp.ObjectInfo, false);
  w.Key("FileInfo");
  w.Open();
  w.Str("FilePath", cp.FileInfo.FilePath);
  w.Str("TempFilePath", cp.FileInfo.TempFilePath);
  w.Close();
  if (!cp.PartsInfo.empty()) {
    w.List("PartsInfo", cp.PartsInfo, [](Writer& e, const DownloadPartInfo& p) {
      e.Num("PartNumber", p.PartNumber);
      e.Num("RangeStart", p.RangeStart, true);
      // Left out when zero, which happens for a first part of a single byte, range 0 to 0.
      // Decoding then leaves the field at its initial value.
      e.Num("RangeEnd", p.RangeEnd);
      e.Num("HashCrc64Ecma", p.HashCrc64Ecma);
      e.Bool("IsCompleted", p.IsCompleted);
    });
  }
  w.Str("TempFilePath", cp.TempFilePath);
  w.Close();
  return w.Take();
}

// Writes every key even when its value is empty, with create_sent_at as the one exception. A new
// field needs the same treatment here and a matching line in FillCopy.
std::string EncodeCheckpoint(const CopyCheckpoint& cp) {
  Writer w(768 + cp.PartsInfo.size() * 192);
  w.Open();
  w.Str("bucket", cp.Bucket, true);
  w.Str("key", cp.Key, true);
  w.Str("src_bucket", cp.SrcBucket, true);
  w.Str("src_key", cp.SrcKey, true);
  w.Str("src_version_id", cp.SrcVersionID, true);
  w.Num("part_size", cp.PartSize, true);
  w.Str("upload_id", cp.UploadID, true);
  w.Str("copy_source_if_match", cp.CopySourceIfMatch, true);
  w.Str("copy_source_if_modified_since", TimeText(cp.CopySourceIfModifiedSince), true);
  w.Str("copy_source_if_none_match", cp.CopySourceIfNoneMatch, true);
  w.Str("copy_source_if_unmodified_since", TimeText(cp.CopySourceIfUnmodifiedSince), true);
  w.Str("copy_source_ssec_algorithm", cp.CopySourceSSECAlgorithm, true);
  w.Str("copy_source_ssec_key_md5", cp.CopySourceSSECKeyMD5, true);
  w.Str("ssec_algorithm", cp.SSECAlgorithm, true);
  w.Str("ssec_key_md5", cp.SSECKeyMD5, true);
  w.Str("encoding_type", cp.EncodingType, true);
  w.Key("copy_source_object_info");
  w.ObjectInfo(cp.CopySourceObjectInfo, true);
  w.List("parts_info", cp.PartsInfo, [](Writer& e, const CopyPartInfo& p) {
    e.Num("part_number", p.PartNumber, true);
    e.Str("copy_source_range", p.CopySourceRange, true);
    e.Num("copy_source_range_start", p.CopySourceRangeStart, true);
    e.Num("copy_source_range_end", p.CopySourceRangeEnd, true);
    e.Str("etag", p.ETag, true);
    e.Bool("is_completed", p.IsCompleted);
    e.Bool("is_zero_size", p.IsZeroSize);
  });
  w.Str("checkpoint_path", cp.CheckpointPath, true);
  w.Num("create_sent_at", cp.CreateSentAt);
  w.Close();
  return w.Take();
}

bool DecodeCheckpoint(std::string_view text, UploadCheckpoint& cp) { return DecodeWith(text, cp, FillUpload); }
bool DecodeCheckpoint(std::string_view text, DownloadCheckpoint& cp) { return DecodeWith(text, cp, FillDownload); }
bool DecodeCheckpoint(std::string_view text, CopyCheckpoint& cp) { return DecodeWith(text, cp, FillCopy); }

// Both ends are inclusive, as in an HTTP range: 0 and 99 give "bytes=0-99", which is 100 bytes.
std::string CopyRangeText(int64_t start, int64_t end) {
  return "bytes=" + std::to_string(start) + "-" + std::to_string(end);
}

// Accepts only parts numbered 1, 2, 3 and so on that start where the one before ended and add up
// to `size`. For 25 bytes in parts of 10, `next` goes 10, 20, 25. An empty file needs its single
// part of zero bytes, because an empty list is refused.
bool PartsTile(const std::vector<UploadPartInfo>& parts, int64_t size) {
  if (parts.empty() || static_cast<int64_t>(parts.size()) > kMaxParts) return false;
  int64_t next = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    const auto& p = parts[i];
    if (p.PartNumber != static_cast<int64_t>(i) + 1 || p.PartSize < 0) return false;
    if (p.Offset != static_cast<uint64_t>(next)) return false;
    // Compared by subtraction because the numbers come from a stored record: next + PartSize could
    // overflow, while size - next cannot, as `next` stays between 0 and `size`.
    if (p.PartSize > size - next) return false;
    next += p.PartSize;
  }
  return next == size;
}

// An empty list is right for a length of 0, which is what PlanDownloadParts produces.
bool PartsTile(const std::vector<DownloadPartInfo>& parts, int64_t size) {
  int64_t next = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    const auto& p = parts[i];
    if (p.PartNumber != static_cast<int64_t>(i) + 1) return false;
    // RangeEnd is inclusive and must stay below `size`, which also keeps the + 1 on the next line
    // from overflowing.
    if (p.RangeStart != next || p.RangeEnd < p.RangeStart || p.RangeEnd >= size) return false;
    next = p.RangeEnd + 1;
  }
  return next == size;
}

bool PartsTile(const std::vector<CopyPartInfo>& parts, int64_t size) {
  // An empty object has no byte range to name, so it is stood for by one part marked IsZeroSize.
  // That mark is refused in a list for any other size.
  if (size == 0) return parts.size() == 1 && parts[0].PartNumber == 1 && parts[0].IsZeroSize;
  if (parts.empty() || static_cast<int64_t>(parts.size()) > kMaxParts) return false;
  int64_t next = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    const auto& p = parts[i];
    if (p.PartNumber != static_cast<int64_t>(i) + 1 || p.IsZeroSize) return false;
    if (p.CopySourceRangeStart != next || p.CopySourceRangeEnd < p.CopySourceRangeStart ||
        p.CopySourceRangeEnd >= size)
      return false;
    // The range is stored both as numbers and as text. A record in which they disagree is refused,
    // since nothing tells which one is right.
    if (p.CopySourceRange != CopyRangeText(p.CopySourceRangeStart, p.CopySourceRangeEnd)) return false;
    next = p.CopySourceRangeEnd + 1;
  }
  return next == size;
}

// `part_size` must be above zero, as it is a divisor. With size 25 and part size 10 there are 3
// parts: offsets 0, 10 and 20, sizes 10, 10 and 5.
Result<std::vector<UploadPartInfo>> PlanUploadParts(int64_t size, int64_t part_size) {
  int64_t n = PartCount(size, part_size);
  // Tested before the list is reserved, so a tiny part size for a huge file fails without taking
  // the memory.
  if (n > kMaxParts) return Fail(errs::UnsupportedPartNumber());
  std::vector<UploadPartInfo> parts;
  if (n == 0) {
    // An empty file still gets one part of zero bytes, the form PartsTile accepts. The values are
    // given by position, so they depend on the field order of UploadPartInfo.
    parts.push_back({1, 0, 0, "", 0, false});
    return parts;
  }
  parts.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    int64_t offset = i * part_size;
    parts.push_back({i + 1, std::min(part_size, size - offset), static_cast<uint64_t>(offset), "", 0, false});
  }
  return parts;
}

std::vector<DownloadPartInfo> PlanDownloadParts(int64_t length, int64_t part_size) {
  std::vector<DownloadPartInfo> parts;
  int64_t n = PartCount(length, part_size);
  parts.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    int64_t start = i * part_size;
    // The end is the last byte of the part, hence the - 1: length 25 in parts of 10 gives 0-9,
    // 10-19 and 20-24.
    parts.push_back({i + 1, start, std::min(start + part_size, length) - 1, 0, false});
  }
  return parts;
}

Result<std::vector<CopyPartInfo>> PlanCopyParts(int64_t size, int64_t part_size) {
  std::vector<CopyPartInfo> parts;
  // Handled before the division: a size of 0 would give no parts, while a copy needs the one
  // marked part.
  if (size == 0) {
    CopyPartInfo zero;
    zero.PartNumber = 1;
    zero.IsZeroSize = true;
    parts.push_back(zero);
    return parts;
  }
  int64_t n = PartCount(size, part_size);
  if (n > kMaxParts) return Fail(errs::UnsupportedPartNumber());
  parts.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    CopyPartInfo p;
    p.PartNumber = i + 1;
    p.CopySourceRangeStart = i * part_size;
    p.CopySourceRangeEnd = std::min(p.CopySourceRangeStart + part_size, size) - 1;
    p.CopySourceRange = CopyRangeText(p.CopySourceRangeStart, p.CopySourceRangeEnd);
    parts.push_back(std::move(p));
  }
  return parts;
}

// Hashes "bucket.key", or "bucket.key.version" when there is a version. The digest has a fixed
// length and the URL alphabet has no slash, so a long key or one with folders still gives a single
// file name.
std::string CheckpointPathMd5(std::string_view bucket, std::string_view key, std::string_view version_id) {
  std::string text(bucket);
  text.append(".").append(key);
  if (!version_id.empty()) text.append(".").append(version_id);
  return text::Base64Encode(digest::Md5(text), text::Base64::kURL);
}

// What exists on disk decides, with links followed. For a path that cannot be looked up only the
// spelling counts: "cp/" is a folder and "cp" a file. An empty path counts as a folder.
bool IsDirPath(const std::string& path) {
  struct stat st{};
  if (!path.empty() && ::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  return path.empty() || path.back() == '/';
}

std::string WithSuffixIfDir(const std::string& path, const std::string& name) {
  if (IsDirPath(path)) return files::CleanPath(path + "/" + name);
  return path;
}

namespace {

// For "/d/a.bin" this gives "a.bin.<hash>.upload". The last word keeps an upload and a download of
// the same file and key from sharing a record.
std::string SideName(const std::string& file_path, const std::string& hash, const char* word) {
  return files::BaseOf(file_path) + "." + hash + "." + word;
}

// Without a path of the caller's choosing the record goes beside the transferred file. A chosen
// folder gets `name` inside it, and any other path is used as it is.
std::string PlaceCheckpoint(const std::string& checkpoint_file, const std::string& file_path,
                            const std::string& name) {
  if (!checkpoint_file.empty()) return WithSuffixIfDir(checkpoint_file, name);
  return files::CleanPath(files::ParentOf(file_path) + "/" + name);
}

}  // namespace

std::string UploadCheckpointFilePath(const std::string& checkpoint_file, const std::string& file_path,
                                     const std::string& bucket, const std::string& key) {
  return PlaceCheckpoint(checkpoint_file, file_path, SideName(file_path, CheckpointPathMd5(bucket, key), "upload"));
}

std::string DownloadCheckpointFilePath(const std::string& checkpoint_file, const std::string& file_path,
                                       const std::string& bucket, const std::string& key,
                                       const std::string& version_id) {
  return PlaceCheckpoint(checkpoint_file, file_path,
                         SideName(file_path, CheckpointPathMd5(bucket, key, version_id), "download"));
}

// Compares text only and follows no links, so `joined` should already be a cleaned path. The
// folder itself does not count as inside.
bool InsideFolder(const std::string& folder, const std::string& joined) {
  std::string base = files::CleanPath(folder);
  // A relative path leaves the current folder only through a leading ".." component, so a file
  // called "..a" is accepted.
  if (base == ".") return joined != ".." && !joined.starts_with("../") && !joined.starts_with("/");
  if (base == "/") return joined.starts_with("/");
  // The slash after the base is needed: "/database/x" starts with "/data" but lies outside it.
  return joined.size() > base.size() && joined.starts_with(base) && joined[base.size()] == '/';
}

namespace {

// The real path of `path`, or of its nearest existing folder above it.
std::optional<std::string> RealPathOfExisting(std::string path) {
  // Climbs one folder a round until something exists: for "/d/a/b" with only "/d" present, the
  // answer is the real path of "/d".
  while (true) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf)) return std::string(buf);
    // Only a missing component is a reason to climb. Other failures, such as denied access, give
    // no answer, and StaysInside then refuses the target.
    if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
    std::string parent = files::ParentOf(path);
    // The top has been reached and has no parent of its own; without this test the loop would not
    // end.
    if (parent == path) return std::nullopt;
    path = parent;
  }
}

}  // namespace

// Checks the text first and then the real folders, because a link passes the first test. If
// "/cp/x" links to "/etc", then "/cp/x/f" looks inside "/cp", but its real parent is "/etc" and it
// is refused.
bool StaysInside(const std::string& folder, const std::string& target) {
  if (!InsideFolder(folder, target)) return false;
  char buf[PATH_MAX];
  if (!::realpath(folder.c_str(), buf)) return true;  // nothing there yet: no link either
  std::string real_folder = buf;
  // The parent is resolved, not the target, which need not exist yet.
  auto real_parent = RealPathOfExisting(files::ParentOf(target));
  if (!real_parent) return false;
  // Equality is tested apart because InsideFolder does not count the folder itself, the usual
  // parent of a record placed directly in it.
  return *real_parent == real_folder || InsideFolder(real_folder, *real_parent);
}

Result<std::string> CopyCheckpointFilePath(const std::string& checkpoint_file, const std::string& src_bucket,
                                           const std::string& src_key, const std::string& src_version_id,
                                           const std::string& bucket, const std::string& key) {
  // A path that names a file is the caller's own choice and is returned unchanged, without the
  // folder check.
  if (!checkpoint_file.empty() && !IsDirPath(checkpoint_file)) return checkpoint_file;
  // Keys go in as they are, not hashed, so their slashes make folders and ".." can climb. Source
  // bucket "b" with key "a/../../x" gives "b.a/../../x...", which cleans to "../x..." and fails
  // the check below.
  std::string name = src_bucket + "." + src_key + "." + src_version_id + "." + bucket + "." + key;
  std::string folder = checkpoint_file.empty() ? "." : checkpoint_file;
  std::string joined = files::CleanPath(folder + "/" + name);
  if (!StaysInside(folder, joined)) {
    return Fail(errs::InvalidCheckpointFilePath());
  }
  return joined;
}

// A missing, unreadable or empty file gives the same answer: no record.
std::optional<std::string> ReadCheckpointFile(const std::string& path) {
  auto text = files::ReadFile(path);
  if (!text || text->empty()) return std::nullopt;
  return std::move(*text);
}

Error WriteCheckpointFile(const std::string& path, std::string_view text) {
  unsigned mode = 0600;
  struct stat st{};
  // An existing regular file keeps its permission bits over the replacement; a new one is open to
  // its owner only.
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  std::string prefix = ".";
  prefix.append(files::BaseOf(path)).append(".tmp-");
  auto failed = files::ReplaceFile(path, text, prefix, mode);
  if (!failed) return {};
  // The error carries the step that failed and the path of the record, and is passed on both as
  // message and as cause.
  Error cause = files::PathError(failed->step, path, failed->errnum);
  return NewClientError(cause.Text(), cause);
}

// Works on the folder that will hold `path`, not on `path` itself. A parent that exists but is no
// folder is an error of its own; when the look-up fails for whatever reason, MakeDirs tries and
// reports.
Error CheckAndCreateDir(const std::string& path) {
  std::string dir = files::ParentOf(path);
  struct stat st{};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Error::New("dir name same as file name. ");
  }
  return files::MakeDirs(dir, 0777);
}

void RemoveCheckpointFile(const std::string& path) {
  // The result is dropped on purpose, so a record that cannot be removed raises no error for the
  // caller.
  if (!path.empty()) (void)files::RemoveIfExists(path);
}

}  // namespace zarn::obx
