/*
 * Checks how input references are parsed into assets, how those assets are inlined for sending,
 * and how kinds, hints and MIME types are told from names. The fixture moves the process into a
 * temporary folder, so relative names resolve there and the expected file URLs can be built from
 * that folder's path. The inlining test passes one parsed list through several modalities and then
 * removes a file to see the read fail. The helper checks at the end need no files.
 */
#include "internal/service/experience/assets.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "internal/output/exit.h"
#include "tests/common/temp_dir.h"

namespace zarn::experience {
namespace {

// Runs the test body from inside a temporary folder.
class InTempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char buf[4096];
    ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
    old_ = buf;
    ASSERT_EQ(::chdir(dir_.Path().c_str()), 0);
    // Asks the system for the folder's name again, because a path through a symbolic link reads
    // differently once resolved and the URLs are compared as exact text.
    char real[4096];
    ASSERT_NE(::getcwd(real, sizeof real), nullptr);
    here_ = real;
  }
  // Goes back before dir_ is destroyed; the working directory belongs to the whole process and
  // would carry over into later tests.
  void TearDown() override { ASSERT_EQ(::chdir(old_.c_str()), 0); }
  testutil::TempDir dir_;
  std::string old_;
  std::string here_;
};

TEST_F(InTempDir, ParsesRolesLocatorsAndKinds) {
  dir_.WriteFile("a.png", "png");
  dir_.WriteFile("b.heic", "x");
  struct Case {
    std::string in;
    std::string role;
    std::string url;
    AssetKind kind;
  };
  // The kind comes from the extension, not the bytes: "a.png" holds just the text "png". A query
  // or fragment stays in the URL but does not hide the ".mp4" before it.
  const Case cases[] = {
      {"first:@a.png", "first", "file://" + here_ + "/a.png", AssetKind::kImage},
      {" a.png ", "", "file://" + here_ + "/a.png", AssetKind::kImage},
      {"LAST_FRAME:a.png", "last_frame", "file://" + here_ + "/a.png", AssetKind::kImage},
      {"https://x.example/v/x.mp4?sig=1#f", "", "https://x.example/v/x.mp4?sig=1#f", AssetKind::kVideo},
      {"Ref:https://x.example/a.WAV", "ref", "https://x.example/a.WAV", AssetKind::kAudio},
      {"obx://bucket/key", "", "obx://bucket/key", AssetKind::kUnknown},
      {"none:https://x.example/a.png", "none", "https://x.example/a.png", AssetKind::kImage},
      {"@b.heic", "", "file://" + here_ + "/b.heic", AssetKind::kUnknown},
  };
  for (const auto& c : cases) {
    auto a = ParseAssetRef(c.in);
    ASSERT_TRUE(a) << c.in << ": " << a.error().Text();
    EXPECT_EQ(a->Role, c.role) << c.in;
    EXPECT_EQ(a->URL, c.url) << c.in;
    EXPECT_EQ(a->Kind, c.kind) << c.in;
  }
}

TEST_F(InTempDir, RefusesMissingFilesFoldersAndBlanks) {
  ASSERT_EQ(::mkdir("sub", 0700), 0);
  dir_.WriteFile("a.png", "png");
  struct Case {
    std::vector<std::string> in;
    std::string text;
    int code;
  };
  // "note" is not taken as a role, so the whole text is looked up as a path although a.png exists.
  // An upper-case "HTTPS" is likewise a path here, and a folder counts as not found.
  const Case cases[] = {
      {{"  "}, "--input[0]: empty input value", 2},
      {{"a.png", "@sub"}, "--input[1]: input file not found: sub", 2},
      {{"HTTPS://x.example/a.png"}, "--input[0]: input file not found: HTTPS://x.example/a.png", 2},
      {{"note:@a.png"}, "--input[0]: input file not found: note:@a.png", 2},
      {{"first:@missing.png"}, "--input[0]: input file not found: missing.png", 2},
  };
  for (const auto& c : cases) {
    auto r = ParseAssetRefs(c.in);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().Text(), c.text);
    const auto* ee = output::AsExitError(r.error());
    ASSERT_NE(ee, nullptr) << c.text;
    EXPECT_EQ(ee->Code, c.code);
    // Cuts after the first ": ", so "--input[1]: input file not found: sub" leaves "input file not
    // found: sub"; the index is in the error text but not in the detail.
    EXPECT_EQ(ee->Detail->Message, c.text.substr(c.text.find(": ") + 2));
  }
}

TEST_F(InTempDir, InlinesOnlyWhatTheModalitySends) {
  dir_.WriteFile("a.png", "PNG");
  dir_.WriteFile("s.mp3", "ID3");
  dir_.WriteFile("d.pdf", "%PDF");
  auto assets = ParseAssetRefs({"a.png", "s.mp3", "d.pdf", "https://x.example/r.png"});
  ASSERT_TRUE(assets);
  EXPECT_EQ(describeAssets(*assets), "file://" + here_ + "/a.png,file://" + here_ + "/s.mp3,file://" + here_ +
                                         "/d.pdf,https://x.example/r.png");

  auto image = materializeAssets(*assets, "image");
  ASSERT_TRUE(image);
  EXPECT_EQ((*image)[0].URL, "data:image/png;base64,UE5H");
  EXPECT_EQ((*image)[1].URL, "file://" + here_ + "/s.mp3");
  EXPECT_EQ((*image)[2].URL, "file://" + here_ + "/d.pdf");
  EXPECT_EQ((*image)[3].URL, "https://x.example/r.png");

  auto video = materializeAssets(*assets, "video");
  ASSERT_TRUE(video);
  EXPECT_EQ((*video)[1].URL, "data:audio/mpeg;base64,SUQz");
  EXPECT_EQ((*video)[2].URL, "file://" + here_ + "/d.pdf") << "unknown kinds stay file URLs";

  auto other = materializeAssets(*assets, "text");
  ASSERT_TRUE(other);
  EXPECT_EQ((*other)[2].URL, "data:application/octet-stream;base64,JVBERg==");

  // A file that went away between parsing and inlining.
  ASSERT_EQ(::unlink("a.png"), 0);
  // The parsed list still holds file URLs, since the earlier calls returned their results
  // separately; the file is therefore read again here.
  auto gone = materializeAssets(*assets, "image");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Text(), "--input[0]: read input file " + here_ + "/a.png: open " + here_ +
                                     "/a.png: no such file or directory");
}

TEST(AssetsTest, KindsHintsAndMimeTypes) {
  EXPECT_EQ(inferAssetKind("HTTPS://x/a.JPG?x=.mp4"), AssetKind::kImage);
  EXPECT_EQ(inferAssetKind("dir.png/file"), AssetKind::kUnknown);
  EXPECT_EQ(inputModalityHint("first:@clip.MOV"), "video");
  EXPECT_EQ(inputModalityHint("@missing.pdf"), "file");
  EXPECT_EQ(inputModalityHint("ref:https://x/a.flac"), "audio");
  EXPECT_EQ(mimeForAsset("/a/b.M4A", AssetKind::kAudio), "audio/mp4");
  // An extension without its own MIME type falls back to a default for the given kind.
  EXPECT_EQ(mimeForAsset("/a/b.heic", AssetKind::kImage), "image/jpeg");
  EXPECT_EQ(mimeForAsset("/a/b", AssetKind::kVideo), "video/mp4");
}

}  // namespace
}  // namespace zarn::experience
