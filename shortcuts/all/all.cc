/*
 * Joins the record lists of the command packages into one ordered table and registers them under
 * the root command, either all together or only those one root word needs. RegisterUnder skips a
 * group by its declared words before any record is made, then filters what the group returns with
 * RootWords. The two must agree: a record whose root word its group does not declare is still in
 * All, but RegisterUnder never finds it.
 */
#include "shortcuts/all/all.h"

#include <algorithm>
#include <iterator>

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
namespace {

// The models group comes from two packages; its records keep the group's
// own order (records of later groups, such as custommodel, after these).
std::vector<common::Shortcut> ModelsGroup() {
  auto models = models::Shortcuts();
  auto activate = modelactivationcmd::Shortcuts();
  models.insert(models.end(), activate.begin(), activate.end());
  static constexpr std::string_view kModelsOrder[] = {"get", "list", "search", "activate", "_refresh-cache",
                                                      "versions", "finetune-config"};
  // The rank is the name's index in kModelsOrder, taken up to the first space, so "get <id>" ranks
  // 0. An unlisted name gets the array's length, 7, and sorts after the listed ones; the stable
  // sort keeps equal ranks in package order.
  auto rank = [](const common::Shortcut& s) {
    std::string_view name = std::string_view(s.Command).substr(0, s.Command.find(' '));
    return std::find(std::begin(kModelsOrder), std::end(kModelsOrder), name) - std::begin(kModelsOrder);
  };
  std::stable_sort(models.begin(), models.end(),
                   [&](const common::Shortcut& a, const common::Shortcut& b) { return rank(a) < rank(b); });
  return models;
}

// Compares whole words, so "gen" is found in "+gen gen" at the second step, while "ge" is not
// found at all.
bool HasWord(std::string_view words, std::string_view word) {
  while (!words.empty()) {
    size_t end = words.find(' ');
    if (words.substr(0, end) == word) return true;
    if (end == std::string_view::npos) break;
    words.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

// Built on the first call and never deleted, so the reference stays valid until the process ends
// and no destructor runs at exit.
const std::vector<Group>& Groups() {
  // A parent record comes before the records below it.
  static const auto* groups = new std::vector<Group>{
      {"models", &ModelsGroup},
      {"models", &custommodelcmd::Shortcuts},
      {"usage", &usagecmd::Shortcuts},
      {"billing", &billingcmd::Shortcuts},
      {"docs", &docscmd::Shortcuts},
      {"infer", &inferendpointcmd::Shortcuts},
      {"plans", &plans::Shortcuts},
      {"profile", &profilecmd::Shortcuts},
      {"resources", &resources::Shortcuts},
      {"iam", &iamcmd::Shortcuts},
      {"helper", &helper::Shortcuts},
      {"+gen gen", &workflows::GenShortcuts},
      {"+chat chat +understand", &workflows::ChatShortcuts},
      {"+deploy", &workflows::DeployShortcuts},
      {"+code-example", &workflows::CodeExampleShortcuts},
      {"+connect", &connect::Shortcuts},
      {"train", &traincmd::Shortcuts},
      {"train", &trainsdkcmd::Shortcuts},
      {"pricing", &pricingcmd::Shortcuts},
  };
  return *groups;
}

std::vector<common::Shortcut> All() {
  std::vector<common::Shortcut> all;
  for (const Group& g : Groups()) {
    auto records = g.records();
    all.insert(all.end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
  }
  return all;
}

// Path wins over Service, and a record with either has just that one word. Aliases count only for
// a record right under the root, and they are taken as written: the plus is added to the name
// alone.
std::vector<std::string> RootWords(const common::Shortcut& record) {
  if (!record.Path.empty()) return {record.Path.front()};
  if (!record.Service.empty()) return {record.Service};
  // The command's own name, as the command built from it is called.
  std::string name = record.Command.substr(0, record.Command.find(' '));
  if (record.Kind == common::CommandKind::kShortcut && !name.starts_with('+')) name = "+" + name;
  std::vector<std::string> words{std::move(name)};
  words.insert(words.end(), record.Aliases.begin(), record.Aliases.end());
  return words;
}

void Register(cmdtree::Command& root, const common::Binding& binding) { common::RegisterAll(root, All(), binding); }

bool RegisterUnder(cmdtree::Command& root, const common::Binding& binding, std::string_view word) {
  std::vector<common::Shortcut> under;
  for (const Group& g : Groups()) {
    // The loop goes on after a match because two groups can share a word, as "models" and "train"
    // do.
    if (!HasWord(g.words, word)) continue;
    for (auto& record : g.records()) {
      auto words = RootWords(record);
      // A group may declare several words, so asking for "+chat" also makes the group's other
      // records, which are dropped here.
      if (std::find(words.begin(), words.end(), word) != words.end()) under.push_back(std::move(record));
    }
  }
  if (under.empty()) return false;
  common::RegisterAll(root, under, binding);
  return true;
}

}  // namespace zarn::shortcuts
