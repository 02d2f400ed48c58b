// The documentation service: one tool call of the documentation client per
// operation, its text turned into a result record. Texts in the JSON shapes
// below are read into the record's lists and fields; any other text is
// passed on as raw text.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "base/reflect/record.h"
#include "internal/docsclient/client.h"

namespace zarn::cmdutil {
class Factory;
}  // namespace zarn::cmdutil

namespace zarn::docs {

inline constexpr std::string_view kSearchNextAction = "Run zarncli docs get <url> to fetch full content.";
inline constexpr std::string_view kGetNextAction = "Adjust --chunk-start and --chunk-count to fetch more content.";
inline constexpr std::string_view kListAPIsNextAction =
    "Run zarncli docs apis spec --service <service> or --api-path <path> to fetch API spec.";
inline constexpr std::string_view kGetSpecNextAction = "Use the spec content as API reference.";

struct SearchInput {
  std::string Query;
  int64_t TopK = 0;
};
struct ListInput {
  int64_t Limit = 0;
  int64_t Offset = 0;
};
struct GetInput {
  std::string URL;
  int64_t ChunkStart = 0;
  int64_t ChunkCount = 0;
};
struct GetSpecInput {
  std::string Service;
  std::string APIPath;
};

using SearchResult = docsclient::SearchResult;
using ListItem = docsclient::ListItem;
using GetChunk = docsclient::FetchChunk;

struct SearchOutput {
  std::string Query;
  // Null when the tool's text was the JSON word null.
  std::optional<std::vector<SearchResult>> Results;
  std::string RawText;
  std::string NextAction;
};
ZARN_RECORD(SearchOutput, ZARN_FIELD(Query, "query"), ZARN_FIELD(Results, "results"),
            ZARN_FIELD(RawText, "raw_text", reflect::kOmitEmpty), ZARN_FIELD(NextAction, "next_action"));

struct ListOutput {
  std::optional<std::vector<ListItem>> Items;
  int64_t Limit = 0;
  int64_t Offset = 0;
  std::string RawText;
  std::string NextAction;
};
ZARN_RECORD(ListOutput, ZARN_FIELD(Items, "items"), ZARN_FIELD(Limit, "limit"), ZARN_FIELD(Offset, "offset"),
            ZARN_FIELD(RawText, "raw_text", reflect::kOmitEmpty), ZARN_FIELD(NextAction, "next_action"));

struct GetOutput {
  std::string URL;
  std::string Content;
  std::string RawText;
  std::vector<GetChunk> Chunks;
  int64_t TotalChunks = 0;
  bool HasMore = false;
  int64_t NextChunkStart = 0;
  std::string NextAction;
};
ZARN_RECORD(GetOutput, ZARN_FIELD(URL, "url"), ZARN_FIELD(Content, "content"),
            ZARN_FIELD(RawText, "raw_text", reflect::kOmitEmpty), ZARN_FIELD(Chunks, "chunks", reflect::kOmitEmpty),
            ZARN_FIELD(TotalChunks, "total_chunks", reflect::kOmitEmpty),
            ZARN_FIELD(HasMore, "has_more", reflect::kOmitEmpty),
            ZARN_FIELD(NextChunkStart, "next_chunk_start", reflect::kOmitEmpty),
            ZARN_FIELD(NextAction, "next_action"));

struct ListAPIsOutput {
  std::string RawText;
  std::string NextAction;
};
ZARN_RECORD(ListAPIsOutput, ZARN_FIELD(RawText, "raw_text"), ZARN_FIELD(NextAction, "next_action"));

struct GetSpecOutput {
  std::string Service;
  std::string APIPath;
  std::string Content;
  std::string RawText;
  std::string NextAction;
};
ZARN_RECORD(GetSpecOutput, ZARN_FIELD(Service, "service", reflect::kOmitEmpty),
            ZARN_FIELD(APIPath, "api_path", reflect::kOmitEmpty), ZARN_FIELD(Content, "content"),
            ZARN_FIELD(RawText, "raw_text"), ZARN_FIELD(NextAction, "next_action"));

// Each operation returns the client's error unchanged, before any output is
// made; a service without a client fails with "docs MCP client is not
// configured".
class Service {
 public:
  virtual ~Service() = default;
  virtual Result<SearchOutput> Search(const Ctx& ctx, const SearchInput& in) = 0;
  virtual Result<ListOutput> List(const Ctx& ctx, const ListInput& in) = 0;
  virtual Result<GetOutput> Get(const Ctx& ctx, const GetInput& in) = 0;
  virtual Result<ListAPIsOutput> ListAPIs(const Ctx& ctx) = 0;
  virtual Result<GetSpecOutput> GetSpec(const Ctx& ctx, const GetSpecInput& in) = 0;
};

std::shared_ptr<Service> NewService(std::shared_ptr<docsclient::Client> client);

// How a factory builds this service (found by the type; see
// cmdutil::Factory::Service): a documentation client on `url`, so one
// client, and one session, per run.
Result<std::shared_ptr<Service>> MakeService(std::type_identity<Service>, const cmdutil::Factory&,
                                             const std::string& url);

// The readings of a tool's text. A search or list text (trimmed) is a JSON
// array of records, or an object whose "results" (or "items") member is
// one; the JSON word null reads as a null list. Nothing when neither shape
// fits.
std::optional<std::optional<std::vector<SearchResult>>> parseRawSearchResults(std::string_view text);
std::optional<std::optional<std::vector<ListItem>>> parseRawListItems(std::string_view text);
// A fetched page: a JSON object with at least one of "url", "content",
// "chunks", "total_chunks", "has_more", "next_chunk_start" present and not
// null. Nothing otherwise. "url" is the input's when the page gives none;
// "raw_text" stays empty.
std::optional<GetOutput> parseRawGetOutput(std::string_view text, std::string_view input_url);

}  // namespace zarn::docs
