/*
 * Checks the checkpoint records from planning to disk: the names their files get, the part lists
 * cut for a size, the JSON text and its decoding, the tiling check, and the replacing of a file.
 * The expected JSON comes from a second, slower encoder in the reference namespace, which builds
 * each record key by key; the real encoder must match it byte for byte. Planned part lists serve
 * as input to the encoding and tiling tests, so a planning mistake can show up there too. Tests
 * that touch the disk work in a TempDir of their own and share no state.
 */
#include "obx/checkpoint.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/core/json_library.h"
#include "base/gofmt/gofmt.h"
#include "base/jsonx/json.h"
#include "obx/errors.h"
#include "obx/testing_transfer.h"

namespace zarn::obx {
namespace {

namespace fs = std::filesystem;
using testing::ClientMessage;
using testing::TempDir;

TEST(CheckpointNames, UploadNameBesideTheFileHashesBucketAndKey) {
  EXPECT_EQ(UploadCheckpointFilePath("", "/data/big.iso", "b", "k"), "/data/big.iso.PAzrBp41lKWlCVdU9arkjw==.upload");
  // An MD5 is 16 bytes, which padded Base64 turns into 24 characters, the last two being "==".
  EXPECT_EQ(CheckpointPathMd5("b", "k").size(), 24u);
  EXPECT_NE(CheckpointPathMd5("b", "k", "v1"), CheckpointPathMd5("b", "k"));
}

TEST(CheckpointNames, AFolderThatDoesNotExistYetCountsAsAFolderWhenItEndsWithASlash) {
  TempDir dir;
  // "cp/" is never created here, so only its trailing slash makes it a folder; the next case
  // passes an existing folder without a slash. Both get the source's base name, "big.iso", not its
  // whole path.
  EXPECT_EQ(UploadCheckpointFilePath(dir / "cp/", "/data/big.iso", "b", "k"),
            dir / "cp/big.iso.PAzrBp41lKWlCVdU9arkjw==.upload");
  EXPECT_EQ(UploadCheckpointFilePath(dir.path(), "/data/big.iso", "b", "k"),
            dir / "big.iso.PAzrBp41lKWlCVdU9arkjw==.upload");
  // No file of this name exists and it has no trailing slash, so it is taken as the checkpoint
  // file itself and no hash is added.
  EXPECT_EQ(UploadCheckpointFilePath(dir / "given.cp", "/data/big.iso", "b", "k"), dir / "given.cp");
  // The names' hashes were computed outside the code, with md5sum and
  // base64 over "b.k.v" and "b.k".
  EXPECT_EQ(DownloadCheckpointFilePath("", "out/a.txt", "b", "k", "v"), "out/a.txt.QkBnXQJnGeo_81A4bXD8hw==.download");
  // Without a version the hashed text is "b.k", the same as for an upload, so the hash is equal
  // too and only the ".download" ending keeps the two records apart.
  EXPECT_EQ(DownloadCheckpointFilePath("", "out/a.txt", "b", "k", ""),
            "out/a.txt.PAzrBp41lKWlCVdU9arkjw==.download");
}

TEST(CheckpointNames, CopyNamesStayInsideTheirFolder) {
  TempDir dir;
  auto plain = CopyCheckpointFilePath(dir.path(), "sb", "dir/sk", "", "b", "k");
  ASSERT_TRUE(plain);
  // The name is source bucket, source key, version, bucket and key joined by dots. The empty
  // version keeps its place, hence the two dots before "b", and the slash in the key stays as a
  // subfolder.
  EXPECT_EQ(*plain, dir / "sb.dir/sk..b.k");
  auto here = CopyCheckpointFilePath("", "sb", "sk", "v", "b", "k");
  ASSERT_TRUE(here);
  EXPECT_EQ(*here, "sb.sk.v.b.k");
  // The key is glued to what stands before it, so the first key gives "sb.sk..b.../../../etc/x".
  // Its first ".." melts into the name "sb.sk..b...", the second cancels that name and only the
  // third leaves the folder. The second key starts with a real element, "sb.sk..b.a", which its
  // first ".." cancels.
  for (const std::string key : {"../../../etc/x", "a/../../../x"}) {
    auto out = CopyCheckpointFilePath(dir.path(), "sb", "sk", "", "b", key);
    ASSERT_FALSE(out) << key;
    EXPECT_EQ(ClientMessage(out.error()), "invalid checkpoint file path");
    // The source key must be checked as well as the target key, also when no folder is given and
    // the name is relative.
    EXPECT_FALSE(CopyCheckpointFilePath("", "sb", key, "", "b", "k")) << key;
  }
  // A link inside the folder that leads out of it is followed, not trusted
  // by its letters.
  TempDir elsewhere;
  // The link is called "sb.link" so that the name built below, "sb.link/x..b.k", passes through
  // it. By its letters that path stays in the folder.
  ASSERT_EQ(::symlink(elsewhere.path().c_str(), (dir / "sb.link").c_str()), 0);
  auto linked = CopyCheckpointFilePath(dir.path(), "sb", "link/x", "", "b", "k");
  ASSERT_FALSE(linked);
  EXPECT_EQ(ClientMessage(linked.error()), "invalid checkpoint file path");
  // A path that is no folder is used as given. The key never becomes part of it, so its ".."
  // elements do no harm and give no error.
  auto file = CopyCheckpointFilePath(dir / "named.cp", "sb", "../../x", "", "b", "k");
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, dir / "named.cp");
}

TEST(CheckpointPlanning, UploadPartsStopAtTenThousand) {
  const int64_t p = 5242880;
  // The int64_t type of `p` matters: 10000 * 5242880 is 52428800000, which a 32-bit int cannot
  // hold. This size fills exactly 10000 parts, and the single extra byte further down would need
  // part 10001.
  auto full = PlanUploadParts(10000 * p, p);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->size(), 10000u);
  EXPECT_EQ(full->back().Offset, static_cast<uint64_t>(9999 * p));
  EXPECT_EQ(full->back().PartSize, p);
  auto over = PlanUploadParts(10000 * p + 1, p);
  ASSERT_FALSE(over);
  EXPECT_EQ(ClientMessage(over.error()), "unsupported part number, the maximum is 10000");
  // An empty source still gets one part, of size 0, unlike a download, which gets none.
  auto empty = PlanUploadParts(0, p);
  ASSERT_TRUE(empty);
  ASSERT_EQ(empty->size(), 1u);
  EXPECT_EQ((*empty)[0].PartNumber, 1);
  EXPECT_EQ((*empty)[0].PartSize, 0);
  auto rest = PlanUploadParts(2 * p + 7, p);
  ASSERT_TRUE(rest);
  ASSERT_EQ(rest->size(), 3u);
  EXPECT_EQ((*rest)[2].PartSize, 7);
  EXPECT_TRUE(PartsTile(*rest, 2 * p + 7));
}

