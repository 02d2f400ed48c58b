#include "shortcuts/dataset/dataset.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "internal/cmdutil/fixed_factory.h"
#include "internal/service/dataset/dataset.h"
#include "internal/service/obx/obx.h"
#include "obx/client.h"
#include "shortcuts/common/deps.h"
#include "tests/common/temp_home.h"
#include "tests/fake/fake_server.h"
#include "tests/fake/object_store.h"

namespace zarn::datasetcmd {
namespace {

// An upload service that reads each body whole and keeps what it was given;
// the write numbered `fail_at` (from 1) fails.
class RecordingUploads final : public obxupload::Service {
 public:
  struct Seen {
    obxupload::ObjectRef object;
    std::string content_type;
    int64_t size = 0;
    std::string body;
  };
  Result<obxupload::PutResult> Put(const Ctx&, const obxupload::PutInput& in) override {
    Seen s{in.Object, in.ContentType, in.Size, ""};
    // Drains the body as a real upload would, so a file that cannot be read fails here and is not
    // recorded.
    auto body = httpx::ReadAll(*in.Body);
    if (!body) return Fail(body.error());
    s.body = *body;
    seen.push_back(s);
    // The write is recorded before it fails, so `seen` includes the failed one. With `fail_at` at
    // 0 nothing fails, as the size is at least 1 by now.
    if (static_cast<int>(seen.size()) == fail_at) return Fail("obx: HTTP 403 AccessDenied: no (RequestId=r1)");
    return obxupload::PutResult{"e", "r", 200};
  }
  // The multipart calls exist only because the interface demands them; they return errors, so an
  // upload that took that way would fail its test.
  Error AbortMultipart(const Ctx&, const obxupload::AbortMultipartInput&) override { return Error::New("unused"); }
  Result<obxupload::PutResult> CompleteMultipart(const Ctx&, const obxupload::CompleteMultipartInput&) override {
    return Fail("unused");
  }
  Result<obxupload::UploadHandle> InitMultipart(const Ctx&, const obxupload::InitMultipartInput&) override {
    return Fail("unused");
  }
  Result<obxupload::PartETag> UploadPart(const Ctx&, const obxupload::UploadPartInput&) override {
    return Fail("unused");
  }
  std::vector<Seen> seen;
  int fail_at = 0;
};

// "mcj-ds/<v4 uuid in lower-case hex>/<name>".
bool IsUploadKey(const std::string& key, const std::string& name) {
  const std::string head = "mcj-ds/";
  // For "train.JSONL" the key must have 7 + 36 + 1 + 11 = 55 characters. Checking the length first
  // keeps the fixed positions used below in range.
  if (!key.starts_with(head) || key.size() != head.size() + 36 + 1 + name.size()) return false;
  const std::string id = key.substr(head.size(), 36);
  for (size_t i = 0; i < id.size(); ++i) {
    // Dashes at 8, 13, 18 and 23 split the 36 characters into groups of 8, 4, 4, 4 and 12.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = id[i];
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  // Character 14 is the version digit. Character 19 holds the variant, whose top two bits are 10,
  // which leaves 8, 9, a or b.
  return id[14] == '4' && std::string("89ab").find(id[19]) != std::string::npos &&
         key.substr(head.size() + 36) == "/" + name;
}

struct UploadRun {
  store::files::TempHome dir;
  std::shared_ptr<cmdutil::FixedFactory> factory = std::make_shared<cmdutil::FixedFactory>();
  std::shared_ptr<RecordingUploads> uploads = std::make_shared<RecordingUploads>();
  std::ostringstream err;

  // The region is left empty so that the default one is used, and the project name has capitals,
  // "_" and "." to show how it is turned into a bucket name.
  UploadRun() {
    core::CliConfig cfg;
    cfg.AccountID = "2100";
    cfg.ProjectName = "My_Project.Test";
    factory->config = cfg;
    factory->services.Give<obxupload::Service>(uploads).Give<dataset::Service>(dataset::NewService(nullptr));
  }
  std::string File(const std::string& name, const std::string& data) {
    std::string p = dir.path() + "/" + name;
    std::ofstream(p) << data;
    return p;
  }
  // The dependencies are made anew for each call but share the factory, so a test can change the
  // configuration between two uploads.
  Result<std::vector<UploadedDatasetFile>> Upload(const std::vector<std::string>& paths) {
    common::Deps deps(factory->globals, factory, nullptr, &err);
    return UploadLocalFilesToOBX(Ctx::Background(), deps, paths);
  }
};

TEST(UploadLocalFiles, EachFileGoesUnderAFreshKeyWithItsContentType) {
  UploadRun run;
  const std::string a = run.File("train.JSONL", "{\"p\":1}\n");
  const std::string b = run.File("train.json", "[]");
  // `a` is sent twice on purpose: the same path must get a different key each time.
  auto out = run.Upload({a, b, a});
  ASSERT_TRUE(out) << out.error().Text();
  ASSERT_EQ(out->size(), 3u);
  // Made from the account 2100, the default region and the project, with "My_Project.Test" turned
  // into "my-project-test".
  const std::string bucket = "zarn-auto-2100-cn-beijing-my-project-test";
  EXPECT_EQ((*out)[0].LocalPath, a);
  EXPECT_EQ((*out)[0].Bucket, bucket);
  EXPECT_TRUE(IsUploadKey((*out)[0].Prefix, "train.JSONL")) << (*out)[0].Prefix;
  // The seven characters of the JSON object plus the newline.
  EXPECT_EQ((*out)[0].Size, 8);
  EXPECT_NE((*out)[0].Prefix, (*out)[2].Prefix);
  ASSERT_EQ(run.uploads->seen.size(), 3u);
  EXPECT_EQ(run.uploads->seen[0].content_type, "application/x-ndjson");
  EXPECT_EQ(run.uploads->seen[1].content_type, "application/octet-stream");
  EXPECT_EQ(run.uploads->seen[0].object.Region, "cn-beijing");
  EXPECT_EQ(run.uploads->seen[0].object.Bucket, bucket);
  EXPECT_EQ(run.uploads->seen[0].body, "{\"p\":1}\n");
  EXPECT_EQ(run.uploads->seen[1].size, 2);
  EXPECT_EQ(run.err.str(), "Uploading " + a + " [1/3]...\nUploading " + b + " [2/3]...\nUploading " + a + " [3/3]...\n");
}

// The third file must be neither announced nor sent, and the error names the second.
TEST(UploadLocalFiles, TheSecondOfThreeFailingStopsTheUpload) {
  UploadRun run;
  run.uploads->fail_at = 2;
  const std::string a = run.File("a.jsonl", "1");
  const std::string b = run.File("b.jsonl", "2");
  const std::string c = run.File("c.jsonl", "3");
  auto out = run.Upload({a, b, c});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().Text(), "upload \"" + b + "\": obx: HTTP 403 AccessDenied: no (RequestId=r1)");
  EXPECT_EQ(run.uploads->seen.size(), 2u);
  EXPECT_EQ(run.err.str(), "Uploading " + a + " [1/3]...\nUploading " + b + " [2/3]...\n");
}

TEST(UploadLocalFiles, RefusalsBeforeAnyWrite) {
  UploadRun run;
  const std::string dir = run.dir.path() + "/folder";
  ::mkdir(dir.c_str(), 0700);
  // Opening a pipe that has no writer would normally block, so this case would hang if the file
  // were opened before it was checked.
  const std::string fifo = run.dir.path() + "/pipe";
  ::mkfifo(fifo.c_str(), 0600);
  struct Case {
    std::string path;
    std::string want;
  };
  // One path for each check, in the order the code makes them apart from the missing file, which
  // already fails at stat.
  const Case cases[] = {
      {dir, "upload \"" + dir + "\": expected a file, got directory"},
      {fifo, "upload \"" + fifo + "\": open " + fifo + ": not a regular file"},
      {run.dir.path() + "/missing", "upload \"" + run.dir.path() + "/missing\": stat " + run.dir.path() +
                                        "/missing: no such file or directory"},
  };
  for (const auto& c : cases) {
    auto out = run.Upload({c.path});
    ASSERT_FALSE(out) << c.path;
    EXPECT_EQ(out.error().Text(), c.want);
  }
  EXPECT_TRUE(run.uploads->seen.empty());

  // Nothing to upload is a success, not an error.
  auto none = run.Upload({});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  core::CliConfig no_account;
  run.factory->config = no_account;
  auto refused = run.Upload({run.File("x.jsonl", "x")});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(),
            "upload requires an authenticated profile with AccountID; run `zarncli auth login` or check `zarncli auth "
            "status`");
  // The path "x" does not exist, yet the configuration's error is reported, because that is looked
  // at before any file.
  run.factory->config = Fail(std::string("bad profile"));
  EXPECT_EQ(run.Upload({"x"}).error().Text(), "config: bad profile");
  EXPECT_TRUE(run.uploads->seen.empty());
}

TEST(UploadLocalFiles, AFileStreamsIntoAMissingBucketAndIsSentAgainFromItsStart) {
  UploadRun run;
  fake::FakeServer server;
  fake::ObjectStore store(server);
  obxupload::Options opts;
  opts.load_sts = [] { return auth::HalvSTSCredentials{"AK", "SK", "TOK", 0}; };
  opts.make_client = [&server](const obxupload::ClientParams& params) -> Result<std::shared_ptr<obx::ClientV2>> {
    auto c = obx::NewClientV2(server.BaseURL(), {obx::WithRegion(params.region)});
    if (!c) return Fail(c.error());
    return std::shared_ptr<obx::ClientV2>(std::move(*c));
  };
  // Takes the place of the recording service the harness registered, so the real one does the work
  // from here on.
  run.factory->services.Give<obxupload::Service>(obxupload::NewService(nullptr, opts));
  // 300 × 1024 = 307200 bytes, a body long enough to show whether it was sent whole.
  const std::string data(300 * 1024, 'd');
  auto out = run.Upload({run.File("big.jsonl", data)});
  ASSERT_TRUE(out) << out.error().Text();
  const std::string bucket = "zarn-auto-2100-cn-beijing-my-project-test";
  EXPECT_TRUE(store.HasBucket(bucket));
  EXPECT_EQ(store.Object(bucket, (*out)[0].Prefix), data);
  auto reqs = server.Requests();
  // The last of the three requests has to announce the full length, and the stored object must
  // equal the file, so the body is read from its first byte again whatever an earlier attempt had
  // consumed.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[2].Header("Content-Length"), std::to_string(data.size()));
  EXPECT_EQ(reqs[2].Header("Content-Type"), "application/x-ndjson");
}

TEST(UploadUUID, VersionAndVariantBitsInLowerCase) {
  class Fixed final : public RandomSource {
   public:
    bool Fill(std::span<uint8_t> out) const override {
      // With all bits set, only the bits that the UUID format clears can show: the version digit
      // becomes 4 and the variant digit b, binary 1011.
      for (auto& b : out) b = 0xFF;
      return true;
    }
  };
  class Broken final : public RandomSource {
   public:
    bool Fill(std::span<uint8_t>) const override { return false; }
  };
  auto id = generateUploadUUID(Fixed());
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, "ffffffff-ffff-4fff-bfff-ffffffffffff");
  // A failing random source must give an error and not a UUID of zeroes.
  EXPECT_FALSE(generateUploadUUID(Broken()));
}

}  // namespace
}  // namespace zarn::datasetcmd
