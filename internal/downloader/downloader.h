// The downloader: saves one generated asset behind an http or https URL
// (usually a presigned object-storage URL) into a local folder, under a
// file name that never touches a file that existed before. The body streams
// straight into the new file; a failure removes what was written. Error
// texts carry the URL without its query (where a presigned URL keeps its
// signature); the downloader itself never prints.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "base/httpx/httpx.h"

namespace zarn::downloader {

struct Options {
  // Null: the process-wide client (default transport, 300 s for the whole
  // exchange, at most 10 redirects).
  std::shared_ptr<const httpx::Client> client;
  // The system's MIME-type table, for types the fixed table does not know.
  std::string mime_types_path = "/etc/mime.types";
  // Names "download-<nanoseconds>" when neither the caller nor the URL gives one.
  std::function<int64_t()> unix_nanos;
};

class Downloader {
 public:
  explicit Downloader(Options opts = {});

  // Saves the body of `url` as <folder>/<name> (the folder "." when empty,
  // created with its parents, mode 0755). Returns the path of the file
  // written: the folder joined with the final name, relative when the
  // folder is.
  Result<std::string> SaveURL(const Ctx& ctx, std::string_view url, std::string_view folder,
                              std::string_view name) const;

  // The file name for an answer: the given name (its last part), else the
  // last element of the URL's path, else "download-<nanoseconds>"; the
  // Content-Type's extension added when the chosen name has none.
  std::string pickName(std::string_view url, std::string_view name, std::string_view content_type) const;
  // ".png" for "image/png; charset=x"; "" when nothing is known.
  std::string extFromContentType(std::string_view content_type) const;

 private:
  Options opts_;
};

// SaveURL of a downloader with the default options.
Result<std::string> SaveURL(const Ctx& ctx, std::string_view url, std::string_view folder, std::string_view name);

// The URL without its query (and user info); the text unchanged when it
// does not parse.
std::string redactURL(std::string_view url);

// The first extension, in sorted order, that a mime.types text lists for
// `media_type`; "" when none.
std::string ExtensionFromMimeTypes(std::string_view table, std::string_view media_type);

}  // namespace zarn::downloader