TEST(CheckpointPlanning, DownloadHasNoLimitAndAnEmptyObjectHasNoParts) {
  EXPECT_TRUE(PlanDownloadParts(0, 10).empty());
  // 25 bytes in tens are cut into 0-9, 10-19 and 20-24. The end is inclusive, so the last part
  // holds 5 bytes.
  auto parts = PlanDownloadParts(25, 10);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[2].RangeStart, 20);
  EXPECT_EQ(parts[2].RangeEnd, 24);
  // 20002 bytes in twos make 10001 parts, one more than an upload or a copy may have.
  EXPECT_EQ(PlanDownloadParts(10001 * 2, 2).size(), 10001u);
}

TEST(CheckpointPlanning, CopyRangesAndTheZeroSizePart) {
  // 12 << 20 is 12582912 bytes: two full parts of 5242880 and a rest of 2097152, ending at
  // 12582911 because ends are inclusive.
  auto parts = PlanCopyParts(12 << 20, 5242880);
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 3u);
  EXPECT_EQ((*parts)[0].CopySourceRange, "bytes=0-5242879");
  EXPECT_EQ((*parts)[1].CopySourceRange, "bytes=5242880-10485759");
  EXPECT_EQ((*parts)[2].CopySourceRange, "bytes=10485760-12582911");
  // An inclusive range cannot express zero bytes, so the single part of an empty source carries a
  // flag and no range text.
  auto empty = PlanCopyParts(0, 5242880);
  ASSERT_TRUE(empty);
  ASSERT_EQ(empty->size(), 1u);
  EXPECT_TRUE((*empty)[0].IsZeroSize);
  EXPECT_TRUE((*empty)[0].CopySourceRange.empty());
  EXPECT_FALSE(PlanCopyParts(10001, 1));
}

