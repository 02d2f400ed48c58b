#include "shortcuts/profile/profile.h"

namespace zarn::profilecmd {

std::vector<common::Shortcut> Shortcuts() {
  std::vector<common::Shortcut> all = {CreateShortcut()};
  auto rest = MaintenanceShortcuts();
  all.insert(all.end(), rest.begin(), rest.end());
  return all;
}

}  // namespace zarn::profilecmd
