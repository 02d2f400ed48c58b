// `train finetune create` with local training files, run as the built binary
// against the local platform: the files land in the account's derived bucket
// (created by the first write) through the STS-signed client or, without
// usable STS, through URLs the console presigns; the platform then counts
// their tokens.
#include <gtest/gtest.h>

#include <chrono>

#include "base/core/json_library.h"
#include "obx/object.h"
#include "obx/testing_platform.h"
#include "tests/common/temp_dir.h"
#include "tests/e2e/envelope.h"
#include "tests/e2e/runner.h"
#include "tests/fixtures/gateway.h"
#include "tests/localplatform/local_platform.h"
#include "tests/localplatform/signed_in.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Spelled out as a literal, so a change in the derived name, or in the account or region behind
// it, shows up as a mismatch in these tests.
constexpr std::string_view kBucket = "zarn-auto-2100000001-cn-beijing-default";
// "mcj-ds/<random v4 uuid>/<name>".
bool IsUploadKey(std::string_view key, std::string_view name) {
  constexpr std::string_view kPrefix = "mcj-ds/";
  // The length check comes first and makes the fixed positions below valid. For "train.jsonl" the
  // key must have 7 + 36 + 1 + 11 = 55 characters.
  if (key.size() != kPrefix.size() + 36 + 1 + name.size() || !key.starts_with(kPrefix) || !key.ends_with(name)) {
    return false;
  }
  const std::string_view uuid = key.substr(kPrefix.size(), 36);
  for (size_t i = 0; i < uuid.size(); ++i) {
    // Dashes are required at these four places and lower-case hex digits everywhere else, so a
    // UUID in capitals is refused.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = uuid[i];
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  // Character 14 is the version digit and character 19 carries the variant, which is 8, 9, a or b
  // in a v4 UUID. The slash at position 43 needs its own check, as neither the prefix nor the name
  // test covers it.
  return uuid[14] == '4' && std::string_view("89ab").find(uuid[19]) != std::string_view::npos &&
         key[kPrefix.size() + 36] == '/';
}

// Each test gets its own local platform, a home for the login state and a separate directory for
// training files. Create starts a new process each time, so runs within one test share only the
// home and what the platform has stored. That lets a test call SignIn again between runs to change
// the credentials while the bucket and its objects remain.
class FinetuneUploadTest : public ::testing::Test {
 protected:
  // Signed in as the platform's account; with `fresh_sts` false the STS keys
  // have expired and cannot be refreshed, so only the ID token is usable.
  void SignIn(bool fresh_sts = true) {
    auto o = localplatform::SignedInAs(platform_.account());
    // Minus 3,600,000 ms puts the expiry one hour in the past.
    if (!fresh_sts) o.sts_lifetime_ms = -3'600'000;
    fixtures::WriteSignedInHome(home_.Path(), o);
  }

  e2e::RunResult Create(std::vector<std::string> extra) {
    // The flags common to all runs come first and the test's own follow. `--yes` and CI=true are
    // set since no one is there to answer a prompt.
    std::vector<std::string> args = {"train", "finetune", "create", "--name", "up", "--yes"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto env = platform_.Env();
    env["CI"] = "true";
    return e2e::RunProcess({.args = std::move(args), .env = env, .time_limit = 90s, .home = home_.Path()});
  }

  // The object as the store keeps it, read back over its own signed client.
  std::optional<std::string> Stored(const std::string& key) {
    auto client = obx::testing::PlatformClient(platform_);
    obx::GetObjectV2Input get;
    get.Bucket = std::string(kBucket);
    get.Key = key;
    auto got = obx::GetObjectV2(*client, Ctx::Background(), &get);
    // A missing object and a failed read both give nullopt, which never equals an expected text,
    // so the comparisons in the tests fail instead of crashing.
    if (!got) return std::nullopt;
    auto bytes = httpx::ReadAll(*got->Content);
    if (!bytes) return std::nullopt;
    return *bytes;
  }

  // Method, Host and path of each request the object store took.
  std::vector<std::string> StoreLines() {
    std::vector<std::string> out;
    // The host is part of the line because the bucket is named there and not in the path: "PUT
    // <bucket>.<store host>/<key>".
    for (const auto& r : platform_.ObjectStore().Requests()) out.push_back(r.method + " " + r.Header("Host") + r.path);
    return out;
  }
  std::string BucketHost() const {
    // at() throws if the platform's environment lacks the variable, so a wrong setup does not pass
    // as an empty host.
    return std::string(kBucket) + "." + platform_.Env().at("ZARNCLI_OBX_HOST");
  }

  localplatform::LocalPlatform platform_;
  testutil::TempDir home_{"zarn-upload-home-"};
  testutil::TempDir files_{"zarn-upload-files-"};
};

TEST_F(FinetuneUploadTest, DryRunUploadsIntoANewBucketAndCountsTheUploadedTokens) {
  SignIn();
  // The sizes expected below follow from these texts: the first line is 29 characters plus a
  // newline, 30 bytes, and the second file adds "{}" and a newline for 33. The capitals in .JSONL
  // also matter for the content type check.
  const std::string first = files_.WriteFile("train.JSONL", "{\"prompt\":\"a\",\"response\":\"b\"}\n");
  const std::string second = files_.WriteFile("extra.json", "{\"prompt\":\"c\",\"response\":\"d\"}\n{}\n");
  auto r = Create({"--type", "lora", "--model", "orlim-tolm", "--model-version", "250101", "--epochs", "3",
                   "--train-file", first, "--train-file", second, "--dry-run"});
  ASSERT_EQ(r.exit_code, 0) << r;
  // Progress goes to standard error, which keeps standard output parseable as JSON. Searching for
  // both lines as one string also fixes their order.
  EXPECT_NE(r.err.find("Uploading " + first + " [1/2]...\nUploading " + second + " [2/2]...\n"), std::string::npos)
      << r;

  const json out = json::parse(r.out);
  ASSERT_EQ(out["uploaded_files"].size(), 2u) << out;
  std::vector<std::string> keys;
  for (const auto& [i, path, size] : {std::tuple{0, first, 30}, {1, second, 33}}) {
    const json& f = out["uploaded_files"][i];
    EXPECT_EQ(f["local_path"], path);
    EXPECT_EQ(f["bucket"], kBucket);
    EXPECT_EQ(f["size_bytes"], size);
    keys.push_back(f["prefix"]);
  }
  // The UUID differs on each run, so only the key's form can be checked; the reported keys then
  // serve as the expected values for the rest of the test.
  EXPECT_TRUE(IsUploadKey(keys[0], "train.JSONL")) << keys[0];
  EXPECT_TRUE(IsUploadKey(keys[1], "extra.json")) << keys[1];
  // Both keys belong to one training set, in the order of the `--train-file` flags.
  EXPECT_EQ(out["data"]["TrainingSet"], json({{"ObxBucket", kBucket}, {"ObxPaths", keys}}));

  // The first write finds no bucket: it is created and the same bytes go
  // again; the second file goes straight in. Each under the bucket's host.
  const std::string host = BucketHost();
  // Must be read before the Stored calls further down, which send requests to the store
  // themselves. "PUT" on the bare "/" is the bucket's creation, and the retry uses the same key as
  // the failed write, not a fresh UUID.
  EXPECT_EQ(StoreLines(), (std::vector<std::string>{"PUT " + host + "/" + keys[0], "PUT " + host + "/",
                                                    "PUT " + host + "/" + keys[0], "PUT " + host + "/" + keys[1]}));
  const auto reqs = platform_.ObjectStore().Requests();
  // Request 0 is the refused write and request 2 its retry. A body not rewound after the first
  // attempt would arrive empty or cut short here.
  EXPECT_EQ(reqs[0].body, reqs[2].body);
  // The extension is matched without regard to case, so train.JSONL counts as JSON Lines, while a
  // plain .json file falls back to the generic type.
  EXPECT_EQ(reqs[2].Header("Content-Type"), "application/x-ndjson");
  EXPECT_EQ(reqs[3].Header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(Stored(keys[0]), "{\"prompt\":\"a\",\"response\":\"b\"}\n");
  EXPECT_EQ(Stored(keys[1]), "{\"prompt\":\"c\",\"response\":\"d\"}\n{}\n");

  // The platform counts the uploaded objects; its job ends on the third poll.
  const auto counted = fixtures::SentBodies(platform_.Gateway(), "EstimateToken");
  // One count covers both files together; the request lists both keys as prefixes.
  ASSERT_EQ(counted.size(), 1u);
  EXPECT_EQ(counted[0]["StorageRawLocation"],
            json({{"SchemaType", "PromptResponse"}, {"Storage", {{"Bucket", kBucket}, {"Prefixes", keys}}}}));
  EXPECT_EQ(counted[0]["FinetuneType"], "FinetuneLoRA");
  EXPECT_EQ(counted[0]["FoundationModelReference"], json({{"Name", "orlim-tolm"}, {"ModelVersion", "250101"}}));
  EXPECT_EQ(fixtures::SentBodies(platform_.Gateway(), "GetDatasetJob").size(), 3u);
  const json& estimate = out["token_estimate"];
  EXPECT_EQ(estimate["source"], "uploaded_local");
  EXPECT_EQ(estimate["status"], "Succeed");
  EXPECT_EQ(estimate["tokens"], 2500);
  EXPECT_EQ(estimate["lines"], 40);
  EXPECT_EQ(estimate["bucket"], kBucket);
  // Though both files were counted, the estimate names only the first key.
  EXPECT_EQ(estimate["prefix"], keys[0]);
  // Worked through: max(2500, 1000) is the 2500 counted tokens, times 0.004 per thousand, times
  // the 3 of `--epochs`, is 30, and divided by 1000 gives 0.03, shown with four decimals. The 1000
  // is a floor, so a count below it is priced as 1000 tokens.
  EXPECT_EQ(out["estimated_price"]["formula"], "max(2500, 1000) * 0.004 * 3 / 1000 = 0.0300");
}

TEST_F(FinetuneUploadTest, TheCreatedJobNamesTheUploadedObject) {
  SignIn();
  const std::string file = files_.WriteFile("train.jsonl", "{\"prompt\":\"a\",\"response\":\"b\"}\n");
  // Without `--dry-run` the command goes on to create the job, so the key can be followed from the
  // upload into the job's request.
  auto r = Create({"--type", "sft", "--model-id", "cm-1", "--train-file", file});
  ASSERT_EQ(r.exit_code, 0) << r;
  const json created = json::parse(r.out);
  const std::string id = created["id"];
  EXPECT_TRUE(id.starts_with("mcj-")) << r;

  const auto sent = fixtures::SentBodies(platform_.Gateway(), "CreateModelCustomizationJob");
  ASSERT_EQ(sent.size(), 1u);
  // Kept whole, so the read-back at the end can be compared with exactly what was sent.
  const json set = sent[0]["Data"]["TrainingSet"];
  EXPECT_EQ(set["ObxBucket"], kBucket);
  ASSERT_EQ(set["ObxPaths"].size(), 1u) << set;
  const std::string key = set["ObxPaths"][0];
  EXPECT_TRUE(IsUploadKey(key, "train.jsonl")) << key;
  EXPECT_EQ(Stored(key), "{\"prompt\":\"a\",\"response\":\"b\"}\n");

  auto env = platform_.Env();
  env["CI"] = "true";
  // Run directly because Create would prepend the create command. A second process has nothing
  // from the first but the id, so the training set it prints must come from the platform.
  auto got = e2e::RunProcess(
      {.args = {"train", "finetune", "get", id}, .env = env, .time_limit = 60s, .home = home_.Path()});
  ASSERT_EQ(got.exit_code, 0) << got;
  EXPECT_EQ(json::parse(got.out)["Data"]["TrainingSet"], set) << got;
}

TEST_F(FinetuneUploadTest, WithoutUsableSTSTheUploadIsPresignedForTheIDToken) {
  const std::string file = files_.WriteFile("train.jsonl", "{\"prompt\":\"a\",\"response\":\"b\"}\n");
  // One argument list for all three runs, so they differ only in the login state and in whether
  // the bucket exists.
  const std::vector<std::string> job = {"--type", "sft", "--model-id", "cm-1", "--train-file", file, "--dry-run"};

  // A presigned URL writes but cannot create the bucket it names.
  SignIn(false);
  auto missing = Create(job);
  EXPECT_EQ(missing.exit_code, 1) << missing;
  // Only the end of the message is compared; the text before the store's error is left open.
  EXPECT_TRUE(e2e::EnvelopeError(missing)["message"].get<std::string>().ends_with(
      ": obx: HTTP 404 NoSuchBucket: The specified bucket does not exist (RequestId=)"))
      << missing;

  // Once an STS write created it, the presigned write lands.
  SignIn();
  // Asserted because the rest of the test depends on the bucket this run creates.
  ASSERT_EQ(Create(job).exit_code, 0);
  SignIn(false);
  // The request log covers the whole test, including the two earlier runs, so the counts before
  // the last run are noted and those entries are cut off afterwards.
  const size_t stored_before = platform_.ObjectStore().Requests().size();
  // The platform's miscellaneous server takes other requests too; the path prefix picks out the
  // presign calls.
  auto presigned = [this] {
    std::vector<fake::Request> out;
    for (const auto& req : platform_.Misc().Requests()) {
      if (req.path.starts_with("/api/v2/kel/pre_sign/")) out.push_back(req);
    }
    return out;
  };
  const size_t asked_before = presigned().size();
  auto r = Create(job);
  ASSERT_EQ(r.exit_code, 0) << r;
  const std::string key = json::parse(r.out)["uploaded_files"][0]["prefix"];

  auto asked = presigned();
  asked.erase(asked.begin(), asked.begin() + static_cast<std::ptrdiff_t>(asked_before));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].path, "/api/v2/kel/pre_sign/url/obx/obx/cn-beijing");
  // "ey" is how a JWT begins, being the base64url form of an opening {" in its header. This shows
  // that the presign call carries a token and not an STS signature.
  EXPECT_TRUE(asked[0].Header("Authorization").starts_with("Bearer ey")) << asked[0].Header("Authorization");
  // The URL to sign names the final object, so the binary has picked the bucket and key before it
  // asks. UNSIGNED-PAYLOAD means the signature does not depend on the file's bytes.
  EXPECT_EQ(json::parse(asked[0].body), json({{"Method", "PUT"},
                                              {"TargetURL", "https://" + BucketHost() + "/" + key},
                                              {"Header", {{"X-Obx-Content-Sha256", {"UNSIGNED-PAYLOAD"}}}},
                                              {"Alg", "obx"}}));

  auto writes = platform_.ObjectStore().Requests();
  writes.erase(writes.begin(), writes.begin() + static_cast<std::ptrdiff_t>(stored_before));
  // Exactly one write: with the bucket in place there is neither a creation nor a retry.
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].method, "PUT");
  EXPECT_EQ(writes[0].Header("Host"), BucketHost());
  // A presigned write carries its signature in the query and so has no Authorization header. The
  // content hash header goes along with the same value that was named in the presign request.
  EXPECT_FALSE(writes[0].HasHeader("Authorization"));
  EXPECT_FALSE(writes[0].Param("X-Obx-Signature").empty());
  EXPECT_EQ(writes[0].Header("X-Obx-Content-Sha256"), "UNSIGNED-PAYLOAD");
  // Stored reads with a client of its own, so the expired STS keys in the home do not affect it.
  EXPECT_EQ(Stored(key), "{\"prompt\":\"a\",\"response\":\"b\"}\n");
}

}  // namespace
}  // namespace zarn
