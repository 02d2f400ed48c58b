#include "internal/auth/store_lock.h"

#include "internal/auth/env_file.h"

namespace zarn::auth {

std::string LockPath() { return Dir() + "/.lock"; }

Result<store::files::FileLock> LockStore() {
  if (Error err = store::files::EnsurePrivateDir(Dir())) return Fail(err);
  return store::files::LockFile(LockPath());
}

}  // namespace zarn::auth
