/*
 * Builds the bare `docs` command with its summary and a long help that names the endpoint sources
 * in the order resolveDocsMCPURL tries them. It is marked as a group before ownership passes to
 * the caller.
 */
#include "shortcuts/docs/group.h"

#include "shortcuts/common/shortcut.h"

namespace zarn::docscmd {

std::unique_ptr<cmdtree::Command> GroupCmd() {
  auto cmd = std::make_unique<cmdtree::Command>(
      "docs", "Query Zarn documentation through Docs MCP",
      "Zarn Docs commands call Zarn Docs MCP to search, list, and fetch documentation and API specs.\n"
      "\n"
      "A Docs MCP endpoint is required. Configure it with one of:\n"
      "  --docs-mcp-url <url>\n"
      "  ZARN_DOCS_MCP_URL\n"
      "  ZARN_MCP_URL\n"
      "\n"
      "No built-in default URL is provided.");
  common::MarkGroup(*cmd);
  return cmd;
}

}  // namespace zarn::docscmd
