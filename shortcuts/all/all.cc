#include "shortcuts/all/all.h"

#include "shortcuts/connect/connect.h"
#include "shortcuts/iam/iam.h"
#include "shortcuts/inferendpoint/inferendpoint.h"
#include "shortcuts/modelactivation/modelactivation.h"
#include "shortcuts/plans/plans.h"
#include "shortcuts/workflows/gen.h"

namespace zarn::shortcuts {

std::vector<common::Shortcut> All() {
  std::vector<common::Shortcut> all;
  // Group lists join in the fixed group order: models, usage, billing, docs,
  // inferendpoint, plans, profile, resources, iam, helper, workflows (+gen,
  // gen, +chat, chat, +understand, +deploy, +code-example, +connect), train,
  // pricing. A parent record comes before the records below it.
  auto add = [&](std::vector<common::Shortcut> g) { all.insert(all.end(), g.begin(), g.end()); };
  add(modelactivationcmd::Shortcuts());
  add(inferendpointcmd::Shortcuts());
  add(plans::Shortcuts());
  add(iamcmd::Shortcuts());
  add(workflows::GenShortcuts());
  add(connect::Shortcuts());
  return all;
}

void Register(cmdtree::Command& root, const common::Binding& binding) { common::RegisterAll(root, All(), binding); }

}  // namespace zarn::shortcuts
