/*
 * Defines the `docs` commands, which query a documentation service and print the record it
 * returns. Each command is a pair: a bind function copies flags, arguments and environment into a
 * plain options struct, and a run function checks that struct and makes the call, so it can be
 * used without a command line. The run functions check their input before the service is created,
 * so a bad value is reported even when no endpoint is set. They share one path for finding the
 * endpoint, calling the service, mapping its errors and printing.
 */
#include "shortcuts/docs/docs.h"

#include <utility>

#include "base/core/strings.h"
#include "internal/output/exit.h"
#include "internal/service/docs/docs.h"

namespace zarn::docscmd {

namespace {

constexpr std::string_view kURLFlagDesc =
    "Zarn Docs MCP endpoint URL. If omitted, falls back to ZARN_DOCS_MCP_URL or ZARN_MCP_URL. No built-in default "
    "is provided.";

// Only gathers the three sources; resolveDocsMCPURL picks one later. Without a factory the
// environment values stay empty and the flag alone counts.
Endpoint bindEndpoint(const common::RuntimeContext& rc) {
  Endpoint e{.flag_url = rc.Str("docs-mcp-url")};
  if (rc.Factory() != nullptr) {
    const Env& env = rc.Factory()->Environment();
    e.env_docs_mcp_url = env.Get("ZARN_DOCS_MCP_URL");
    e.env_mcp_url = env.Get("ZARN_MCP_URL");
  }
  return e;
}

// The fallback applies only when there is no value at all. A 0 that was read is kept, so it
// reaches the range checks and is refused there, not silently replaced.
int64_t bindInt(const common::RuntimeContext& rc, std::string_view name, int64_t fallback) {
  return common::OptionalInt(rc, name).value_or(fallback);
}

Result<std::shared_ptr<docs::Service>> docsServiceForRuntime(const common::Deps& deps, const Endpoint& e) {
  // The address is checked first, so a missing one gives the message that tells the user what to
  // set, before any service is asked for.
  std::string url = resolveDocsMCPURL(e);
  if (url.empty()) {
    return Fail(output::ErrValidation(
        "docs MCP URL is required; set --docs-mcp-url, ZARN_DOCS_MCP_URL, or ZARN_MCP_URL. No built-in default is "
        "provided."));
  }
  // Starts as a success holding a null pointer, so a missing factory and a factory that yields a
  // null service both end in the "not configured" error below, and callers can dereference the
  // result.
  Result<std::shared_ptr<docs::Service>> svc = std::shared_ptr<docs::Service>();
  if (deps.Factory() != nullptr) svc = deps.Factory()->Service<docs::Service>(url);
  if (!svc) return Fail(svc.error());
  if (!*svc) return Fail(output::Errorf(1, "invalid_state", "docs service is not configured"));
  return svc;
}

// Makes the service, calls the operation and prints its record.
template <class Call>
Error callAndPrint(const common::Deps& deps, const Endpoint& e, Call call) {
  // Errors from making the service are returned as they are, since they already say what to set.
  // Only errors from the call itself go through mapDocsError.
  auto svc = docsServiceForRuntime(deps, e);
  if (!svc) return svc.error();
  auto out = call(**svc);
  if (!out) return mapDocsError(out.error());
  return deps.Out(*out);
}

common::Flag urlFlag() {
  return {.Name = "docs-mcp-url", .Desc = std::string(kURLFlagDesc), .Type = common::FlagType::kString};
}

// The flag carries no default of its own. The default is in the bind function and repeated in the
// description, so the two must be changed together.
common::Flag intFlagDef(std::string name, std::string desc) {
  return {.Name = std::move(name), .Desc = std::move(desc), .Type = common::FlagType::kInt};
}

}  // namespace

std::string resolveDocsMCPURL(const Endpoint& e) {
  for (const std::string* v : {&e.flag_url, &e.env_docs_mcp_url, &e.env_mcp_url}) {
    std::string_view trimmed = TrimSpace(*v);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return "";
}

// An error that already carries an exit code keeps it. Anything else is taken as a failed request
// and gets code 4, and no error stays no error.
Error mapDocsError(const Error& err) {
  if (!err) return {};
  if (output::AsExitError(err) != nullptr) return err;
  return output::Errorf(4, "network", "docs MCP request failed: " + err.Text());
}

SearchOptions bindSearchOptions(const common::RuntimeContext& rc) {
  return {.words = rc.Args(), .top_k = bindInt(rc, "top-k", 5), .endpoint = bindEndpoint(rc)};
}

Error runSearch(const Ctx& ctx, const SearchOptions& opts, const common::Deps& deps) {
  // The words are joined by single spaces, so a query need not be quoted: `chat api` arrives as
  // "chat api". Arguments made only of blanks pass the count of arguments and are caught here.
  std::string query(TrimSpace(Join(opts.words, " ")));
  if (query.empty()) return output::ErrValidation("query is required");
  if (opts.top_k < 1) return output::ErrValidation("--top-k must be >= 1, got " + std::to_string(opts.top_k));
  return callAndPrint(deps, opts.endpoint,
                      [&](docs::Service& s) { return s.Search(ctx, {.Query = query, .TopK = opts.top_k}); });
}

ListOptions bindListOptions(const common::RuntimeContext& rc) {
  return {.limit = bindInt(rc, "limit", 10), .offset = bindInt(rc, "offset", 0), .endpoint = bindEndpoint(rc)};
}

Error runList(const Ctx& ctx, const ListOptions& opts, const common::Deps& deps) {
  if (opts.limit < 1) return output::ErrValidation("--limit must be >= 1, got " + std::to_string(opts.limit));
  // 0 is valid here, as it is the start of the list, while a limit must be at least 1.
  if (opts.offset < 0) return output::ErrValidation("--offset must be >= 0, got " + std::to_string(opts.offset));
  return callAndPrint(deps, opts.endpoint,
                      [&](docs::Service& s) { return s.List(ctx, {.Limit = opts.limit, .Offset = opts.offset}); });
}

GetOptions bindGetOptions(const common::RuntimeContext& rc) {
  // front() on an empty vector is undefined, so no argument becomes an empty string, which runGet
  // then refuses.
  return {.url = rc.Args().empty() ? std::string() : rc.Args().front(),
          .chunk_start = bindInt(rc, "chunk-start", 0),
          .chunk_count = bindInt(rc, "chunk-count", 5),
          .endpoint = bindEndpoint(rc)};
}

Error runGet(const Ctx& ctx, const GetOptions& opts, const common::Deps& deps) {
  // The trimmed address is both checked and sent, so blanks around it do no harm.
  std::string url(TrimSpace(opts.url));
  if (url.empty()) return output::ErrValidation("url is required");
  if (opts.chunk_start < 0) {
    return output::ErrValidation("--chunk-start must be >= 0, got " + std::to_string(opts.chunk_start));
  }
  if (opts.chunk_count < 1) {
    return output::ErrValidation("--chunk-count must be >= 1, got " + std::to_string(opts.chunk_count));
  }
  return callAndPrint(deps, opts.endpoint, [&](docs::Service& s) {
    return s.Get(ctx, {.URL = url, .ChunkStart = opts.chunk_start, .ChunkCount = opts.chunk_count});
  });
}

APIsListOptions bindAPIsListOptions(const common::RuntimeContext& rc) { return {.endpoint = bindEndpoint(rc)}; }

Error runAPIsList(const Ctx& ctx, const APIsListOptions& opts, const common::Deps& deps) {
  return callAndPrint(deps, opts.endpoint, [&](docs::Service& s) { return s.ListAPIs(ctx); });
}

APIsSpecOptions bindAPIsSpecOptions(const common::RuntimeContext& rc) {
  return {.service = rc.Str("service"), .api_path = rc.Str("api-path"), .endpoint = bindEndpoint(rc)};
}

Error runAPIsSpec(const Ctx& ctx, const APIsSpecOptions& opts, const common::Deps& deps) {
  // Trimming comes before the two checks, so a selector of blanks counts as not given: `--service
  // " " --api-path /x` passes with the path alone. Past the checks exactly one of the two is
  // non-empty.
  std::string service(TrimSpace(opts.service));
  std::string api_path(TrimSpace(opts.api_path));
  if (service.empty() && api_path.empty()) return output::ErrValidation("--service or --api-path is required");
  if (!service.empty() && !api_path.empty()) {
    return output::ErrValidation("--service and --api-path are mutually exclusive");
  }
  return callAndPrint(deps, opts.endpoint,
                      [&](docs::Service& s) { return s.GetSpec(ctx, {.Service = service, .APIPath = api_path}); });
}

std::vector<common::Shortcut> Shortcuts() {
  // Gives each command the endpoint flag. It assigns the flag list, so a command's own flags have
  // to be appended afterwards.
  auto record = [](std::vector<std::string> path, std::string command, std::string desc) {
    common::Shortcut s;
    s.Kind = common::CommandKind::kStandard;
    s.Path = std::move(path);
    s.Command = std::move(command);
    s.Description = std::move(desc);
    s.Flags = {urlFlag()};
    return s;
  };

  auto search = record({"docs"}, "search", "Search Zarn documentation");
  search.ArgsUsage = "<query>";
  // No upper limit is set, because the words of a query arrive as separate arguments. `get` sets
  // both limits to 1, as it takes a single address.
  search.MinArgs = 1;
  search.Flags.push_back(intFlagDef("top-k", "Maximum results to return (default 5)"));
  search.Execute = common::BindRun(bindSearchOptions, runSearch);

  auto list = record({"docs"}, "list", "List Zarn documentation pages");
  list.Flags.push_back(intFlagDef("limit", "Maximum documents to return (default 10)"));
  list.Flags.push_back(intFlagDef("offset", "Starting index for pagination (default 0)"));
  list.Execute = common::BindRun(bindListOptions, runList);

  auto get = record({"docs"}, "get", "Fetch an Zarn documentation page");
  get.ArgsUsage = "<url>";
  get.MinArgs = 1;
  get.MaxArgs = 1;
  get.Flags.push_back(intFlagDef("chunk-start", "Starting chunk index for pagination (default 0)"));
  get.Flags.push_back(intFlagDef("chunk-count", "Number of chunks to return (default 5)"));
  get.Execute = common::BindRun(bindGetOptions, runGet);

  // The longer path keeps this `list` apart from `docs list`.
  auto apis_list = record({"docs", "apis"}, "list", "List Zarn API endpoints from Docs MCP");
  apis_list.Execute = common::BindRun(bindAPIsListOptions, runAPIsList);

  // The flags only describe that one selector is needed; runAPIsSpec enforces it.
  auto apis_spec =
      record({"docs", "apis"}, "spec", "Fetch Zarn API OpenAPI spec from Docs MCP by exactly one selector");
  apis_spec.Flags.push_back({.Name = "service",
                             .Desc = "Service tag to filter, e.g. chat or embeddings; mutually exclusive with --api-path",
                             .Type = common::FlagType::kString});
  apis_spec.Flags.push_back({.Name = "api-path",
                             .Desc = "API path to filter, e.g. /chat/completions; mutually exclusive with --service",
                             .Type = common::FlagType::kString});
  apis_spec.Execute = common::BindRun(bindAPIsSpecOptions, runAPIsSpec);

  return {search, list, get, apis_list, apis_spec};
}

}  // namespace zarn::docscmd
