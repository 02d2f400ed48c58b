// Every shortcut record of the tool, in group order, and their registration
// under the root command.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shortcuts/common/shortcut.h"

namespace zarn::shortcuts {

// One group of records, as a package hands them out, and the words under the
// root its records sit under: their first group command, or the name and
// aliases of a record placed right under the root. `words` lists them
// separated by spaces, so a run can tell which groups it needs before any
// record is made.
struct Group {
  std::string_view words;
  std::vector<common::Shortcut> (*records)();
};

// The groups in their fixed order: models, custommodel, usage, billing, docs,
// inferendpoint, plans, profile, resources, iam, helper, workflows (+gen,
// gen, +chat, chat, +understand, +deploy, +code-example, +connect), train,
// train sdk, pricing. Each package adds its list here as it is built.
const std::vector<Group>& Groups();

// The records of all groups concatenated in group order.
std::vector<common::Shortcut> All();

// The words under the root that `record` answers to (see Group).
std::vector<std::string> RootWords(const common::Shortcut& record);

// RegisterAll(root, All(), binding).
void Register(cmdtree::Command& root, const common::Binding& binding);

// Registers, in group order, only the records that sit under the root word
// `word` (a command name or alias), making just the groups that hold it.
// False (and nothing registered) when no record answers to the word.
bool RegisterUnder(cmdtree::Command& root, const common::Binding& binding, std::string_view word);

}  // namespace zarn::shortcuts
