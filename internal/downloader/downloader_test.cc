/*
 * Runs the downloader against a fake HTTP server in this process and checks both the path it
 * returns and the bytes left on disk. The fixture pins what a name depends on, the MIME table and
 * the clock, so that each expected path can be written out in full. Tests of good downloads go
 * through Save, while those of failures call SaveURL directly and compare the error text. The last
 * two tests do without the fixture: one needs no server, the other uses the default options and
 * the process's working folder.
 */
#include "internal/downloader/downloader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/common/temp_dir.h"
#include "tests/fake/fake_server.h"

namespace zarn::downloader {
namespace {

using fake::FakeServer;

// Members are built in the order they are declared, and the initializer of dl writes the table
// into etc, so etc must stay above dl.
struct DownloaderTest : ::testing::Test {
  FakeServer server;
  testutil::TempDir dir;
  testutil::TempDir etc;
  // The extensions "zzt aat" stand out of order on purpose, so a lookup that took the first one
  // listed would give .zzt instead of .aat. The clock is constant, so two downloads that both fall
  // back to it ask for the same name.
  Downloader dl{Options{.mime_types_path = etc.WriteFile("mime.types",
                                                         "# comment\n"
                                                         "application/x-zarn-test\tzzt aat\n"
                                                         "text/plain txt conf\n"),
                        .unix_nanos = [] { return int64_t{1700000000123456789}; }}};
  Ctx ctx = Ctx::Background();

