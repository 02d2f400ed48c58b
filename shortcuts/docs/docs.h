// The `docs` commands: search, list and get of the documentation pages, and
// the two `docs apis` commands (the API list and one API's reference), each
// a thin record over the documentation service. A command checks its flags, finds the endpoint (flag, then
// ZARN_DOCS_MCP_URL, then ZARN_MCP_URL; there is no default), makes the
// service and prints its record. Every failure of the service or of the
// server exits with code 4 and type "network".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shortcuts/common/shortcut.h"

namespace zarn::docscmd {

std::vector<common::Shortcut> Shortcuts();

// Where every docs command finds its endpoint. The service over it comes
// from the run's factory (docs::Service, made on that URL).
struct Endpoint {
  std::string flag_url;          // --docs-mcp-url as given
  std::string env_docs_mcp_url;  // ZARN_DOCS_MCP_URL of the run
  std::string env_mcp_url;       // ZARN_MCP_URL of the run
};
// The first of the three values that is not blank, trimmed; "" for none.
std::string resolveDocsMCPURL(const Endpoint& e);

struct SearchOptions {
  std::vector<std::string> words;  // the arguments
  int64_t top_k = 5;               // --top-k when set
  Endpoint endpoint;
};
SearchOptions bindSearchOptions(const common::RuntimeContext& rc);
Error runSearch(const Ctx& ctx, const SearchOptions& opts, const common::Deps& deps);

struct ListOptions {
  int64_t limit = 10;  // --limit when set
  int64_t offset = 0;  // --offset when set
  Endpoint endpoint;
};
ListOptions bindListOptions(const common::RuntimeContext& rc);
Error runList(const Ctx& ctx, const ListOptions& opts, const common::Deps& deps);

struct GetOptions {
  std::string url;          // the argument
  int64_t chunk_start = 0;  // --chunk-start when set
  int64_t chunk_count = 5;  // --chunk-count when set
  Endpoint endpoint;
};
GetOptions bindGetOptions(const common::RuntimeContext& rc);
Error runGet(const Ctx& ctx, const GetOptions& opts, const common::Deps& deps);

struct APIsListOptions {
  Endpoint endpoint;
};
APIsListOptions bindAPIsListOptions(const common::RuntimeContext& rc);
Error runAPIsList(const Ctx& ctx, const APIsListOptions& opts, const common::Deps& deps);

struct APIsSpecOptions {
  std::string service;   // --service
  std::string api_path;  // --api-path
  Endpoint endpoint;
};
APIsSpecOptions bindAPIsSpecOptions(const common::RuntimeContext& rc);
Error runAPIsSpec(const Ctx& ctx, const APIsSpecOptions& opts, const common::Deps& deps);

// No error stays none, an exit error passes unchanged, and any other error
// becomes exit code 4, type "network", "docs MCP request failed: <text>".
Error mapDocsError(const Error& err);

}  // namespace zarn::docscmd