// The records as they were first written: ordered_json objects in the same
// key orders, rendered by the project's JSON writer. Stored checkpoint files
// hold these bytes, so the encoder must keep producing them.
namespace reference {

using OJ = nlohmann::ordered_json;

// The zero time gets a fixed text instead of being formatted; the decoder must turn that text back
// into a time for which IsZero() holds.
std::string TimeText(const Time& t) {
  return t.IsZero() ? std::string("0001-01-01T00:00:00Z") : gofmt::RFC3339Nano(t.t);
}
// Leaves the key out when the value is empty. An ordered_json keeps keys in the order they were
// added, so the order of the calls below is the order in the file.
void PutStr(OJ& o, const char* key, const std::string& v) {
  if (!v.empty()) o[key] = v;
}
// Leaves out zero only; a negative value such as -1 is written. As a template it keeps the type of
// its argument, so a uint64_t with its top bit set is not turned into a negative number.
template <typename N>
void PutNum(OJ& o, const char* key, N v) {
  if (v != 0) o[key] = v;
}

// PartSize, Size and the parts' numbers, sizes and offsets are written even when zero. The
// nanoseconds, inode, change time and CreateSentAt are not written at all, so records compared
// with this encoder must leave those fields at 0.
std::string Encode(const UploadCheckpoint& cp) {
  OJ j = OJ::object();
  PutStr(j, "Bucket", cp.Bucket);
  PutStr(j, "Key", cp.Key);
  PutStr(j, "UploadID", cp.UploadID);
  j["PartSize"] = cp.PartSize;
  PutStr(j, "SSECAlgorithm", cp.SSECAlgorithm);
  PutStr(j, "SSECKeyMD5", cp.SSECKeyMD5);
  PutStr(j, "EncodingType", cp.EncodingType);
  PutStr(j, "FilePath", cp.FilePath);
  OJ fi = OJ::object();
  PutNum(fi, "LastModified", cp.FileInfo.LastModified);
  fi["Size"] = cp.FileInfo.Size;
  j["FileInfo"] = std::move(fi);
  // An empty list drops the whole key here and in the download record, while the copy record
  // writes an empty array.
  if (!cp.PartsInfo.empty()) {
    OJ parts = OJ::array();
    for (const auto& p : cp.PartsInfo) {
      OJ e = OJ::object();
      e["PartNumber"] = p.PartNumber;
      e["PartSize"] = p.PartSize;
      e["Offset"] = p.Offset;
      PutStr(e, "ETag", p.ETag);
      PutNum(e, "HashCrc64Ecma", p.HashCrc64Ecma);
      e["IsCompleted"] = p.IsCompleted;
      parts.push_back(std::move(e));
    }
    j["PartsInfo"] = std::move(parts);
  }
  return jsonx::Marshal(j);
}

// Used by the download record only. The copy record builds its own object because it also writes
// empty and zero values.
OJ ObjectInfoJson(const CheckpointObjectInfo& o) {
  OJ j = OJ::object();
  PutStr(j, "Etag", o.Etag);
  PutNum(j, "HashCrc64Ecma", o.HashCrc64Ecma);
  j["LastModified"] = TimeText(o.LastModified);
  PutNum(j, "ObjectSize", o.ObjectSize);
  return j;
}

// Unlike the upload record, this one leaves out a PartSize of 0. The two conditional times are
// written even when unset.
std::string Encode(const DownloadCheckpoint& cp) {
  OJ j = OJ::object();
  PutStr(j, "Bucket", cp.Bucket);
  PutStr(j, "Key", cp.Key);
  PutStr(j, "VersionID", cp.VersionID);
  PutNum(j, "PartSize", cp.PartSize);
  PutStr(j, "IfMatch", cp.IfMatch);
  j["IfModifiedSince"] = TimeText(cp.IfModifiedSince);
  PutStr(j, "IfNoneMatch", cp.IfNoneMatch);
  j["IfUnmodifiedSince"] = TimeText(cp.IfUnmodifiedSince);
  PutStr(j, "SSECAlgorithm", cp.SSECAlgorithm);
  PutStr(j, "SSECKeyMD5", cp.SSECKeyMD5);
  j["ObjectInfo"] = ObjectInfoJson(cp.ObjectInfo);
  OJ fi = OJ::object();
  PutStr(fi, "FilePath", cp.FileInfo.FilePath);
  PutStr(fi, "TempFilePath", cp.FileInfo.TempFilePath);
  j["FileInfo"] = std::move(fi);
  if (!cp.PartsInfo.empty()) {
    OJ parts = OJ::array();
    for (const auto& p : cp.PartsInfo) {
      OJ e = OJ::object();
      // Zero is dropped for PartNumber and RangeEnd but kept for RangeStart, so a first part of
      // one byte, 0-0, has a RangeStart and no RangeEnd.
      PutNum(e, "PartNumber", p.PartNumber);
      e["RangeStart"] = p.RangeStart;
      PutNum(e, "RangeEnd", p.RangeEnd);
      PutNum(e, "HashCrc64Ecma", p.HashCrc64Ecma);
      e["IsCompleted"] = p.IsCompleted;
      parts.push_back(std::move(e));
    }
    j["PartsInfo"] = std::move(parts);
  }
  PutStr(j, "TempFilePath", cp.TempFilePath);
  return jsonx::Marshal(j);
}

// Keys are in snake case and no field is left out for being empty or zero, except that
// CreateSentAt is not written here at all.
std::string Encode(const CopyCheckpoint& cp) {
  OJ j = OJ::object();
  j["bucket"] = cp.Bucket;
  j["key"] = cp.Key;
  j["src_bucket"] = cp.SrcBucket;
  j["src_key"] = cp.SrcKey;
  j["src_version_id"] = cp.SrcVersionID;
  j["part_size"] = cp.PartSize;
  j["upload_id"] = cp.UploadID;
  j["copy_source_if_match"] = cp.CopySourceIfMatch;
  j["copy_source_if_modified_since"] = TimeText(cp.CopySourceIfModifiedSince);
  j["copy_source_if_none_match"] = cp.CopySourceIfNoneMatch;
  j["copy_source_if_unmodified_since"] = TimeText(cp.CopySourceIfUnmodifiedSince);
  j["copy_source_ssec_algorithm"] = cp.CopySourceSSECAlgorithm;
  j["copy_source_ssec_key_md5"] = cp.CopySourceSSECKeyMD5;
  j["ssec_algorithm"] = cp.SSECAlgorithm;
  j["ssec_key_md5"] = cp.SSECKeyMD5;
  j["encoding_type"] = cp.EncodingType;
  const auto& o = cp.CopySourceObjectInfo;
  // The JSON library reads a braced list of pairs that each start with a string as an object, and
  // keeps their order.
  j["copy_source_object_info"] = OJ{{"Etag", o.Etag},
                                    {"HashCrc64Ecma", o.HashCrc64Ecma},
                                    {"LastModified", TimeText(o.LastModified)},
                                    {"ObjectSize", o.ObjectSize}};
  OJ parts = OJ::array();
  for (const auto& p : cp.PartsInfo) {
    parts.push_back(OJ{{"part_number", p.PartNumber},
                       {"copy_source_range", p.CopySourceRange},
                       {"copy_source_range_start", p.CopySourceRangeStart},
                       {"copy_source_range_end", p.CopySourceRangeEnd},
                       {"etag", p.ETag},
                       {"is_completed", p.IsCompleted},
                       {"is_zero_size", p.IsZeroSize}});
  }
  j["parts_info"] = std::move(parts);
  j["checkpoint_path"] = cp.CheckpointPath;
  return jsonx::Marshal(j);
}

}  // namespace reference

