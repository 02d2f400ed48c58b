/*
 * Runs DownloadFile against test servers and judges it by what is left on disk and by which byte
 * ranges were asked for. Each test stores an object, builds a request with DownloadInput, and then
 * compares the target, the checkpoint and the temporary file with what that outcome should leave.
 * The resume tests run two downloads on one target: the first ends early, by a failed range or a
 * killed child process, and the second has to pick up its record. They depend on both runs using
 * the same bucket, key, part size and path, since a record that differs in one of these is not
 * resumed.
 */
#include "obx/download_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "obx/checkpoint.h"
#include "obx/client.h"
#include "obx/errors.h"
#include "obx/object_write.h"
#include "obx/readers.h"
#include "obx/testing_platform.h"
#include "obx/testing_transfer.h"
#include "tests/localplatform/local_platform.h"

namespace zarn::obx {
namespace {

namespace fs = std::filesystem;
using testing::ClientMessage;
using testing::TempDir;
using testing::TransferPeer;
using testing::kPart;

using testing::Bytes;
using testing::Slurp;

// Checkpoints are on, so a run that fails leaves its record and temporary file behind for a test
// to inspect or resume. The temporary file also has its name from the start, which an unnamed one
// would get only at the end.
DownloadFileInput DownloadInput(const std::string& file_path, const std::string& key, int64_t tasks = 2) {
  DownloadFileInput in;
  in.Head.Bucket = "bkt";
  in.Head.Key = key;
  in.FilePath = file_path;
  in.PartSize = kPart;
  in.TaskNum = tasks;
  in.EnableCheckpoint = true;
  return in;
}

// The slash in the key becomes a subfolder under the target folder. The object is two full parts
// and five bytes, hence three ranges.
TEST(DownloadFile, AFolderTargetReceivesTheObjectUnderItsKeyThroughATemporaryFile) {
  TempDir dir;
  TransferPeer peer;
  const std::string data = Bytes(2 * kPart + 5);
  peer.PutObject("/bkt/a/b.txt", {data});
  auto client = peer.Client();
  auto in = DownloadInput(dir / "out/", "a/b.txt");
  auto out = DownloadFile(*client, Ctx::Background(), in);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(in.TargetPath, dir / "out/a/b.txt");
  const std::string stem = dir / "out/a/b.txt.temp.";
  ASSERT_TRUE(in.TempFile.starts_with(stem));
  EXPECT_TRUE(IsTempFileOf(in.TargetPath, in.TempFile));
  EXPECT_FALSE(fs::exists(in.TempFile));
  EXPECT_FALSE(fs::exists(in.CheckpointFile));
  EXPECT_EQ(Slurp(dir / "out/a/b.txt"), data);
  EXPECT_EQ(peer.RangesRead().size(), 3u);
}

// Counts the bytes a download reports; its presence turns the parts from
// drained bodies into read ones.
struct ConsumedSeen final : DataTransferListener {
  // Guards the maximum, because parts running in parallel share this one listener.
  std::mutex mu;
  int64_t most = 0;
  void DataTransferStatusChange(const DataTransferStatus& s) override {
    std::lock_guard lock(mu);
    most = std::max(most, s.ConsumedBytes);
  }
};

// The last case makes a second part of 262145 bytes: one full 262144-byte buffer is written as it
// fills, and the one byte left over reaches the file only through the closing flush. A part of
// exactly kPart fills the buffer 20 times and leaves that flush nothing to write.
TEST(DownloadFile, EveryByteLandsInPlaceWhetherPartsAreDrainedOrRead) {
  struct Case {
    const char* name;
    int64_t size;
    int64_t tasks;
    bool listener;
  };
  // Sizes around the writes' 256 KiB gathering: a short tail, a part that
  // ends on a gathered write, and one byte past it.
  const Case cases[] = {
      {"drained, short tail", 2 * kPart + 5, 3, false},
      {"drained, whole writes", kPart, 1, false},
      {"read, short tail", 2 * kPart + 5, 3, true},
      {"read, one byte past a write", kPart + (256 << 10) + 1, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TransferPeer peer;
    const std::string data = Bytes(c.size);
    peer.PutObject("/bkt/k", {data});
    auto client = peer.Client();
    auto in = DownloadInput(dir / "f", "k", c.tasks);
    auto seen = std::make_shared<ConsumedSeen>();
    if (c.listener) in.DataTransferListener = seen;
    auto out = DownloadFile(*client, Ctx::Background(), in);
    ASSERT_TRUE(out) << out.error().Text();
    EXPECT_EQ(Slurp(dir / "f"), data);
    // Without a listener attached, the counter is never called and stays at 0.
    EXPECT_EQ(seen->most, c.listener ? c.size : 0);
  }
}

// The first two keys climb out by their dots. The third stays inside as text and leaves only
// through the symbolic link, so comparing path strings would not catch it.
TEST(DownloadFile, TargetsThatLeaveTheFolderAreRefused) {
  TempDir dir;
  TempDir elsewhere;
  fs::create_directories(dir / "out");
  fs::create_directory_symlink(elsewhere / "", dir / "out/link");
  TransferPeer peer;
  peer.PutObject("*", {"data"});
  auto client = peer.Client();
  for (const std::string key : {"../x", "a/../../x", "link/x"}) {
    auto in = DownloadInput(dir / "out", key);
    auto out = DownloadFile(*client, Ctx::Background(), in);
    ASSERT_FALSE(out) << key;
    EXPECT_EQ(ClientMessage(out.error()), "invalid file path") << key;
  }
  EXPECT_TRUE(fs::is_empty(elsewhere / ""));
  EXPECT_TRUE(peer.RangesRead().empty());
}

// Each range carries the ETag from the HEAD as its If-Match, so bytes of two object versions
// cannot mix in one file. The failed call keeps its record but never renames anything onto the
// target.
TEST(DownloadFile, AnObjectThatChangesAfterItsHeadFailsItsRanges) {
  TempDir dir;
  TransferPeer peer;
  peer.PutObject("/bkt/k", {Bytes(kPart + 1)});
  peer.ChangeAfterHead("/bkt/k");
  auto client = peer.Client();
  auto in = DownloadInput(dir / "f", "k");
  auto out = DownloadFile(*client, Ctx::Background(), in);
  ASSERT_FALSE(out);
  EXPECT_EQ(ClientMessage(out.error()), "obx: some download task failed.");
  EXPECT_TRUE(fs::exists(in.CheckpointFile));
  EXPECT_FALSE(fs::exists(dir / "f"));
}

// One failed range does not stop the others: parts 1 and 3 are finished and recorded, so the
// second call asks for part 2 alone, bytes 5242880 to 10485759.
TEST(DownloadFile, AnUnfinishedDownloadResumesWithTheMissingRanges) {
  TempDir dir;
  TransferPeer peer;
  const std::string data = Bytes(3 * kPart);
  peer.PutObject("/bkt/k", {data});
  peer.FailRangeFrom(kPart, 500);
  auto client = peer.Client();
  auto first_in = DownloadInput(dir / "f", "k", 1);
  auto first = DownloadFile(*client, Ctx::Background(), first_in);
  ASSERT_FALSE(first);
  EXPECT_EQ(ClientMessage(first.error()), "obx: some download task failed.");
  ASSERT_TRUE(fs::exists(first_in.TempFile));

  TransferPeer healthy;
  healthy.PutObject("/bkt/k", {data});
  auto client2 = healthy.Client();
  auto in = DownloadInput(dir / "f", "k", 1);
  auto out = DownloadFile(*client2, Ctx::Background(), in);
  ASSERT_TRUE(out) << out.error().Text();
  // The second call gives up the fresh name it had made and takes over the file named in the
  // record.
  EXPECT_EQ(in.TempFile, first_in.TempFile);
  EXPECT_EQ(healthy.RangesRead(), (std::vector<std::string>{"bytes=5242880-10485759"}));
  EXPECT_EQ(Slurp(dir / "f"), data);
  EXPECT_FALSE(fs::exists(in.CheckpointFile));
}

TEST(DownloadFile, AKilledDownloadResumesWithTheMissingParts) {
  TempDir dir;
  // The local platform holds the first read of part 4.
  localplatform::LocalPlatform platform(localplatform::Account{.obx_hold_part = 4});
  auto client = testing::PlatformClient(platform);
  ASSERT_TRUE(client);
  const std::string data = Bytes(5 * kPart - 7);
  PutObjectV2Input put;
  put.Basic.Bucket = "bkt";
  put.Basic.Key = "k";
  put.Content = std::make_shared<BytesReader>(data);
  ASSERT_TRUE(PutObjectV2(*client, Ctx::Background(), put));

  const std::string target = dir / "f";
  // An empty checkpoint path gives the same default name that the child's download works out for
  // itself, so the parent can watch that file.
  const std::string cp_path = DownloadCheckpointFilePath("", target, "bkt", "k", "");
  auto ranges_read = [&](size_t from) {
    std::vector<std::string> out;
    auto seen = platform.ObjectStore().Requests();
    for (size_t i = from; i < seen.size(); ++i) {
      if (seen[i].method == "GET" && seen[i].HasHeader("Range")) out.push_back(seen[i].Header("Range"));
    }
    return out;
  };
  const std::string part4 = "bytes=15728640-20971519";
  testing::ChildTest child("DownloadFileChild.DownloadsUntilKilled",
                          "OBX_DOWNLOAD_CHILD=" + platform.ObjectStore().BaseURL() + "|" + target);
  ASSERT_TRUE(child.started());
  // Wait until three parts are on record and the fourth is held.
  bool ready = false;
  // Polls for at least 60 seconds (6000 waits of 10 ms) before giving up.
  for (int i = 0; i < 6000 && !ready; ++i) {
    DownloadCheckpoint cp;
    auto text = ReadCheckpointFile(cp_path);
    auto ranges = ranges_read(0);
    ready = text && DecodeCheckpoint(*text, cp) &&
            std::count_if(cp.PartsInfo.begin(), cp.PartsInfo.end(),
                          [](const DownloadPartInfo& p) { return p.IsCompleted; }) == 3 &&
            !ranges.empty() && ranges.back() == part4;
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(ready) << ::testing::PrintToString(ranges_read(0));
  // A killed process runs no destructors or cleanup, so the resume has only what was already on
  // disk.
  ASSERT_TRUE(child.Kill());
  ASSERT_EQ(ranges_read(0).size(), 4u);
  // Requests from here on belong to the resumed call.
  const size_t before = platform.ObjectStore().Requests().size();

  auto in = DownloadInput(target, "k", 4);
  auto out = DownloadFile(*client, Ctx::Background(), in);
  ASSERT_TRUE(out) << out.error().Text();
  auto again = ranges_read(before);
  // Four workers may send their requests in any order. The last range ends at 26214392 because the
  // object is 5 * 5242880 - 7 = 26214393 bytes long.
  std::sort(again.begin(), again.end());
  EXPECT_EQ(again, (std::vector<std::string>{part4, "bytes=20971520-26214392"}));
  EXPECT_EQ(Slurp(target), data);
  EXPECT_FALSE(fs::exists(cp_path));
  EXPECT_FALSE(fs::exists(in.TempFile));
}

// The child of the kill test: downloads object k of the local platform it
// is given to the file it is given, with one worker, until it is killed.
TEST(DownloadFileChild, DownloadsUntilKilled) {
  // In an ordinary run the variable is unset and the test skips itself.
  const char* what = std::getenv("OBX_DOWNLOAD_CHILD");
  if (!what) GTEST_SKIP() << "runs only as the child of the kill test";
  std::string text = what;
  // Splits at the first bar: the server's address before it, the target path after it.
  auto bar = text.find('|');
  auto client = testing::PlatformClientAt(text.substr(0, bar));
  ASSERT_TRUE(client);
  auto in = DownloadInput(text.substr(bar + 1), "k", 1);
  EXPECT_TRUE(DownloadFile(*client, Ctx::Background(), in));
}

// The changed path fails IsTempFileOf, which has two effects: the record is not resumed, so
// nothing is written into the other file, and that file is not deleted along with the record.
TEST(DownloadFile, ARecordWhoseTemporaryFileLiesElsewhereIsReplaced) {
  TempDir dir;
  TransferPeer peer;
  const std::string data = Bytes(kPart + 3);
  peer.PutObject("/bkt/k", {data});
  auto client = peer.Client();

  // A first run that stops early leaves a valid record; then the record is
  // turned to point its writes at another file.
  peer.FailRangeFrom(kPart, 500);
  auto first_in = DownloadInput(dir / "f", "k", 1);
  ASSERT_FALSE(DownloadFile(*client, Ctx::Background(), first_in));
  DownloadCheckpoint cp;
  ASSERT_TRUE(DecodeCheckpoint(*ReadCheckpointFile(first_in.CheckpointFile), cp));
  std::ofstream(dir / "victim") << "keep";
  cp.TempFilePath = dir / "victim";
  cp.FileInfo.TempFilePath = cp.TempFilePath;
  // An Error converts to true when it holds a failure, so false here means the record was written.
  ASSERT_FALSE(WriteCheckpointFile(first_in.CheckpointFile, EncodeCheckpoint(cp)));

  TransferPeer healthy;
  healthy.PutObject("/bkt/k", {data});
  auto client2 = healthy.Client();
  auto in = DownloadInput(dir / "f", "k", 1);
  auto out = DownloadFile(*client2, Ctx::Background(), in);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(Slurp(dir / "victim"), "keep");
  EXPECT_NE(in.TempFile, dir / "victim");
  // Both parts are read, although the first was already complete in the old record, because the
  // download started over.
  EXPECT_EQ(healthy.RangesRead().size(), 2u);
  EXPECT_EQ(Slurp(dir / "f"), data);
}

TEST(DownloadFile, TemporaryFileNames) {
  EXPECT_TRUE(IsTempFileOf("out/x", "out/x.temp"));
  EXPECT_TRUE(IsTempFileOf("out/x", "out/x.temp.123"));
  EXPECT_FALSE(IsTempFileOf("out/x", "out/x.temp."));
  // Characters after the last dot must all be digits; otherwise a name with the right beginning
  // could still climb to another folder.
  EXPECT_FALSE(IsTempFileOf("out/x", "out/x.temp.12/../../y"));
  EXPECT_FALSE(IsTempFileOf("out/x", "/etc/passwd"));
}

// A key ending in a slash returns right after the HEAD and the folder's creation, before a record
// or temporary file is made.
TEST(DownloadFile, AFolderKeyOnlyMakesTheFolder) {
  TempDir dir;
  TransferPeer peer;
  peer.PutObject("/bkt/d/", {""});
  auto client = peer.Client();
  auto in = DownloadInput(dir / "out/", "d/");
  auto out = DownloadFile(*client, Ctx::Background(), in);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_TRUE(fs::is_directory(dir / "out/d"));
  EXPECT_TRUE(peer.RangesRead().empty());
}

}  // namespace
}  // namespace zarn::obx
