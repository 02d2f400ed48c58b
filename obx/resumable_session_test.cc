#include "obx/resumable_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>
#include <sstream>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "obx/checkpoint.h"
#include "obx/client.h"
#include "obx/download_file.h"
#include "obx/errors.h"
#include "obx/resumable_copy.h"
#include "obx/testing_obx.h"
#include "obx/testing_transfer.h"
#include "obx/upload_file.h"
#include "tests/fake/fake_server.h"

namespace zarn::obx {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::ClientMessage;
using testing::Slurp;
using testing::TempDir;
using testing::TransferPeer;
using testing::kPart;

// The object of these tests: three parts and a short fourth.
const int64_t kSize = 3 * kPart + 12345;

UploadFileInput UploadIn(const std::string& file) {
  UploadFileInput in;
  in.Create.Bucket = "bkt";
  in.Create.Key = "k";
  in.FilePath = file;
  in.PartSize = kPart;
  in.TaskNum = 2;
  in.EnableCheckpoint = true;
  return in;
}

DownloadFileInput DownloadIn(const std::string& target) {
  DownloadFileInput in;
  in.Head.Bucket = "bkt";
  in.Head.Key = "k";
  in.FilePath = target;
  in.PartSize = kPart;
  in.TaskNum = 2;
  in.EnableCheckpoint = true;
  return in;
}

ResumableCopyObjectInput CopyIn(const std::string& checkpoint_folder) {
  ResumableCopyObjectInput in;
  in.Create.Bucket = "dst";
  in.Create.Key = "copied";
  in.SrcBucket = "bkt";
  in.SrcKey = "k";
  in.PartSize = kPart;
  in.TaskNum = 2;
  in.EnableCheckpoint = true;
  in.CheckpointFile = checkpoint_folder;
  return in;
}

// Runs one transfer of `kind` ("upload", "download", "copy", and "plain": a
// download without checkpoints) on `path` (the source file, the target
// file, the checkpoint folder).
Error Transfer(ClientV2& c, const std::string& kind, const std::string& path) {
  if (kind == "upload") {
    auto in = UploadIn(path);
    auto out = UploadFile(c, Ctx::Background(), in);
    return out ? Error{} : out.error();
  }
  if (kind == "download" || kind == "plain") {
    auto in = DownloadIn(path);
    in.EnableCheckpoint = kind == "download";
    auto out = DownloadFile(c, Ctx::Background(), in);
    return out ? Error{} : out.error();
  }
  auto out = ResumableCopyObject(c, Ctx::Background(), CopyIn(path));
  return out ? Error{} : out.error();
}

// The child of the kill tests: one transfer, until it is killed.
TEST(ResumableSessionChild, TransfersUntilKilled) {
  const char* what = std::getenv("OBX_SESSION_CHILD");
  if (!what) GTEST_SKIP() << "runs only as the child of the kill tests";
  std::string text = what;
  auto bar = text.find('|');
  auto bar2 = text.find('|', bar + 1);
  auto c = NewClientV2(text.substr(bar + 1, bar2 - bar - 1), {WithRegion("r1")});
  ASSERT_TRUE(c);
  (void)Transfer(**c, text.substr(0, bar), text.substr(bar2 + 1));
}

// Files a killed transfer must never leave: empty temporary files.
std::vector<std::string> EmptyTempFiles(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().find(".temp") != std::string::npos && fs::file_size(e.path()) == 0) {
      out.push_back(e.path().string());
    }
  }
  return out;
}

