// The advisory lock of the program's home folder (~/.zarncli/.lock). Every
// read-change-write of the stored files and every token refresh holds it,
// so several runs at once (agents start many) lose no update and spend a
// rotating refresh token only once.
#pragma once

#include <string>

#include "base/core/env.h"
#include "base/core/error.h"
#include "base/files/files.h"

namespace zarn::auth {

// Dir(env) + "/.lock".
std::string LockPath(const Env& env);

// Creates the home folder (0700) when missing and waits for the lock.
// Re-entrant within the process (see files::FileLock).
Result<store::files::FileLock> LockStore(const Env& env);

}  // namespace zarn::auth
