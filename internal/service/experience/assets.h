// Asset references: the `--input` values of generation, chat and
// understanding. A reference is a local file ("@path" or a bare path) or a
// URL, optionally preceded by a role ("first:", "last:", "ref:", ...) that
// tells a video model what the asset is for. Local files are inlined as data
// URLs before a generation request.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"

namespace zarn::experience {

enum class AssetKind { kUnknown, kImage, kVideo, kAudio };

struct ParsedAsset {
  AssetKind Kind = AssetKind::kUnknown;
  std::string Role;  // lower-cased; empty when none
  std::string URL;
};

// "image", "video", "audio"; "file" for the unknown kind.
std::string_view AssetKindWord(AssetKind kind);

// One reference: its kind, role and URL (local files as file:// URLs of the
// absolute path). Errors: validation "empty input value", validation
// "input file not found: <path as typed>", "resolve input path ...".
Result<ParsedAsset> ParseAssetRef(std::string_view value);
// Every reference in order; the first failure as "--input[<i>]: <error>".
Result<std::vector<ParsedAsset>> ParseAssetRefs(const std::vector<std::string>& values);

// A copy with the local files a generation of `modality` sends inlined as
// data URLs: images for "image"; images, videos and audio for "video";
// every file for any other word.
Result<std::vector<ParsedAsset>> materializeAssets(const std::vector<ParsedAsset>& assets,
                                                   std::string_view modality);
// "data:<mime>;base64,<bytes>" of the file behind a file:// URL.
Result<std::string> localFileToDataURL(std::string_view file_url, AssetKind kind);

// The URLs joined with ",".
std::string describeAssets(const std::vector<ParsedAsset>& assets);
// "image", "video", "audio" or "file" for one reference, from its text alone.
std::string inputModalityHint(std::string_view value);

// The kind by extension, URLs judged without their query and fragment.
AssetKind inferAssetKind(std::string_view value);
// The MIME type an inlined file is sent with.
std::string mimeForAsset(std::string_view path, AssetKind kind);

}  // namespace zarn::experience