// Each transfer is killed at random points, twice in a row, and then run
// to its end in this process: the result holds the source's bytes, and
// nothing is left behind, neither on disk nor on the server.
TEST(ResumableSession, TransfersKilledAtRandomPointsEndInTheSourcesBytes) {
  std::random_device rd;
  const unsigned seed = rd();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const std::string data = Bytes(kSize);
  for (const std::string kind : {"upload", "download", "copy", "plain"}) {
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(kind + " round " + std::to_string(round));
      TempDir dir;
      TransferPeer peer;
      peer.PutObject("/bkt/k", {data});
      const std::string source = dir / "source.bin";
      std::ofstream(source, std::ios::binary) << data;
      const std::string path = kind == "upload" ? source : kind == "copy" ? dir.path() : dir / "target.bin";
      for (int kill = 0; kill < 2; ++kill) {
        testing::ChildTest child("ResumableSessionChild.TransfersUntilKilled",
                                 "OBX_SESSION_CHILD=" + kind + "|" + peer.server().BaseURL() + "|" + path);
        ASSERT_TRUE(child.started());
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 600)(random)));
        child.Kill();
      }
      auto client = peer.Client();
      Error err = Transfer(*client, kind, path);
      ASSERT_FALSE(err) << err.Text();
      if (kind == "download" || kind == "plain") {
        EXPECT_EQ(Slurp(path), data);
      } else {
        EXPECT_EQ(peer.GetObject(kind == "upload" ? "/bkt/k" : "/dst/copied").data, data);
      }
      EXPECT_EQ(peer.OpenUploads(), std::vector<std::string>{});
      EXPECT_EQ(EmptyTempFiles(dir.path()), std::vector<std::string>{});
      for (const auto& e : fs::directory_iterator(dir.path())) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name == "source.bin" || name == "target.bin") << name;
      }
    }
  }
}

