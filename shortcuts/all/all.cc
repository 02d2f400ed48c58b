#include "shortcuts/all/all.h"

#include "shortcuts/models/models.h"

namespace zarn::shortcuts {

std::vector<common::Shortcut> All() {
  std::vector<common::Shortcut> all;
  // Group lists join here in the fixed group order, for example:
  //   auto add = [&](std::vector<common::Shortcut> g) { all.insert(all.end(), g.begin(), g.end()); };
  //   add(models::Shortcuts());
  auto add = [&](std::vector<common::Shortcut> g) { all.insert(all.end(), g.begin(), g.end()); };
  add(models::Shortcuts());
  return all;
}

void Register(cmdtree::Command& root, const common::Binding& binding) { common::RegisterAll(root, All(), binding); }

}  // namespace zarn::shortcuts
