// `models activate`: opens a foundation model's charge item for the account
// after a confirmation, and waits until the platform reports it available.
#pragma once

#include <string>
#include <vector>

#include "base/core/error.h"
#include "shortcuts/common/shortcut.h"

namespace zarn::modelactivationcmd {

std::vector<common::Shortcut> Shortcuts();

// What `models activate` works from; the flag layer fills it.
struct ActivateOptions {
  std::string model;                      // the argument
  std::vector<std::string> sub_services;  // --sub-services, split at commas
  bool yes = false;                       // --yes
  bool dry_run = false;                   // --dry-run
};
ActivateOptions bindActivateOptions(const common::RuntimeContext& rc);
Error runActivate(const Ctx& ctx, const ActivateOptions& opts, const common::Deps& deps);

// Accepts only "base", "context-cache" and "fast-infer" (exact; repeats
// allowed); the first other value is refused.
Error validateSubServices(const std::vector<std::string>& values);

}  // namespace zarn::modelactivationcmd
