/*
 * Drives ResumableCopyObject through a client of a TransferPeer and checks the result against what
 * the peer recorded: ranges copied, parts sent, uploads created and aborted. Each test has its own
 * temporary folder for checkpoints. The tests of a second call keep the same folder and peer, so
 * that the record left by the failed first call is found again.
 */
#include "obx/resumable_copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "obx/checkpoint.h"
#include "obx/client.h"
#include "obx/errors.h"
#include "obx/testing_transfer.h"

namespace zarn::obx {
namespace {

namespace fs = std::filesystem;
using testing::ClientMessage;
using testing::TempDir;
using testing::TransferPeer;
using testing::kPart;

// Pass 1 for `tasks` where a test depends on the order of parts; with the default 3 they may reach
// the peer in any order.
ResumableCopyObjectInput CopyInput(const std::string& checkpoint_folder, int64_t tasks = 3) {
  ResumableCopyObjectInput in;
  in.Create.Bucket = "dst";
  in.Create.Key = "copied";
  in.SrcBucket = "src";
  in.SrcKey = "k";
  in.PartSize = kPart;
  in.TaskNum = tasks;
  in.EnableCheckpoint = true;
  in.CheckpointFile = checkpoint_folder;
  return in;
}

TEST(ResumableCopyObject, CopiesTheSourceInRangesOfThePartSize) {
  TempDir dir;
  TransferPeer peer;
  peer.PutObject("/src/k", {std::string(12 << 20, 'x')});
  auto client = peer.Client();
  auto out = ResumableCopyObject(*client, Ctx::Background(), CopyInput(dir.path()));
  ASSERT_TRUE(out) << out.error().Text();
  auto ranges = peer.CopyRanges();
  // Three workers finish in no fixed order. The sort is by text, so the last range, 10485760,
  // comes before 5242880. The 12 MiB source splits into 5, 5 and 2 MiB.
  std::sort(ranges.begin(), ranges.end());
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=0-5242879", "bytes=10485760-12582911", "bytes=5242880-10485759"}));
  EXPECT_EQ(out->UploadID, "up1");
  EXPECT_EQ(peer.Completed().size(), 1u);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(ResumableCopyObject, ASymlinkSourceIsOneCopy) {
  TempDir dir;
  TransferPeer peer;
  peer.PutObject("/src/k", {std::string(100, 'x'), "\"v1\"", true});
  auto client = peer.Client();
  auto out = ResumableCopyObject(*client, Ctx::Background(), CopyInput(dir.path()));
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(peer.CopyObjects(), 1);
  // With no multipart upload there is nothing to resume, so no checkpoint is left either.
  EXPECT_TRUE(peer.Created().empty());
  EXPECT_TRUE(peer.CopyRanges().empty());
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(ResumableCopyObject, AnEmptySourceUploadsOneEmptyPart) {
  TempDir dir;
  TransferPeer peer;
  peer.PutObject("/src/k", {""});
  auto client = peer.Client();
  auto out = ResumableCopyObject(*client, Ctx::Background(), CopyInput(dir.path()));
  ASSERT_TRUE(out) << out.error().Text();
  // Zero bytes have no first and last byte to name in a range, so the single part is sent as a
  // plain part rather than copied.
  EXPECT_EQ(peer.PartsSent(), (std::vector<std::string>{"up1/1"}));
  EXPECT_TRUE(peer.CopyRanges().empty());
}

TEST(ResumableCopyObject, ASourceChangedBetweenCallsAbortsTheOldUpload) {
  TempDir dir;
  TransferPeer peer;
  peer.PutObject("/src/k", {std::string(2 * kPart, 'x')});
  peer.FailPart(2, 500);
  auto client = peer.Client();
  auto first = ResumableCopyObject(*client, Ctx::Background(), CopyInput(dir.path(), 1));
  ASSERT_FALSE(first);
  EXPECT_EQ(ClientMessage(first.error()), "obx: some tasks copy failed.");
  // A part's failure that is not fatal keeps both the upload and its record for the next call.
  EXPECT_FALSE(fs::is_empty(dir.path()));

  peer.FailPart(2, 500, 0);
  // New bytes and a new ETag make the stored record stop holding. Its bucket and key still match
  // the destination, so up1 is aborted before up2 is created.
  peer.PutObject("/src/k", {std::string(2 * kPart, 'y'), "\"v2\""});
  auto out = ResumableCopyObject(*client, Ctx::Background(), CopyInput(dir.path(), 1));
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(peer.Aborted(), (std::vector<std::string>{"up1"}));
  EXPECT_EQ(out->UploadID, "up2");
}

TEST(ResumableCopyObject, AResumedCopySendsOnlyTheMissingPartsIntoTheRecordedUpload) {
  TempDir dir;
  TransferPeer peer;
  peer.PutObject("/src/k", {std::string(3 * kPart, 'x')});
  peer.FailPart(2, 500);
  auto client = peer.Client();
  ASSERT_FALSE(ResumableCopyObject(*client, Ctx::Background(), CopyInput(dir.path(), 1)));
  peer.FailPart(2, 500, 0);
  auto out = ResumableCopyObject(*client, Ctx::Background(), CopyInput(dir.path(), 1));
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->UploadID, "up1");
  // One worker goes on to part 3 after part 2 fails; the second call plans only part 2, the one
  // not marked completed.
  EXPECT_EQ(peer.PartsSent(), (std::vector<std::string>{"up1/1", "up1/3", "up1/2"}));
  EXPECT_TRUE(peer.Aborted().empty());
}

TEST(ResumableCopyObject, KeysThatLeaveTheCheckpointFolderAreRefused) {
  TempDir dir;
  TransferPeer peer;
  peer.PutObject("*", {"data"});
  auto client = peer.Client();
  auto in = CopyInput(dir.path());
  in.Create.Key = "../../../x";
  auto out = ResumableCopyObject(*client, Ctx::Background(), in);
  ASSERT_FALSE(out);
  EXPECT_EQ(ClientMessage(out.error()), "invalid checkpoint file path");
  // The path is refused while the record is loaded, before an upload is asked for, so none is left
  // behind.
  EXPECT_TRUE(peer.Created().empty());
}

}  // namespace
}  // namespace zarn::obx