TEST(ResumableSession, AnUploadKilledBeforeItsFirstPartEndsIsOnRecordAndResumed) {
  TempDir dir;
  const std::string file = dir / "f.bin";
  const std::string data = Bytes(kSize);
  std::ofstream(file, std::ios::binary) << data;
  TransferPeer peer;
  for (int n = 1; n <= 4; ++n) peer.FailPart(n, 0, 1);  // every first try is held
  testing::ChildTest child("ResumableSessionChild.TransfersUntilKilled",
                           "OBX_SESSION_CHILD=upload|" + peer.server().BaseURL() + "|" + file);
  ASSERT_TRUE(child.started());
  const std::string cp_path = UploadCheckpointFilePath("", file, "bkt", "k");
  UploadCheckpoint cp;
  for (int i = 0; i < 6000; ++i) {
    auto text = ReadCheckpointFile(cp_path);
    if (text && DecodeCheckpoint(*text, cp) && !cp.UploadID.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(child.Kill());
  EXPECT_EQ(cp.UploadID, "up1");
  EXPECT_TRUE(peer.PartsSent().empty());
  for (int n = 1; n <= 4; ++n) peer.FailPart(n, 0, 0);  // the parts the child never asked for are not held

  auto client = peer.Client();
  auto in = UploadIn(file);
  auto out = UploadFile(*client, Ctx::Background(), in);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->UploadID, "up1");
  EXPECT_EQ(peer.GetObject("/bkt/k").data, data);
  EXPECT_EQ(peer.OpenUploads(), std::vector<std::string>{});
}

// A call killed after the server created its upload and before the id
// reached the record: the next call aborts that upload, and only uploads of
// the same object begun since the creation was asked for.
TEST(ResumableSession, AnUploadCreatedButNeverRecordedIsAbortedByTheNextCall) {
  for (const std::string kind : {"upload", "copy"}) {
    SCOPED_TRACE(kind);
    TempDir dir;
    const std::string data = Bytes(kSize);
    const std::string file = dir / "f.bin";
    std::ofstream(file, std::ios::binary) << data;
    TransferPeer peer;
    peer.PutObject("/bkt/k", {data});
    const std::string object = kind == "upload" ? "/bkt/k" : "/dst/copied";
    // Another client's upload of the same object, begun a minute before.
    const std::string older =
        peer.BeginUploadAt(object, std::chrono::system_clock::now() - std::chrono::minutes(1));
    peer.HoldCreates();
    const std::string path = kind == "upload" ? file : dir.path();
    testing::ChildTest child("ResumableSessionChild.TransfersUntilKilled",
                             "OBX_SESSION_CHILD=" + kind + "|" + peer.server().BaseURL() + "|" + path);
    ASSERT_TRUE(child.started());
    for (int i = 0; i < 6000 && peer.Created().size() < 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(child.Kill());
    ASSERT_EQ(peer.OpenUploads(), (std::vector<std::string>{older, "up2"}));
    // Uploads of other objects begun meanwhile, one whose key merely starts
    // with this one's.
    const std::string longer = peer.BeginUploadAt(object + "2", std::chrono::system_clock::now());
    const std::string elsewhere = peer.BeginUploadAt("/other" + object, std::chrono::system_clock::now());
    peer.AnswerCreates();

    auto client = peer.Client();
    Error err = Transfer(*client, kind, path);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(peer.GetObject(object).data, data);
    EXPECT_EQ(peer.Aborted(), std::vector<std::string>{"up2"});
    EXPECT_EQ(peer.OpenUploads(), (std::vector<std::string>{older, longer, elsewhere}));
  }
}

// The uploads a call killed before recording its id may have left: those
// the server began, on its own clock as its Date says, from the time the
// creation was asked for to that time plus the creation's deadline. A Date
// more than kMaxClockSkew off aborts nothing, and says so.
TEST(ResumableSession, UploadsBegunSinceAreThoseTheCreationsDeadlineLetThrough) {
  using std::chrono::system_clock;
  using namespace std::chrono_literals;
  auto http_date = [](system_clock::time_point t) {
    std::time_t secs = system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return std::string(text);
  };
  auto upload = [](const std::string& key, const std::string& id, system_clock::time_point at) {
    return R"({"Key":")" + key + R"(","UploadId":")" + id + R"(","Initiated":")" + testing::Rfc3339Millis(at) + "\"}";
  };
  const std::vector<std::string> none;
  struct Case {
    const char* what;
    std::optional<system_clock::duration> ahead;  // the server's clock; none: no Date
    std::vector<std::string> aborted;
  } cases[] = {
      {"the server's clock ahead", 10min, {"last", "ours"}},
      {"the server's clock behind", -10min, {"last", "ours"}},
      {"no Date", std::nullopt, {"last", "ours", "unmoved"}},
      {"a Date too far ahead", 15min + 30s, none},
      {"a Date far in the past", -24h, none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto now = system_clock::now();
    const auto sent_at = now - 10s;
    const int64_t sent = std::chrono::duration_cast<std::chrono::nanoseconds>(sent_at.time_since_epoch()).count();
    // The time of asking on the server's clock.
    const auto asked = sent_at + c.ahead.value_or(0s);
    fake::FakeServer server;
    fake::Headers date;
    if (c.ahead) date.emplace("Date", http_date(now + *c.ahead));
    server.Expect()
        .Method("GET")
        .Query("uploads", "")
        .Query("prefix", "k")
        .Respond(200,
                 R"({"IsTruncated":true,"NextKeyMarker":"k2","Uploads":[)" + upload("k", "before", asked - 1min) + "," +
                     upload("k", "ours", asked + 1s) + "," + upload("k", "last", asked + kCreateDeadline - 5s) + "," +
                     upload("k", "after", asked + kCreateDeadline + 1min) + "," +
                     // Begun after the asking on this machine's clock only.
                     upload("k", "unmoved", sent_at + 2s) + "," + upload("k2", "other-key", asked + 1s) + "]}",
                 date);
    server.Allow().Method("DELETE").Respond(204);
    std::ostringstream log;
    auto made = NewClientV2(server.BaseURL(), {WithRegion("r1"), WithLogger(std::make_shared<StdLogger>(&log))});
    ASSERT_TRUE(made);
    AbortUploadsBegunSince(**made, Ctx::Background(), "bkt", "k", sent, {});
    std::vector<std::string> aborted;
    for (const auto& r : server.Requests()) {
      if (r.method == "DELETE") aborted.push_back(r.Param("uploadId"));
    }
    std::sort(aborted.begin(), aborted.end());
    EXPECT_EQ(aborted, c.aborted);
    // The listing ends past the key.
    EXPECT_EQ(server.Requests().size(), 1 + c.aborted.size());
    // The log holds the client's access lines too.
    const bool skipped = log.str().find("\nnot aborting upload tasks of: k, the server's clock is ") != std::string::npos;
    EXPECT_EQ(skipped, c.aborted.empty()) << log.str();
  }
}

// Without checkpoints nothing resumes a download, so a killed one leaves no
// file at all, not even an empty one.
TEST(ResumableSession, APlainDownloadKilledMidwayLeavesNoFile) {
  TempDir dir;
  TransferPeer peer;
  peer.PutObject("/bkt/k", {Bytes(kSize)});
  peer.FailRangeFrom(3 * kPart, 0);  // held
  testing::ChildTest child("ResumableSessionChild.TransfersUntilKilled",
                           "OBX_SESSION_CHILD=plain|" + peer.server().BaseURL() + "|" + (dir / "target.bin"));
  ASSERT_TRUE(child.started());
  for (int i = 0; i < 6000 && peer.RangesRead().size() < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(peer.RangesRead().size(), 4u);
  ASSERT_TRUE(child.Kill());
  EXPECT_TRUE(fs::is_empty(dir.path()));
  // Nor does one that fails.
  peer.FailRangeFrom(3 * kPart, 500);
  auto client = peer.Client();
  Error err = Transfer(*client, "plain", dir / "target.bin");
  EXPECT_EQ(ClientMessage(err), "obx: some download task failed.");
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// A download stopped by a failing range, its temporary file then damaged.
class DamagedDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    peer_.PutObject("/bkt/k", {data_});
    peer_.FailRangeFrom(3 * kPart, 500);
    auto client = peer_.Client();
    first_ = DownloadIn(target_);
    auto out = DownloadFile(*client, Ctx::Background(), first_);
    ASSERT_FALSE(out);
    ASSERT_EQ(ClientMessage(out.error()), "obx: some download task failed.");
    ASSERT_TRUE(fs::exists(first_.TempFile));
  }
  // The download run again against a healthy server; the ranges it read.
  std::vector<std::string> Resume() {
    TransferPeer healthy;
    healthy.PutObject("/bkt/k", {data_});
    auto client = healthy.Client();
    auto in = DownloadIn(target_);
    auto out = DownloadFile(*client, Ctx::Background(), in);
    EXPECT_TRUE(out) << out.error().Text();
    auto ranges = healthy.RangesRead();
    std::sort(ranges.begin(), ranges.end());
    return ranges;
  }

  TempDir dir_;
  const std::string data_ = Bytes(kSize);
  const std::string target_ = dir_ / "f";
  TransferPeer peer_;
  DownloadFileInput first_;
};

TEST_F(DamagedDownload, FlippedBytesAreReadAgain) {
  {
    int fd = ::open(first_.TempFile.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    for (off_t at : {off_t{10}, off_t{kPart + 77}, off_t{2 * kPart + 5}}) ASSERT_EQ(::pwrite(fd, "\x01", 1, at), 1);
    ::close(fd);
  }
  EXPECT_EQ(Resume(), (std::vector<std::string>{"bytes=0-5242879", "bytes=10485760-15728639",
                                                "bytes=15728640-15740984", "bytes=5242880-10485759"}));
  EXPECT_EQ(Slurp(target_), data_);
}

TEST_F(DamagedDownload, ATruncatedTemporaryFileIsReadAgainWhereItEnds) {
  ASSERT_EQ(::truncate(first_.TempFile.c_str(), kPart + 100), 0);
  EXPECT_EQ(Resume(), (std::vector<std::string>{"bytes=10485760-15728639", "bytes=15728640-15740984",
                                                "bytes=5242880-10485759"}));
  EXPECT_EQ(Slurp(target_), data_);
}

TEST_F(DamagedDownload, ADeletedTemporaryFileStartsOver) {
  ASSERT_EQ(::unlink(first_.TempFile.c_str()), 0);
  EXPECT_EQ(Resume().size(), 4u);
  EXPECT_EQ(Slurp(target_), data_);
}

TEST(ResumableSession, AWholeObjectMismatchIsFetchedAgainByTheNextCall) {
  TempDir dir;
  const std::string data = Bytes(kSize);
  TransferPeer peer;
  peer.PutObject("/bkt/k", {data});
  peer.CorruptRangeOnce(kPart);
  auto client = peer.Client();
  auto first_in = DownloadIn(dir / "f");
  auto first = DownloadFile(*client, Ctx::Background(), first_in);
  ASSERT_FALSE(first);
  EXPECT_EQ(ClientMessage(first.error()), "obx: crc of entire file mismatch.");
  EXPECT_FALSE(fs::exists(dir / "f"));
  // Nothing is left that the next call would trust.
  EXPECT_FALSE(fs::exists(first_in.TempFile));
  EXPECT_FALSE(fs::exists(first_in.CheckpointFile));

  auto in = DownloadIn(dir / "f");
  auto out = DownloadFile(*client, Ctx::Background(), in);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(Slurp(dir / "f"), data);
}

TEST(ResumableSession, AnObjectChangedOnTheServerBetweenCallsIsFetchedWhole) {
  TempDir dir;
  TransferPeer peer;
  peer.PutObject("/bkt/k", {Bytes(kSize)});
  peer.FailRangeFrom(3 * kPart, 500);
  auto client = peer.Client();
  auto first_in = DownloadIn(dir / "f");
  ASSERT_FALSE(DownloadFile(*client, Ctx::Background(), first_in));

  TransferPeer changed;
  std::string now = Bytes(kSize);
  now[7] = 'x';
  changed.PutObject("/bkt/k", {now, "\"v2\""});
  auto client2 = changed.Client();
  auto in = DownloadIn(dir / "f");
  auto out = DownloadFile(*client2, Ctx::Background(), in);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(changed.RangesRead().size(), 4u);
  EXPECT_EQ(Slurp(dir / "f"), now);
  EXPECT_FALSE(fs::exists(first_in.TempFile));
}

// An upload stopped by a failing part, with its record left.
struct StoppedUpload {
  TempDir dir;
  std::string file = dir / "f.bin";
  TransferPeer peer;

  void Run() {
    std::ofstream(file, std::ios::binary) << Bytes(kSize);
    peer.FailPart(4, 500);
    auto client = peer.Client();
    auto in = UploadIn(file);
    auto out = UploadFile(*client, Ctx::Background(), in);
    ASSERT_FALSE(out);
    ASSERT_EQ(ClientMessage(out.error()), "obx: some upload tasks failed.");
    ASSERT_EQ(peer.Created(), std::vector<std::string>{"up1"});
  }
  // Rewrites the file in place, the same size, and puts its modification
  // time back as it was (as cp -p, rsync -t or touch -r do).
  void RewriteKeepingTimes(int64_t at) {
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    int fd = ::open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "changed", 7, at), 7);
    ::close(fd);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  }
};

TEST(ResumableSession, ASourceRewrittenWithItsTimesKeptStartsANewUpload) {
  StoppedUpload u;
  ASSERT_NO_FATAL_FAILURE(u.Run());
  ASSERT_NO_FATAL_FAILURE(u.RewriteKeepingTimes(100));
  auto client = u.peer.Client();
  auto in = UploadIn(u.file);
  u.peer.FailPart(4, 500, 0);
  auto out = UploadFile(*client, Ctx::Background(), in);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->UploadID, "up2");
  EXPECT_EQ(u.peer.Aborted(), std::vector<std::string>{"up1"});
  EXPECT_EQ(u.peer.GetObject("/bkt/k").data, Slurp(u.file));
  EXPECT_EQ(u.peer.OpenUploads(), std::vector<std::string>{});
}

