// Small file-system helpers for the tool's own private files under the home
// folder: reading a whole file with a recognisable "does not exist" error,
// creating private folders, and replacing a file atomically so that a crash
// or a kill in the middle of a rewrite leaves either the old or the new file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/core/error.h"

namespace zarn::store::files {

// The folder part of a path ("." without a slash, "/" for a top-level name)
// and the part after the last slash.
std::string ParentOf(const std::string& path);
std::string BaseOf(const std::string& path);

// Sentinel in the cause chain of every error about a missing file or folder.
const Error& ErrNotExist();
bool IsNotExist(const Error& err);

// The whole contents of a file. Errors read like "open PATH: reason"; a
// missing file carries ErrNotExist().
Result<std::string> ReadFile(const std::string& path);

// Creates `dir` and its missing parents with mode 0700. Existing folders are
// left as they are. Errors read like "mkdir PATH: reason".
Error EnsurePrivateDir(const std::string& dir);

// Replaces `path` with `data`: a new temporary file in the same folder
// (created exclusively, mode 0600), written whole, flushed to disk, then
// renamed over the target, and the folder flushed. The target ends up with
// mode 0600 whatever it had before. The folder must exist. When the target is
// a symbolic link, the file it points to is replaced and the link kept. On
// any failure the temporary file is removed and the target is untouched.
Error WritePrivateFileAtomic(const std::string& path, std::string_view data);

// The step of a file replacement that failed: "create", "chmod", "write",
// "fsync", "close" or "rename", the errno, and the temporary file's name.
struct ReplaceFailure {
  std::string_view step;
  int errnum = 0;
  std::string tmp;
};

// The one replacement routine behind every private file the tool writes:
// a temporary file "<dir>/<tmp_prefix><6 random characters>" created
// exclusively with mode 0600, written whole, flushed, closed and renamed
// over `target`, then the folder flushed. On failure the temporary file is
// gone and the target untouched. Returns nothing on success. `mode` is the
// new file's mode; a file that holds nothing private may be 0644.
std::optional<ReplaceFailure> ReplaceFile(const std::string& target, std::string_view data,
                                          std::string_view tmp_prefix, unsigned mode = 0600);

// Removes a file, and the temporary files an interrupted atomic write of it
// may have left (they can hold the same secrets); a file that does not exist
// is no error.
Error RemoveIfExists(const std::string& path);

// Removes only the leftover temporary files of `path`; failures are ignored.
void RemoveTemporaries(const std::string& path);

// "open PATH: reason"-style error from an errno value; ENOENT carries
// ErrNotExist().
Error PathError(std::string_view op, const std::string& path, int errnum);

}  // namespace zarn::store::files