// Text that needs escaping: quotes, a backslash, HTML characters, control
// characters, non-ASCII letters, a line separator and a byte that is not UTF-8.
const std::string kOdd = "q\"b\\s<a>&\x01\t\n\xC3\xA9\xE2\x80\xA8\xFFz";
// Renders as 2025-01-02T00:00:00.123456789Z. All nine fraction digits are significant, so an
// encoder that cut the time to a coarser unit would differ.
const Time kWhen{std::chrono::sys_days{std::chrono::year{2025} / 1 / 2} + std::chrono::nanoseconds(123456789)};

TEST(CheckpointRecords, EncodingKeepsTheBytesOfTheFirstEncoder) {
  // The first record stays at its defaults, to cover the omitted keys; the second fills the fields
  // and the third has a negative part size.
  std::vector<UploadCheckpoint> uploads(3);
  {
    auto& u = uploads[1];
    // Set so that a path leaking into the JSON would break the comparison.
    u.checkpointPath = "not stored";
    u.Bucket = "b" + kOdd;
    u.Key = "dir/" + kOdd;
    u.UploadID = "u" + kOdd;
    u.PartSize = 5242880;
    u.SSECAlgorithm = "AES256";
    u.SSECKeyMD5 = "md5" + kOdd;
    u.EncodingType = "url";
    u.FilePath = "/f/" + kOdd;
    // Covers a negative time and the largest int64_t. The members not named in the braces become
    // 0, which the reference encoder relies on.
    u.FileInfo = {-1, 9223372036854775807};
    // The values sit at the edges of uint64_t, and the second part drops its empty ETag and zero
    // checksum. The offsets do not tile a file; encoding does not check that.
    u.PartsInfo = {{1, 5, 0, "\"e1\"" + kOdd, 0xFFFFFFFFFFFFFFFFull, true}, {2, 2, 5, "", 0, false},
                   {3, 0, 18446744073709551615ull, "e3", 1, true}};
  }
  uploads[2].PartSize = -7;  // nothing else set
  for (const auto& u : uploads) EXPECT_EQ(EncodeCheckpoint(u), reference::Encode(u));

  std::vector<DownloadCheckpoint> downloads(2);
  {
    auto& d = downloads[1];
    d.checkpointPath = "not stored";
    d.Bucket = "b" + kOdd;
    d.Key = kOdd;
    d.VersionID = "v" + kOdd;
    d.PartSize = 10;
    d.IfMatch = "\"m\"" + kOdd;
    d.IfModifiedSince = kWhen;
    d.IfNoneMatch = "n" + kOdd;
    d.IfUnmodifiedSince = kWhen;
    d.SSECAlgorithm = "AES256";
    d.SSECKeyMD5 = "k" + kOdd;
    d.ObjectInfo = {"\"e\"" + kOdd, 0xFFFFFFFFFFFFFFFFull, kWhen, 25};
    d.FileInfo = {"out/" + kOdd, "out/" + kOdd + ".temp.1"};
    d.PartsInfo = PlanDownloadParts(25, 10);
    d.PartsInfo[1].HashCrc64Ecma = 42;
    d.PartsInfo[1].IsCompleted = true;
    // A part of zeros must shrink to RangeStart and IsCompleted alone.
    d.PartsInfo.push_back({0, 0, 0, 0, false});
    d.TempFilePath = "out/" + kOdd + ".temp.1";
  }
  for (const auto& d : downloads) EXPECT_EQ(EncodeCheckpoint(d), reference::Encode(d));

  std::vector<CopyCheckpoint> copies(3);
  {
    auto& c = copies[1];
    c.Bucket = "b" + kOdd;
    c.Key = "k" + kOdd;
    c.SrcBucket = "sb" + kOdd;
    c.SrcKey = "sk" + kOdd;
    c.SrcVersionID = "sv" + kOdd;
    c.PartSize = 5242880;
    c.UploadID = "u" + kOdd;
    c.CopySourceIfMatch = "m" + kOdd;
    c.CopySourceIfModifiedSince = kWhen;
    c.CopySourceIfNoneMatch = "n" + kOdd;
    c.CopySourceIfUnmodifiedSince = kWhen;
    c.CopySourceSSECAlgorithm = "AES256";
    c.CopySourceSSECKeyMD5 = "cm" + kOdd;
    c.SSECAlgorithm = "AES256";
    c.SSECKeyMD5 = "m5" + kOdd;
    c.EncodingType = "url";
    c.CopySourceObjectInfo = {"\"e\"" + kOdd, 0xFFFFFFFFFFFFFFFFull, kWhen, 12582912};
    c.PartsInfo = *PlanCopyParts(12582912, 5242880);
    c.PartsInfo[0].ETag = "\"p1\"" + kOdd;
    c.PartsInfo[0].IsCompleted = true;
    c.CheckpointPath = "cp/" + kOdd;
  }
  // Covers a set is_zero_size with an empty range, while the untouched first record covers an
  // empty parts_info array.
  copies[2].PartsInfo = *PlanCopyParts(0, 5);
  for (const auto& c : copies) EXPECT_EQ(EncodeCheckpoint(c), reference::Encode(c));
}