TEST(ResumableSession, ARecordWhosePartsNoLongerMatchTheSourceStartsANewUpload) {
  StoppedUpload u;
  ASSERT_NO_FATAL_FAILURE(u.Run());
  // The record says the same file (size, times, inode), but a done part's
  // CRC-64 is not that of the file's bytes there.
  auto text = ReadCheckpointFile(UploadCheckpointFilePath("", u.file, "bkt", "k"));
  ASSERT_TRUE(text);
  UploadCheckpoint cp;
  ASSERT_TRUE(DecodeCheckpoint(*text, cp));
  ASSERT_TRUE(cp.PartsInfo[1].IsCompleted);
  cp.PartsInfo[1].HashCrc64Ecma ^= 1;
  ASSERT_FALSE(WriteCheckpointFile(UploadCheckpointFilePath("", u.file, "bkt", "k"), EncodeCheckpoint(cp)));
  u.peer.FailPart(4, 500, 0);
  auto client = u.peer.Client();
  auto in = UploadIn(u.file);
  auto out = UploadFile(*client, Ctx::Background(), in);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->UploadID, "up2");
  EXPECT_EQ(u.peer.Aborted(), std::vector<std::string>{"up1"});
  EXPECT_EQ(u.peer.GetObject("/bkt/k").data, Slurp(u.file));
}

