#include "shortcuts/all/all.h"

#include "shortcuts/iam/iam.h"
#include "shortcuts/plans/plans.h"

namespace zarn::shortcuts {

std::vector<common::Shortcut> All() {
  std::vector<common::Shortcut> all;
  // Group lists join here in the fixed group order.
  auto add = [&](std::vector<common::Shortcut> g) { all.insert(all.end(), g.begin(), g.end()); };
  add(plans::Shortcuts());
  add(iamcmd::Shortcuts());
  return all;
}

void Register(cmdtree::Command& root, const common::Binding& binding) { common::RegisterAll(root, All(), binding); }

}  // namespace zarn::shortcuts