TEST(CheckpointRecords, UploadRoundTripsInKeyOrder) {
  UploadCheckpoint cp;
  cp.Bucket = "b";
  cp.Key = "k";
  cp.UploadID = "u1";
  cp.PartSize = 5;
  cp.FilePath = "/f";
  cp.FileInfo = {1700000000, 7};
  cp.PartsInfo = {{1, 5, 0, "e1", 0xFFFFFFFFFFFFFFFFull, true}, {2, 2, 5, "", 0, false}};
  std::string text = EncodeCheckpoint(cp);
  // Spelled out by hand, so the format is also pinned without the reference encoder. The second
  // part shows the dropped ETag and checksum.
  EXPECT_EQ(text,
            R"({"Bucket":"b","Key":"k","UploadID":"u1","PartSize":5,"FilePath":"/f",)"
            R"("FileInfo":{"LastModified":1700000000,"Size":7},"PartsInfo":[)"
            R"({"PartNumber":1,"PartSize":5,"Offset":0,"ETag":"e1","HashCrc64Ecma":18446744073709551615,"IsCompleted":true},)"
            R"({"PartNumber":2,"PartSize":2,"Offset":5,"IsCompleted":false}]})");
  UploadCheckpoint back;
  ASSERT_TRUE(DecodeCheckpoint(text, back));
  EXPECT_EQ(back.PartsInfo[0].HashCrc64Ecma, 0xFFFFFFFFFFFFFFFFull);
  // Encoding the decoded record again compares it as a whole: a written field that the decoder
  // lost or changed would alter the text.
  EXPECT_EQ(EncodeCheckpoint(back), text);
}

