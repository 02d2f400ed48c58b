/*
 * Drives UploadFile against a local peer that lists the uploads created, parts sent, completions
 * and aborts, and that can fail or hold a chosen part. Typically a test writes a patterned file,
 * builds its input with Input, makes the call, then checks the peer's lists and the checkpoint
 * record on disk. To test resuming, LeaveRecord writes a record by hand, while the kill test gets
 * a real one by killing a child process in the middle of an upload.
 */
#include "obx/upload_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "obx/checkpoint.h"
#include "obx/client.h"
#include "obx/errors.h"
#include "obx/testing_transfer.h"

namespace zarn::obx {
namespace {

namespace fs = std::filesystem;
using testing::ClientMessage;
using testing::TempDir;
using testing::Slurp;
using testing::TransferPeer;
using testing::kPart;

// A file of `size` bytes whose content differs from part to part.
std::string WriteFile(const std::string& path, int64_t size) {
  std::string data(static_cast<size_t>(size), '\0');
  // The i / kPart term tells the parts apart: kPart is a multiple of 256, so i * 7 alone would
  // repeat the same bytes in each part. Byte 0 of the first part is 0 and byte 0 of the second is
  // 1, so a part sent with another's bytes shows up.
  for (int64_t i = 0; i < size; ++i) data[static_cast<size_t>(i)] = static_cast<char>((i * 7 + i / kPart) & 0xff);
  std::ofstream(path, std::ios::binary) << data;
  return data;
}

// Keeps event types in arrival order. Parts go up from several workers, so the callback and Count
// both take the lock.
struct Events final : UploadEventListener {
  std::mutex mu;
  std::vector<UploadEventType> seen;
  void EventChange(const UploadEvent& e) override {
    std::lock_guard lock(mu);
    seen.push_back(e.Type);
  }
  int Count(UploadEventType t) {
    std::lock_guard lock(mu);
    return static_cast<int>(std::count(seen.begin(), seen.end(), t));
  }
};

struct ProgressSeen final : DataTransferListener {
  std::mutex mu;
  int64_t last_consumed = 0;
  int64_t most = 0;
  int succeeded = 0;
  void DataTransferStatusChange(const DataTransferStatus& s) override {
    std::lock_guard lock(mu);
    if (s.Type == DataTransferType::kTransferStarted) return;
    last_consumed = s.ConsumedBytes;
    most = std::max(most, s.ConsumedBytes);
    succeeded += s.Type == DataTransferType::kTransferSucceeded;
  }
};

// CheckpointFile stays empty, so the record lands at the default path for this file, bucket and
// key. A single worker sends the parts in order.
UploadFileInput Input(const std::string& file, int64_t tasks = 1) {
  UploadFileInput in;
  in.Create.Bucket = "bkt";
  in.Create.Key = "k";
  in.FilePath = file;
  in.PartSize = kPart;
  in.TaskNum = tasks;
  in.EnableCheckpoint = true;
  return in;
}

// Gives nullopt both when nothing can be read and when the text does not decode, so a test can
// poll before the record exists.
std::optional<UploadCheckpoint> LoadRecord(const std::string& path) {
  auto text = ReadCheckpointFile(path);
  UploadCheckpoint cp;
  if (!text || !DecodeCheckpoint(*text, cp)) return std::nullopt;
  return cp;
}

int CompletedParts(const UploadCheckpoint& cp) {
  return static_cast<int>(
      std::count_if(cp.PartsInfo.begin(), cp.PartsInfo.end(), [](const UploadPartInfo& p) { return p.IsCompleted; }));
}

TEST(UploadFile, AKilledUploadResumesWithTheMissingPartsIntoTheSameUpload) {
  TempDir dir;
  std::string file = dir / "five.bin";
  WriteFile(file, 5 * kPart);
  std::string cp_path = UploadCheckpointFilePath("", file, "bkt", "k");

  // The first request for part 4 is held open; later ones are answered.
  TransferPeer peer;
  peer.FailPart(4, 0, 1);
  testing::ChildTest child("UploadFileChild.UploadsUntilKilled",
                          "OBX_UPLOAD_CHILD=" + peer.server().BaseURL() + "|" + file);
  ASSERT_TRUE(child.started());
  // Wait until three parts are on record and the fourth is held.
  bool ready = false;
  // Gives up after 6000 waits of 10 ms, about a minute, so a child that gets stuck fails the test
  // instead of hanging it.
  for (int i = 0; i < 6000 && !ready; ++i) {
    auto cp = LoadRecord(cp_path);
    ready = cp && CompletedParts(*cp) == 3 && peer.PartsSent().size() == 3 &&
            peer.server().Requests().size() >= 5;  // create, three parts, the held fourth
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(ready);
  ASSERT_TRUE(child.Kill());

  auto cp = LoadRecord(cp_path);
  ASSERT_TRUE(cp);
  EXPECT_EQ(cp->UploadID, "up1");
  EXPECT_EQ(CompletedParts(*cp), 3);

  auto client = peer.Client();
  auto in = Input(file, 4);
  auto out = UploadFile(*client, Ctx::Background(), in);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->UploadID, "up1");
  auto sent = peer.PartsSent();
  ASSERT_EQ(sent.size(), 5u);
  // The child's one worker sent parts 1 to 3 in order, but parts 4 and 5 go up at once here and
  // may arrive either way round, so just the tail is sorted.
  std::sort(sent.begin() + 3, sent.end());
  EXPECT_EQ(sent, (std::vector<std::string>{"up1/1", "up1/2", "up1/3", "up1/4", "up1/5"}));
  EXPECT_EQ(peer.Created(), (std::vector<std::string>{"up1"}));
  auto completed = peer.Completed();
  ASSERT_EQ(completed.size(), 1u);
  for (int n = 1; n <= 5; ++n) {
    // The completion must list all five parts; this call did not send the first three, so their
    // ETags have to come from the record.
    EXPECT_NE(completed[0].find("{\"PartNumber\":" + std::to_string(n) + ",\"ETag\":"), std::string::npos) << n;
  }
  EXPECT_FALSE(fs::exists(cp_path));
}

TEST(UploadFile, EveryPartCarriesItsOwnBytesOfTheFile) {
  struct Case {
    const char* name;
    int64_t size;
    int64_t tasks;
  };
  const Case cases[] = {
      {"one worker, a short last part", 3 * kPart + 1234, 1},
      {"parts read at once", 6 * kPart + 77, 4},
      {"more workers than parts", 2 * kPart, 8},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempDir dir;
    std::string file = dir / "data.bin";
    std::string data = WriteFile(file, tc.size);
    TransferPeer peer;
    auto client = peer.Client();
    auto in = Input(file, tc.tasks);
    auto out = UploadFile(*client, Ctx::Background(), in);
    ASSERT_TRUE(out) << out.error().Text();
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of content.
    EXPECT_TRUE(peer.Assembled(out->UploadID) == data);
  }
}

// The child of the kill test: uploads the file it is given to the server
// it is given, with one worker, until it is killed.
TEST(UploadFileChild, UploadsUntilKilled) {
  const char* what = std::getenv("OBX_UPLOAD_CHILD");
  if (!what) GTEST_SKIP() << "runs only as the child of the kill test";
  std::string text = what;
  // The value is the peer's URL, a bar, then the file path. The split is at the first bar, so the
  // URL must not hold one.
  auto bar = text.find('|');
  auto c = NewClientV2(text.substr(0, bar), {WithRegion("r1")});
  ASSERT_TRUE(c);
  auto in = Input(text.substr(bar + 1));
  auto out = UploadFile(**c, Ctx::Background(), in);
  EXPECT_TRUE(out);
}

// kPart + 10 bytes make two parts, and both are accepted. The failure comes after the completion,
// when the peer's CRC-64, forced to 12345, disagrees with that of the parts.
TEST(UploadFile, AWrongWholeCrcFailsAndKeepsTheCheckpoint) {
  TempDir dir;
  std::string file = dir / "two.bin";
  WriteFile(file, kPart + 10);
  TransferPeer peer;
  peer.WrongCompletionCrc(12345);
  auto client = peer.Client();
  auto in = Input(file, 2);
  auto out = UploadFile(*client, Ctx::Background(), in);
  ASSERT_FALSE(out);
  EXPECT_EQ(ClientMessage(out.error()), "obx: crc of entire file mismatch.");
  EXPECT_TRUE(fs::exists(in.CheckpointFile));
  // The kept record lists every part sent, the last ones included.
  auto cp = LoadRecord(in.CheckpointFile);
  ASSERT_TRUE(cp);
  EXPECT_EQ(CompletedParts(*cp), 2);
}

TEST(UploadFile, InputChecks) {
  TempDir dir;
  std::string file = dir / "f.bin";
  WriteFile(file, 10);
  TransferPeer peer;
  auto client = peer.Client();
  struct Case {
    std::string path;
    int64_t part_size;
    std::string error;
  };
  // The sizes lie one byte outside the bounds of 5 MiB and 5 GiB. Each case breaks one rule, so
  // its message can come from that check alone.
  const Case cases[] = {
      {file, kPart - 1, "invalid part size, the size must be [5242880, 5368709120]"},
      {file, 5368709121, "invalid part size, the size must be [5242880, 5368709120]"},
      {dir / "missing", kPart, "invalid file path, the file does not exist"},
      {dir / "", kPart, "obx: does not support directory, please specific your file path."},
  };
  for (const auto& c : cases) {
    auto in = Input(c.path);
    in.PartSize = c.part_size;
    auto out = UploadFile(*client, Ctx::Background(), in);
    ASSERT_FALSE(out) << c.error;
    EXPECT_EQ(ClientMessage(out.error()), c.error);
  }
  EXPECT_TRUE(peer.server().Requests().empty());
}

TEST(UploadFile, AnEmptyFileSendsOneEmptyPart) {
  TempDir dir;
  std::string file = dir / "empty";
  WriteFile(file, 0);
  TransferPeer peer;
  auto client = peer.Client();
  auto in = Input(file);
  in.PartSize = 0;
  in.TaskNum = 5000;
  auto out = UploadFile(*client, Ctx::Background(), in);
  ASSERT_TRUE(out) << out.error().Text();
  // The 0 was replaced by 20 * 1024 * 1024 = 20971520 and the 5000 tasks cut to 1000, both written
  // back into the input.
  EXPECT_EQ(in.PartSize, 20971520);
  EXPECT_EQ(in.TaskNum, 1000);
  EXPECT_EQ(peer.PartsSent(), (std::vector<std::string>{"up1/1"}));
}

// Writes a record as an earlier call would have left it.
void LeaveRecord(const std::string& file, const std::string& key, const std::string& upload_id) {
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  UploadCheckpoint cp;
  cp.Bucket = "bkt";
  cp.Key = key;
  cp.UploadID = upload_id;
  cp.PartSize = kPart;
  cp.FilePath = file;
  // These have to describe the file as it is now, or the record counts as stale. The last value is
  // the change time in nanoseconds: 2 s and 5 ns give 2000000005.
  cp.FileInfo = {static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int64_t>(st.st_size),
                 static_cast<int64_t>(st.st_mtim.tv_nsec), static_cast<uint64_t>(st.st_ino),
                 static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
  cp.PartsInfo = *PlanUploadParts(cp.FileInfo.Size, kPart);
  cp.PartsInfo[0].IsCompleted = true;
  cp.PartsInfo[0].ETag = "\"old\"";
  cp.PartsInfo[0].HashCrc64Ecma = Crc64(Slurp(file).substr(0, kPart));
  ASSERT_FALSE(WriteCheckpointFile(UploadCheckpointFilePath("", file, "bkt", "k"), EncodeCheckpoint(cp)));
}

TEST(UploadFile, ATouchedFileInvalidatesTheRecordAndItsUploadIsAborted) {
  TempDir dir;
  std::string file = dir / "f.bin";
  WriteFile(file, kPart + 1);
  LeaveRecord(file, "k", "old-up");
  // UTIME_OMIT leaves the access time alone, and the modification time is set to 1000000 s.
  // Content and size stay the same, so the timestamps must be enough to reject the record.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  TransferPeer peer;
  auto client = peer.Client();
  auto in = Input(file);
  auto out = UploadFile(*client, Ctx::Background(), in);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(peer.Aborted(), (std::vector<std::string>{"old-up"}));
  EXPECT_EQ(out->UploadID, "up1");
  EXPECT_EQ(peer.PartsSent().size(), 2u);
}

// The record sits at this call's path but names another key, so its upload is not this call's to
// abort. It is passed over, and both parts go into a new upload.
TEST(UploadFile, ARecordNamingAnotherObjectAbortsNothing) {
  TempDir dir;
  std::string file = dir / "f.bin";
  WriteFile(file, kPart + 1);
  LeaveRecord(file, "someone-elses-key", "their-up");
  TransferPeer peer;
  auto client = peer.Client();
  auto in = Input(file);
  auto out = UploadFile(*client, Ctx::Background(), in);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_TRUE(peer.Aborted().empty());
  EXPECT_EQ(peer.PartsSent().size(), 2u);
}

TEST(UploadFile, AValidRecordSendsOnlyWhatIsMissing) {
  TempDir dir;
  std::string file = dir / "f.bin";
  WriteFile(file, kPart + 1);
  LeaveRecord(file, "k", "kept-up");
  TransferPeer peer;
  auto client = peer.Client();
  // The peer never saw the recorded part, so the whole object's CRC-64
  // could not agree.
  client->enableCRC = false;
  auto in = Input(file);
  auto out = UploadFile(*client, Ctx::Background(), in);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(peer.PartsSent(), (std::vector<std::string>{"kept-up/2"}));
}

// A 404 on a part ends the upload for good: it is aborted and its record removed, leaving nothing
// to resume. The 500 in the next test leaves both in place.
TEST(UploadFile, NotFoundOnAPartAbortsTheUploadAndRemovesTheCheckpoint) {
  TempDir dir;
  std::string file = dir / "f.bin";
  WriteFile(file, 3 * kPart);
  TransferPeer peer;
  peer.FailPart(2, 404);
  auto client = peer.Client();
  auto events = std::make_shared<Events>();
  auto in = Input(file, 1);
  in.UploadEventListener = events;
  auto out = UploadFile(*client, Ctx::Background(), in);
  ASSERT_FALSE(out);
  const std::string msg = ClientMessage(out.error());
  EXPECT_TRUE(msg.starts_with("status code not service error, err:obx: request error: ")) << msg;
  EXPECT_TRUE(msg.ends_with(". ")) << msg;
  EXPECT_EQ(events->Count(UploadEventType::kUploadPartAborted), 1);
  EXPECT_EQ(peer.Aborted(), (std::vector<std::string>{"up1"}));
  EXPECT_FALSE(fs::exists(in.CheckpointFile));
}

// Part 2 keeps failing, yet parts 1 and 3 are sent and recorded, so a later call would have one
// part left to send.
TEST(UploadFile, AFailingPartLetsTheRestFinishAndKeepsTheCheckpoint) {
  TempDir dir;
  std::string file = dir / "f.bin";
  WriteFile(file, 3 * kPart);
  TransferPeer peer;
  peer.FailPart(2, 500);
  auto client = peer.Client();
  auto events = std::make_shared<Events>();
  auto in = Input(file, 2);
  in.UploadEventListener = events;
  auto out = UploadFile(*client, Ctx::Background(), in);
  ASSERT_FALSE(out);
  EXPECT_EQ(ClientMessage(out.error()), "obx: some upload tasks failed.");
  EXPECT_EQ(events->Count(UploadEventType::kUploadPartFailed), 1);
  EXPECT_EQ(events->Count(UploadEventType::kUploadPartSucceed), 2);
  auto cp = LoadRecord(in.CheckpointFile);
  ASSERT_TRUE(cp);
  EXPECT_EQ(CompletedParts(*cp), 2);
  EXPECT_TRUE(peer.Aborted().empty());
}

// The bytes of part 2's failed attempt must not stay in the count when the retry sends them again.
// The total is 2 * 5242880 + 100 = 10485860, and counting them twice would push `most` above it.
TEST(UploadFile, APartRetriedAfter503EndsWithTheProgressAtTheTotal) {
  TempDir dir;
  std::string file = dir / "f.bin";
  WriteFile(file, 2 * kPart + 100);
  TransferPeer peer;
  peer.FailPart(2, 503, 1);
  auto client = peer.Client();
  auto progress = std::make_shared<ProgressSeen>();
  auto in = Input(file, 3);
  in.DataTransferListener = progress;
  auto out = UploadFile(*client, Ctx::Background(), in);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(progress->last_consumed, 2 * kPart + 100);
  EXPECT_EQ(progress->most, 2 * kPart + 100);
  EXPECT_GE(progress->succeeded, 1);
}

TEST(UploadFile, ACancelStopsTheUploadAndKeepsItForLater) {
  TempDir dir;
  std::string file = dir / "f.bin";
  WriteFile(file, 3 * kPart);
  TransferPeer peer;
  peer.FailPart(2, 0);
  auto client = peer.Client();
  auto hook = NewCancelHook();
  auto in = Input(file, 1);
  in.CancelHook = hook;
  std::jthread canceller([&] {
    // Three requests are the create, part 1 and the held part 2, so the cancel arrives while a
    // part is in flight. The thread has to start before UploadFile, which blocks on that part.
    while (peer.PartsSent().size() < 1 || peer.server().Requests().size() < 3) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    hook->Cancel(false);
  });
  auto out = UploadFile(*client, Ctx::Background(), in);
  ASSERT_FALSE(out);
  EXPECT_EQ(ClientMessage(out.error()), "obx: some upload tasks failed.");
  EXPECT_TRUE(fs::exists(in.CheckpointFile));
  EXPECT_TRUE(peer.Aborted().empty());
}

}  // namespace
}  // namespace zarn::obx