TEST(ResumableSession, AnUploadCompletedByAKilledCallIsUploadedAgainNotFailed) {
  // The first call completes its upload and keeps its record (as a call
  // killed between the completion and the record's removal does).
  TempDir dir;
  const std::string file = dir / "f.bin";
  std::ofstream(file, std::ios::binary) << Bytes(kSize);
  TransferPeer peer;
  peer.WrongCompletionCrc(1);
  auto client = peer.Client();
  auto first_in = UploadIn(file);
  auto first = UploadFile(*client, Ctx::Background(), first_in);
  ASSERT_FALSE(first);
  ASSERT_TRUE(fs::exists(first_in.CheckpointFile));
  peer.WrongCompletionCrc(0);

  auto in = UploadIn(file);
  auto out = UploadFile(*client, Ctx::Background(), in);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->UploadID, "up2");
  EXPECT_EQ(peer.GetObject("/bkt/k").data, Slurp(file));
  EXPECT_FALSE(fs::exists(in.CheckpointFile));
}

// Keys are sent as keys: a dot segment never folds into another object's
// path on the way.
TEST(ResumableSession, KeysWithDotSegmentsNeverReachAnotherObject) {
  TempDir dir;
  TransferPeer peer;
  peer.PutObject("/bkt/s", {"secret"});
  auto client = peer.Client();
  auto in = DownloadIn(dir / "f");
  in.Head.Key = "a/../s";
  EXPECT_FALSE(DownloadFile(*client, Ctx::Background(), in));
  EXPECT_FALSE(fs::exists(dir / "f"));

  const std::string file = dir / "up.bin";
  std::ofstream(file, std::ios::binary) << "bytes";
  auto up = UploadIn(file);
  up.Create.Key = "x/../s";
  ASSERT_TRUE(UploadFile(*client, Ctx::Background(), up));
  EXPECT_EQ(peer.GetObject("/bkt/s").data, "secret");
  // The peer keeps objects under the paths as they came.
  EXPECT_EQ(peer.GetObject("/bkt/x/%2E%2E/s").data, "bytes");
  for (const auto& r : peer.server().Requests()) {
    EXPECT_EQ(r.target.find("/.."), std::string::npos) << r.target;
    EXPECT_NE(r.path.substr(0, r.path.find('?')), "/bkt/s") << r.target;
  }

  // Into a folder, a key that leaves it asks nothing of the server.
  const size_t asked = peer.server().Requests().size();
  auto out_of = DownloadIn(dir / "out/");
  out_of.Head.Key = "../x";
  auto refused = DownloadFile(*client, Ctx::Background(), out_of);
  ASSERT_FALSE(refused);
  EXPECT_EQ(ClientMessage(refused.error()), "invalid file path");
  EXPECT_EQ(peer.server().Requests().size(), asked);
}