TEST(CheckpointRecords, DownloadAndCopyRoundTripWithTimes) {
  DownloadCheckpoint d;
  d.Bucket = "b";
  d.Key = "k";
  d.PartSize = 10;
  // Midnight exactly, so the text must have no fraction at all.
  d.ObjectInfo = {"\"e\"", 42, Time{std::chrono::sys_days{std::chrono::year{2025} / 1 / 2}}, 25};
  d.FileInfo = {"out/k", "out/k.temp.1"};
  d.PartsInfo = PlanDownloadParts(25, 10);
  d.TempFilePath = "out/k.temp.1";
  std::string text = EncodeCheckpoint(d);
  EXPECT_NE(text.find(R"("IfModifiedSince":"0001-01-01T00:00:00Z")"), std::string::npos);
  EXPECT_NE(text.find(R"("LastModified":"2025-01-02T00:00:00Z")"), std::string::npos);
  DownloadCheckpoint dback;
  ASSERT_TRUE(DecodeCheckpoint(text, dback));
  EXPECT_EQ(EncodeCheckpoint(dback), text);
  EXPECT_TRUE(dback.IfModifiedSince.IsZero());

  CopyCheckpoint c;
  c.Bucket = "b";
  c.SrcBucket = "sb";
  c.PartsInfo = *PlanCopyParts(0, 5);
  c.CheckpointPath = "x";
  std::string ctext = EncodeCheckpoint(c);
  EXPECT_TRUE(ctext.starts_with(R"({"bucket":"b","key":"","src_bucket":"sb",)"));
  EXPECT_TRUE(ctext.ends_with(R"("is_completed":false,"is_zero_size":true}],"checkpoint_path":"x"})"));
  CopyCheckpoint cback;
  ASSERT_TRUE(DecodeCheckpoint(ctext, cback));
  EXPECT_EQ(EncodeCheckpoint(cback), ctext);
}

// The time a creation was asked for is kept only while no upload id is;
// both multipart records carry it last and read it back.
TEST(CheckpointRecords, TheTimeOfAnUnrecordedCreationRoundTrips) {
  UploadCheckpoint u;
  u.Bucket = "b";
  // Larger than 2^53, so a decoder that went through a double would round it and the exact
  // comparison below would fail.
  u.CreateSentAt = 1700000000123456789;
  std::string text = EncodeCheckpoint(u);
  EXPECT_TRUE(text.ends_with(R"(,"CreateSentAt":1700000000123456789})")) << text;
  UploadCheckpoint uback;
  ASSERT_TRUE(DecodeCheckpoint(text, uback));
  EXPECT_EQ(uback.CreateSentAt, u.CreateSentAt);

  CopyCheckpoint c;
  c.CreateSentAt = 42;
  text = EncodeCheckpoint(c);
  // The key comes after checkpoint_path, which ends the record when the time is 0.
  EXPECT_TRUE(text.ends_with(R"("checkpoint_path":"","create_sent_at":42})")) << text;
  CopyCheckpoint cback;
  ASSERT_TRUE(DecodeCheckpoint(text, cback));
  EXPECT_EQ(cback.CreateSentAt, 42);
}

