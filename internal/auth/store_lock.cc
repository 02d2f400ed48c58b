/*
 * The lock file lies inside the home folder, so the folder has to exist before the lock is taken.
 */
#include "internal/auth/store_lock.h"

#include "internal/auth/env_file.h"

namespace zarn::auth {

std::string LockPath(const Env& env) { return Dir(env) + "/.lock"; }

Result<store::files::FileLock> LockStore(const Env& env) {
  if (Error err = store::files::EnsurePrivateDir(Dir(env))) return Fail(err);
  return store::files::LockFile(LockPath(env));
}

}  // namespace zarn::auth
