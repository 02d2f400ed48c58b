// Uploading local training files into the account's upload bucket, one
// after the other, each under a fresh key, reporting where each one went.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "base/core/random.h"
#include "base/reflect/record.h"

namespace zarn::common {
class Deps;
}
namespace zarn::obxupload {
class Service;
}

namespace zarn::datasetcmd {

struct UploadedDatasetFile {
  std::string LocalPath;  // as the user gave it
  std::string Bucket;
  std::string Prefix;  // the object key
  int64_t Size = 0;
};
ZARN_RECORD(UploadedDatasetFile, ZARN_FIELD(LocalPath, "local_path"), ZARN_FIELD(Bucket, "bucket"),
            ZARN_FIELD(Prefix, "prefix"), ZARN_FIELD(Size, "size_bytes", kOmitEmpty));

// Uploads `paths` in order to the bucket of the run's account, region and
// project, writing "Uploading <path> [i/n]..." to the command's standard
// error before each. The first failure ends the upload; what was uploaded
// before it stays.
Result<std::vector<UploadedDatasetFile>> UploadLocalFilesToOBX(const Ctx& ctx, const common::Deps& deps,
                                                               const std::vector<std::string>& paths);

// One file under "mcj-ds/<uuid>/<file name>", its body streamed from disk.
Result<UploadedDatasetFile> uploadOneLocalFile(const Ctx& ctx, obxupload::Service& svc, const std::string& bucket,
                                               const std::string& region, const std::string& path,
                                               const RandomSource& random = *SystemRandom());

// A random (version 4) UUID in lower-case hex.
Result<std::string> generateUploadUUID(const RandomSource& random = *SystemRandom());

// "application/x-ndjson" for a path ending in ".jsonl" in any case, else
// "application/octet-stream".
std::string contentTypeForJSONL(std::string_view path);

}  // namespace zarn::datasetcmd
