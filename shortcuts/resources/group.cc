/*
 * Builds the `resources` command with its help text, marks it as a group and hands ownership to
 * the caller. The subcommand list is plain text, so a new subcommand must be added by hand.
 */
#include "shortcuts/resources/group.h"

#include "shortcuts/common/shortcut.h"

namespace zarn::resources {

std::unique_ptr<cmdtree::Command> GroupCmd() {
  auto cmd = std::make_unique<cmdtree::Command>(
      "resources", "Inspect available endpoints / models for the current profile",
      "Inspect available resources (Platform endpoints or plan models) for the\n"
      "current profile, filtered by modality. Real-time control-plane fetch — no caching.\n"
      "\n"
      "Subcommands:\n"
      "  list - List available resource IDs for the active profile");
  common::MarkGroup(*cmd);
  return cmd;
}

}  // namespace zarn::resources
