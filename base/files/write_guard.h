// The guard a dry run puts on the home folder. While a HomeWriteGuard
// lives, the writes of the file layer (files.h: replacing, marking, making
// folders, removing) to any path under its folder refuse instead of
// touching the disk, and LockFile neither creates a missing lock file nor
// holds a lock there (nothing is written, so there is nothing to
// serialise). A refusal is a programming error of the command that tried
// it: its error reads "refusing to write PATH: a dry run writes nothing
// under HOME" and carries ErrDryRunWrite(); a ReplaceFile refusal has the
// step "dry-run" and EROFS. Guards nest and apply to every thread.
#pragma once

#include <string>

#include "base/core/error.h"

namespace zarn::store::files {

class HomeWriteGuard {
 public:
  explicit HomeWriteGuard(std::string dir);
  ~HomeWriteGuard();
  HomeWriteGuard(const HomeWriteGuard&) = delete;
  HomeWriteGuard& operator=(const HomeWriteGuard&) = delete;

 private:
  std::string dir_;
};

const Error& ErrDryRunWrite();
// The refusal for `path` when a live HomeWriteGuard covers it; else none.
Error CheckWriteAllowed(const std::string& path);

}  // namespace zarn::store::files
