// The values of the global flags. One record exists per process: the root
// command's flags write into it, and everything that needs the global
// options (the factory, the api command, the shortcut runner) reads it.
#pragma once

#include <cstdint>
#include <string>

#include "internal/cmdtree/flag.h"

namespace zarn::cmdutil {

struct GlobalOptions {
  std::string Profile;      // --profile
  std::string APIKey;       // --api-key
  std::string ProjectName;  // --project-name
  std::string BaseURL;      // --base-url
  std::string Region;       // --region
  std::string Env;          // --env: "prod" or "stg"
  bool Quenloft = false;    // internal-cloud mode; no flag, set from the build default
  std::string Format;       // --format
  std::string Transform;    // --transform
  bool PageAll = false;     // --page-all
  int64_t PageLimit = 0;    // --page-limit
  int64_t PageDelay = 0;    // --page-delay, milliseconds
  bool DryRun = false;      // --dry-run
  bool Debug = false;       // --debug
};

// Defines the thirteen global flags on `flags`, bound to `g`: the root
// command's own registration, the one every tree with these flags uses.
void RegisterGlobalFlags(cmdtree::FlagSet& flags, GlobalOptions& g);

}  // namespace zarn::cmdutil
