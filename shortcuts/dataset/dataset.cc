/*
 * Sends local files to the account's upload bucket and reports the key each one received. The
 * account, region and bucket are settled once before the first file, so a missing login or a
 * failed bucket lookup stops the run with nothing sent. Each file is then checked, given a key of
 * its own and streamed, and the first error ends the loop without returning the records gathered
 * so far.
 */
#include "shortcuts/dataset/dataset.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>

#include "base/core/strings.h"
#include "base/files/files.h"
#include "base/gofmt/gofmt.h"
#include "base/reflect/record_codec.h"
#include "internal/cmdutil/factory.h"
#include "internal/core/config.h"
#include "internal/service/dataset/dataset.h"
#include "internal/service/obx/obx.h"
#include "obx/builder.h"
#include "sdk/private/protocol/protocol.h"
#include "shortcuts/common/runtime_context.h"

namespace zarn::datasetcmd {

ZARN_RECORD_CODEC(UploadedDatasetFile);

// With random bytes that are all 0xFF the result is "ffffffff-ffff-4fff-bfff-ffffffffffff": only
// the version and variant bits are fixed. A failing source must end here, or every key would be
// built from the zeroes in `b`.
Result<std::string> generateUploadUUID(const RandomSource& random) {
  std::array<uint8_t, 16> b{};
  if (!random.Fill(b)) return Fail("random source failed");
  return LowerASCII(halvex::protocol::UUIDVersion4(b));
}

std::string contentTypeForJSONL(std::string_view path) {
  return LowerASCII(path).ends_with(".jsonl") ? "application/x-ndjson" : "application/octet-stream";
}

Result<UploadedDatasetFile> uploadOneLocalFile(const Ctx& ctx, obxupload::Service& svc, const std::string& bucket,
                                               const std::string& region, const std::string& path,
                                               const RandomSource& random) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return Fail(store::files::PathError("stat", path, errno));
  // Asked before the general check so that a folder gets its own message.
  if (S_ISDIR(st.st_mode)) return Fail("expected a file, got directory");
  // A FIFO or a device would hold the upload open on a reader that never ends.
  if (Error err = store::files::CheckRegularFile(path)) return Fail(err);
  auto uuid = generateUploadUUID(random);
  if (!uuid) return Fail(Wrap("uuid", uuid.error()));
  // The UUID keeps equal file names apart: two files called train.jsonl from different folders, or
  // one file sent twice, get different keys.
  const std::string key = "mcj-ds/" + *uuid + "/" + store::files::BaseOf(path);
  auto body = obx::FileReader::Open(path);
  if (!body) return Fail(body.error());
  obxupload::PutInput in;
  in.Object = {bucket, key, region};
  in.Body = *body;
  in.Size = st.st_size;
  in.ContentType = contentTypeForJSONL(path);
  if (auto put = svc.Put(ctx, in); !put) return Fail(put.error());
  return UploadedDatasetFile{path, bucket, key, st.st_size};
}

Result<std::vector<UploadedDatasetFile>> UploadLocalFilesToOBX(const Ctx& ctx, const common::Deps& deps,
                                                               const std::vector<std::string>& paths) {
  std::vector<UploadedDatasetFile> out;
  // Returns before the configuration is read, so an empty list succeeds even without a login.
  if (paths.empty()) return out;
  const auto& cfg = deps.Factory()->Config();
  if (!cfg) return Fail(Wrap("config", cfg.error()));
  if (cfg->AccountID.empty()) {
    return Fail(
        "upload requires an authenticated profile with AccountID; run `zarncli auth login` or check `zarncli auth "
        "status`");
  }
  auto datasets = deps.Factory()->Service<dataset::Service>();
  if (!datasets) return Fail(Wrap("DatasetService init", datasets.error()));
  // The bucket lookup and each upload must use the same region, so the default is filled in once
  // here.
  const std::string region = cfg->Region.empty() ? std::string(core::kDefaultRegion) : cfg->Region;
  dataset::ResolveUploadBucketInput where{cfg->AccountID, region, cfg->ProjectName};
  auto bucket = (*datasets)->ResolveUploadBucket(ctx, &where);
  if (!bucket) return Fail(Wrap("ResolveUploadBucket", bucket.error()));
  auto uploads = deps.Factory()->Service<obxupload::Service>();
  if (!uploads) return Fail(Wrap("OBXService init", uploads.error()));
  for (size_t i = 0; i < paths.size(); ++i) {
    deps.Stderr() << "Uploading " << paths[i] << " [" << (i + 1) << "/" << paths.size() << "]...\n";
    auto one = uploadOneLocalFile(ctx, **uploads, bucket->BucketName, region, paths[i]);
    // The path is put in front because the inner error may not say which of the files failed.
    if (!one) return Fail(Wrap("upload " + gofmt::Quote(paths[i]), one.error()));
    out.push_back(std::move(*one));
  }
  return out;
}

}  // namespace zarn::datasetcmd