// A part's result lands in the place of the record its number names; a
// number that names no place there changes nothing (its event still goes out).
TEST(PartsRecordWork, AResultIsRecordedOnlyInThePlaceItsNumberNames) {
  class Work final : public PartsRecordWork<DownloadCheckpoint, DownloadPartInfo> {
   public:
    int64_t answered = 0;
    std::vector<int64_t> events;
    int64_t TotalBytes() const override { return 0; }
    Error RunPart(const Ctx&, size_t i) override {
      results_[i] = {answered, 0, 0, 7, true};
      return {};
    }

   private:
    void PartRecorded(const DownloadPartInfo& r) override { events.push_back(r.PartNumber); }
  };
  for (const int64_t number : {-1, 0, 1, 2, 3, 4}) {
    SCOPED_TRACE(number);
    Work w;
    w.cp.PartsInfo = {{1, 0, 9, 0, false}, {2, 10, 19, 0, false}, {3, 20, 29, 5, true}};
    w.Plan();
    ASSERT_EQ(w.PendingParts(), 2u);
    const std::string before = w.EncodeRecord();
    w.answered = number;
    ASSERT_FALSE(w.RunPart(Ctx::Background(), 1));
    w.RecordPart(1);
    EXPECT_EQ(w.events, std::vector<int64_t>{number});
    if (number < 1 || number > 3) {
      EXPECT_EQ(w.EncodeRecord(), before);
      continue;
    }
    for (const auto& p : w.cp.PartsInfo) {
      EXPECT_EQ(p.HashCrc64Ecma == 7, p.PartNumber == number) << p.PartNumber;
    }
  }
}

TEST(EscapeDotSegments, EscapesOnlyWholeDotSegments) {
  struct Case {
    std::string in, want;
  };
  for (const Case& c : std::vector<Case>{{"/b/a/../s", "/b/a/%2E%2E/s"},
                                         {"/b/./k", "/b/%2E/k"},
                                         {"/b/..", "/b/%2E%2E"},
                                         {"/b/a..b/.k/k.", "/b/a..b/.k/k."},
                                         {"/b/.../k", "/b/.../k"},
                                         {"/", "/"}}) {
    EXPECT_EQ(EscapeDotSegments(c.in), c.want) << c.in;
  }
}

}  // namespace
}  // namespace zarn::obx
