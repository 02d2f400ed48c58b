/*
 * Joins the create and project records with the maintenance records, in that order, and builds the
 * text and switch flags they declare. A switch has no default text and is never required.
 */
#include "shortcuts/profile/profile.h"

namespace zarn::profilecmd {

common::Flag textFlag(std::string name, std::string desc, std::string def, bool required) {
  return {std::move(name), std::move(desc), std::move(def), common::FlagType::kString, required};
}

common::Flag boolFlag(std::string name, std::string desc) {
  return {std::move(name), std::move(desc), "", common::FlagType::kBool, false};
}

std::vector<common::Shortcut> Shortcuts() {
  std::vector<common::Shortcut> all = {CreateShortcut(), ProjectShortcut()};
  auto rest = MaintenanceShortcuts();
  all.insert(all.end(), rest.begin(), rest.end());
  return all;
}

}  // namespace zarn::profilecmd
