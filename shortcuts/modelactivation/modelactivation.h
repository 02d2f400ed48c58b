// `models activate`: opens a foundation model's charge item for the account
// after a confirmation, and waits until the platform reports it available.
#pragma once

#include <string>
#include <vector>

#include "base/core/error.h"
#include "shortcuts/common/shortcut.h"

namespace zarn::modelactivationcmd {

std::vector<common::Shortcut> Shortcuts();

// Accepts only "base", "context-cache" and "fast-infer" (exact; repeats
// allowed); the first other value is refused.
Error validateSubServices(const std::vector<std::string>& values);

}  // namespace zarn::modelactivationcmd
