// Runs a test body inside a leaf command, with the RuntimeContext the
// command's run would get, so flags are parsed as a user's would be.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shortcuts/common/runtime_context.h"

namespace zarn::common {

// Executes `root` with the leaf's name followed by `args`; the leaf's run
// hands `body` a RuntimeContext over `globals` and `factory` (may be null).
inline Error RunInLeaf(cmdtree::Command& root, cmdtree::Command& leaf,
                       std::shared_ptr<const cmdutil::GlobalOptions> globals, std::shared_ptr<cmdutil::Factory> factory,
                       const std::vector<std::string>& args, const std::function<void(RuntimeContext&)>& body) {
  leaf.run = [&](cmdtree::Command& c, const std::vector<std::string>& a) -> Error {
    RuntimeContext rc(c, globals, a, factory);
    body(rc);
    return {};
  };
  std::vector<std::string> full{leaf.Name()};
  full.insert(full.end(), args.begin(), args.end());
  return root.Execute(full);
}

}  // namespace zarn::common