TEST(CheckpointRecords, ForeignOrBrokenTextIsRefused) {
  // One record serves all the texts, since a refused text may leave fields behind and only the
  // result is looked at. In order: no text, an array instead of an object, a number for a string,
  // an object for a list, a negative value for an unsigned offset, and a missing closing brace.
  UploadCheckpoint cp;
  for (std::string_view text : {"", "[]", "{\"Bucket\":1}", "{\"PartsInfo\":{}}", "{\"PartsInfo\":[{\"Offset\":-1}]}",
                                "{\"Bucket\":\"b\""}) {
    EXPECT_FALSE(DecodeCheckpoint(text, cp)) << text;
  }
}

TEST(CheckpointRecords, PartsMustTileTheWhole) {
  // The parts start at 0, 10 and 20 and hold 10, 10 and 5 bytes, so they end at 25 and fall one
  // short of 26.
  auto good = *PlanUploadParts(25, 10);
  EXPECT_TRUE(PartsTile(good, 25));
  EXPECT_FALSE(PartsTile(good, 26));
  auto gap = good;
  // The first part ends at 10, so a start at 11 leaves byte 10 uncovered.
  gap[1].Offset = 11;
  EXPECT_FALSE(PartsTile(gap, 25));
  auto renumbered = good;
  renumbered[2].PartNumber = 7;
  EXPECT_FALSE(PartsTile(renumbered, 25));
  // An upload's plan has at least one part, so an empty list is refused even for size 0. For a
  // download of 0 bytes the empty list is the right plan.
  EXPECT_FALSE(PartsTile(std::vector<UploadPartInfo>{}, 0));

  auto ranges = PlanDownloadParts(25, 10);
  EXPECT_TRUE(PartsTile(ranges, 25));
  ranges[2].RangeEnd = 1000;
  EXPECT_FALSE(PartsTile(ranges, 25));
  EXPECT_TRUE(PartsTile(std::vector<DownloadPartInfo>{}, 0));

  auto copies = *PlanCopyParts(25, 10);
  EXPECT_TRUE(PartsTile(copies, 25));
  // The numeric start and end still say 0-9; only the text differs. It must be compared with them
  // too, or a record could pass the check and yet name other bytes.
  copies[0].CopySourceRange = "bytes=0-999";
  EXPECT_FALSE(PartsTile(copies, 25));
  EXPECT_TRUE(PartsTile(*PlanCopyParts(0, 10), 0));
}

TEST(CheckpointFiles, WritesReplaceTheFileAndKeepItsMode) {
  TempDir dir;
  std::string path = dir / "sub/cp";
  // An Error converts to true when something failed, so ASSERT_FALSE means success. The call
  // creates "sub", the folder of the path, and not "cp" itself.
  ASSERT_FALSE(CheckAndCreateDir(path));
  ASSERT_FALSE(WriteCheckpointFile(path, "one"));
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Differs from the 0600 of a new file, so the check after the second write can tell a kept mode
  // from a fresh one.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_FALSE(WriteCheckpointFile(path, "two"));
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(ReadCheckpointFile(path).value_or(""), "two");
  EXPECT_EQ(fs::directory_iterator(dir / "sub") != fs::directory_iterator(), true);
  size_t names = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "sub")) ++names;
  EXPECT_EQ(names, 1u);  // no temporary left behind
  RemoveCheckpointFile(path);
  EXPECT_FALSE(ReadCheckpointFile(path));

  // The unnamed stream is destroyed at the end of this statement, which writes and closes the file
  // before the next call looks at it.
  std::ofstream(dir / "plain") << "x";
  Error err = CheckAndCreateDir(dir / "plain/cp");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "dir name same as file name. ");
}

}  // namespace
}  // namespace zarn::obx
