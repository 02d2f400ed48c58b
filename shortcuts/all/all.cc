#include "shortcuts/all/all.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "shortcuts/billing/billing.h"
#include "shortcuts/connect/connect.h"
#include "shortcuts/docs/docs.h"
#include "shortcuts/helper/helper.h"
#include "shortcuts/iam/iam.h"
#include "shortcuts/inferendpoint/inferendpoint.h"
#include "shortcuts/modelactivation/modelactivation.h"
#include "shortcuts/models/custommodel.h"
#include "shortcuts/models/models.h"
#include "shortcuts/plans/plans.h"
#include "shortcuts/pricing/pricing.h"
#include "shortcuts/profile/profile.h"
#include "shortcuts/resources/list.h"
#include "shortcuts/train/train.h"
#include "shortcuts/train/sdk/sdk.h"
#include "shortcuts/usage/usage.h"
#include "shortcuts/workflows/chat.h"
#include "shortcuts/workflows/code_example.h"
#include "shortcuts/workflows/deploy.h"
#include "shortcuts/workflows/gen.h"

namespace zarn::shortcuts {

std::vector<common::Shortcut> All() {
  std::vector<common::Shortcut> all;
  // Group lists join in the fixed group order: models, usage, billing, docs,
  // inferendpoint, plans, profile, resources, iam, helper, workflows (+gen,
  // gen, +chat, chat, +understand, +deploy, +code-example, +connect), train,
  // pricing. A parent record comes before the records below it.
  auto add = [&](std::vector<common::Shortcut> g) { all.insert(all.end(), g.begin(), g.end()); };
  // The models group comes from two packages; its records keep the group's
  // own order (records of later groups, such as custommodel, after these).
  auto models = models::Shortcuts();
  auto activate = modelactivationcmd::Shortcuts();
  models.insert(models.end(), activate.begin(), activate.end());
  static constexpr std::string_view kModelsOrder[] = {"get", "list", "search", "activate", "_refresh-cache",
                                                      "versions", "finetune-config"};
  auto rank = [](const common::Shortcut& s) {
    std::string_view name = std::string_view(s.Command).substr(0, s.Command.find(' '));
    return std::find(std::begin(kModelsOrder), std::end(kModelsOrder), name) - std::begin(kModelsOrder);
  };
  std::stable_sort(models.begin(), models.end(),
                   [&](const common::Shortcut& a, const common::Shortcut& b) { return rank(a) < rank(b); });
  add(std::move(models));
  add(custommodelcmd::Shortcuts());
  add(usagecmd::Shortcuts());
  add(billingcmd::Shortcuts());
  add(docscmd::Shortcuts());
  add(inferendpointcmd::Shortcuts());
  add(plans::Shortcuts());
  add(profilecmd::Shortcuts());
  add(resources::Shortcuts());
  add(iamcmd::Shortcuts());
  add(helper::Shortcuts());
  add(workflows::GenShortcuts());
  add(workflows::ChatShortcuts());
  add(workflows::DeployShortcuts());
  add(workflows::CodeExampleShortcuts());
  add(connect::Shortcuts());
  add(traincmd::Shortcuts());
  add(trainsdkcmd::Shortcuts());
  add(pricingcmd::Shortcuts());
  return all;
}

void Register(cmdtree::Command& root, const common::Binding& binding) { common::RegisterAll(root, All(), binding); }

}  // namespace zarn::shortcuts