  // An empty folder here means the temporary one, so SaveURL's own handling of an empty folder is
  // not reached through this helper. A failed download is reported with its text and yields "",
  // which matches no expected path.
  std::string Save(std::string_view path, std::string_view name, std::string folder = "") {
    auto r = dl.SaveURL(ctx, server.BaseURL() + std::string(path), folder.empty() ? dir.Path() : folder, name);
    EXPECT_TRUE(r) << r.error().Text();
    return r ? *r : "";
  }
};

TEST_F(DownloaderTest, NamesFromTheCallerTheURLOrTheClock) {
  server.Allow().Path("/img/t1").Always().Respond(200, "PNG", {{"Content-Type", "image/png; charset=x"}});
  server.Allow().Path("/img/cat.jpeg").Always().Respond(200, "JPG", {{"Content-Type", "image/png"}});
  server.Allow().Path("/").Always().Respond(200, "raw", {{"Content-Type", "application/octet-stream"}});
  server.Allow().Path("/x").Always().Respond(200, "z", {{"Content-Type", "application/x-zarn-test"}});

  // The same name three times gives t1.png, t1-1.png and t1-2.png: the counter goes before the
  // extension.
  EXPECT_EQ(Save("/img/t1", "t1"), dir.Join("t1.png"));
  EXPECT_EQ(Save("/img/t1", "t1"), dir.Join("t1-1.png"));
  EXPECT_EQ(Save("/img/t1", "t1"), dir.Join("t1-2.png"));
  EXPECT_EQ(dir.ReadFile("t1-2.png"), "PNG");
  // ".final" already counts as an extension, so image/png adds nothing; in the next case .jpeg
  // from the URL likewise wins over image/png.
  EXPECT_EQ(Save("/img/t1", "shot.final"), dir.Join("shot.final"));
  EXPECT_EQ(Save("/img/cat.jpeg?X-Sig=secret", ""), dir.Join("cat.jpeg"));
  // The path "/" has no last element, which leaves the clock, and application/octet-stream brings
  // no extension.
  EXPECT_EQ(Save("/", ""), dir.Join("download-1700000000123456789"));
  EXPECT_EQ(Save("/x", "sys"), dir.Join("sys.aat")) << "first extension in sorted order";
  EXPECT_EQ(Save("/img/t1", "../../escape/t9"), dir.Join("t9.png")) << "only the last part of a name counts";
  EXPECT_EQ(Save("/img/t1", ".."), dir.Join("download-1700000000123456789.png"));
  // The explicit length 4 keeps the zero byte and the x after it, which a plain literal would
  // lose. The name is refused like ".." above, and as the clock stands still and that call took
  // the name, this one gets -1.
  EXPECT_EQ(Save("/img/t1", std::string("..\0x", 4)), dir.Join("download-1700000000123456789-1.png"));
  EXPECT_EQ(Save("/img/t1", "nested", dir.Join("a/b")), dir.Join("a/b/nested.png"));
}

TEST_F(DownloaderTest, NeverTouchesAnExistingFileOrLink) {
  server.Allow().Path("/v").Always().Respond(200, "NEW", {{"Content-Type", "video/mp4"}});
  dir.WriteFile("t1.mp4", "OLD");
  std::string victim = dir.WriteFile("victim", "KEEP");
  // The link occupies the second candidate name. A writer that followed it would replace KEEP in
  // victim, so the download has to move on to t1-2.mp4.
  ASSERT_EQ(::symlink(victim.c_str(), dir.Join("t1-1.mp4").c_str()), 0);
  EXPECT_EQ(Save("/v", "t1"), dir.Join("t1-2.mp4"));
  EXPECT_EQ(dir.ReadFile("t1.mp4"), "OLD");
  EXPECT_EQ(dir.ReadFile("victim"), "KEEP");
  EXPECT_EQ(dir.ReadFile("t1-2.mp4"), "NEW");
}

TEST_F(DownloaderTest, FailuresShowNoQueryAndLeaveNoFile) {
  server.Allow().Path("/denied").Respond(403, "no");
  auto r = dl.SaveURL(ctx, server.BaseURL() + "/denied?X-Signature=s3cr3t&a=1", dir.Path(), "t1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "http 403 from " + server.BaseURL() + "/denied");

  EXPECT_EQ(dl.SaveURL(ctx, "  ", dir.Path(), "").error().Text(), "empty url");
  auto ftp = dl.SaveURL(ctx, "ftp://host/a.png?sig=1", dir.Path(), "");
  ASSERT_FALSE(ftp);
  EXPECT_EQ(ftp.error().Text(), "get ftp://host/a.png: unsupported protocol scheme \"ftp\"");

  // The first address is plain http, so the scheme has to be checked again for the redirect's
  // target.
  server.Allow().Path("/hop").Respond(302, "", {{"Location", "file:///etc/passwd"}});
  auto hop = dl.SaveURL(ctx, server.BaseURL() + "/hop?sig=1", dir.Path(), "h");
  ASSERT_FALSE(hop);
  EXPECT_EQ(hop.error().Text().find("sig=1"), std::string::npos) << hop.error().Text();
  EXPECT_NE(hop.error().Text().find("unsupported protocol scheme \"file\""), std::string::npos) << hop.error().Text();

  // The body stops half-way: the partial file is removed.
  server.Allow().Path("/cut").Stream({{"only a part", std::chrono::seconds(5)}, {"rest"}}, 200,
                                     {{"Content-Type", "image/png"}});
  // The 300 ms limit runs out during the 5 s pause of the stream. The "write" prefix expected
  // below shows that the failure came while the body was being saved, not while connecting.
  auto cut = dl.SaveURL(ctx.WithTimeout(std::chrono::milliseconds(300)), server.BaseURL() + "/cut", dir.Path(), "c");
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().Text().starts_with("write " + dir.Join("c.png") + ": ")) << cut.error().Text();
  struct stat st{};
  EXPECT_NE(::stat(dir.Join("c.png").c_str(), &st), 0);

  // A regular file stands where a parent folder is needed. The error names the requested folder
  // first and then the part of the path that failed.
  std::string blocker = dir.WriteFile("file", "x");
  auto mk = dl.SaveURL(ctx, server.BaseURL() + "/denied", blocker + "/sub", "");
  ASSERT_FALSE(mk);
  EXPECT_EQ(mk.error().Text(), "mkdir " + blocker + "/sub: mkdir " + blocker + ": not a directory");
}

TEST(DownloaderNames, ContentTypesAndTables) {
  // With no table to read, only the built-in types can give an extension.
  Downloader d{Options{.mime_types_path = "/nonexistent/mime.types"}};
  EXPECT_EQ(d.extFromContentType("IMAGE/JPEG"), ".jpeg");
  EXPECT_EQ(d.extFromContentType("audio/x-wav; codecs=1"), ".wav");
  EXPECT_EQ(d.extFromContentType("application/pdf"), "") << "no table: no extension";
  EXPECT_EQ(d.extFromContentType("not a type"), "");
  EXPECT_EQ(d.extFromContentType(""), "");
  // The type is listed on two lines with b, a and c; the smallest wins, not the first.
  EXPECT_EQ(ExtensionFromMimeTypes("video/x-a b a\nvideo/x-a c\n", "video/x-a"), ".a");
  EXPECT_EQ(redactURL("https://u:p@h.example/p/a.png?sig=1#frag"), "https://h.example/p/a.png");
  EXPECT_EQ(redactURL("%zz"), "%zz");
}

TEST(DownloaderFolder, EmptyFolderSavesIntoTheWorkingFolder) {
  FakeServer server;
  server.Allow().Path("/a.gif").Respond(200, "GIF");
  testutil::TempDir dir;
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
  auto r = SaveURL(Ctx::Background(), server.BaseURL() + "/a.gif", "", "");
  // Going back comes before the checks on r, because a failed ASSERT leaves the test at once and
  // later tests would then run inside a removed folder.
  ASSERT_EQ(::chdir(old), 0);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(*r, "a.gif");
  EXPECT_EQ(dir.ReadFile("a.gif"), "GIF");
}

}  // namespace
}  // namespace zarn::downloader
