/*
 * Answers each documentation operation with one client call and shapes the returned text into an
 * output record. Every method refuses to run without a client, makes its call and passes a client
 * error straight back. Search, List and Get then try to read the text as JSON and fall back to
 * handing it on raw, so an unexpected shape is not an error. ListAPIs and GetSpec do no parsing.
 * The service's only state is the shared client pointer.
 */
#include "internal/service/docs/docs.h"

#include <utility>

#include "base/core/strings.h"
#include "base/jsonx/json.h"
#include "base/reflect/record_codec.h"

namespace zarn::docs {

ZARN_RECORD_CODEC(SearchOutput);
ZARN_RECORD_CODEC(ListOutput);
ZARN_RECORD_CODEC(GetOutput);
ZARN_RECORD_CODEC(ListAPIsOutput);
ZARN_RECORD_CODEC(GetSpecOutput);

namespace {

// The list is optional so that a missing or null "results" can be told from an empty one:
// {"results":[]} is a valid reading, {"results":null} is not.
struct searchEnvelope {
  std::optional<std::vector<SearchResult>> Results;
};
ZARN_RECORD(searchEnvelope, ZARN_FIELD(Results, "results"));
ZARN_RECORD_CODEC(searchEnvelope);

struct listEnvelope {
  std::optional<std::vector<ListItem>> Items;
};
ZARN_RECORD(listEnvelope, ZARN_FIELD(Items, "items"));
ZARN_RECORD_CODEC(listEnvelope);

// A fetched page as the tool may describe it; an absent or null member
// stays unset.
struct fetchedPage {
  // Optional members keep "absent" apart from "zero". {"has_more":false} counts as a page because
  // the member was given, though its value equals the default.
  std::optional<std::string> URL;
  std::optional<std::string> Content;
  std::optional<std::vector<GetChunk>> Chunks;
  std::optional<int64_t> TotalChunks;
  std::optional<bool> HasMore;
  std::optional<int64_t> NextChunkStart;
};
ZARN_RECORD(fetchedPage, ZARN_FIELD(URL, "url"), ZARN_FIELD(Content, "content"), ZARN_FIELD(Chunks, "chunks"),
            ZARN_FIELD(TotalChunks, "total_chunks"), ZARN_FIELD(HasMore, "has_more"),
            ZARN_FIELD(NextChunkStart, "next_chunk_start"));
ZARN_RECORD_CODEC(fetchedPage);

// The list of a search or list text: the text as a JSON array (or null),
// else as an object whose member (through `Envelope`) holds the list.
template <class T, class Envelope>
std::optional<std::optional<std::vector<T>>> parseList(std::string_view text,
                                                       std::optional<std::vector<T>> Envelope::*member) {
  // The result has two levels: the outer optional says whether the text fits a shape, the inner
  // one whether the list is null. Prose gives an empty outer optional; the word null gives a set
  // outer one around an unset list.
  auto doc = jsonx::Parse(TrimSpace(text));
  if (!doc) return std::nullopt;
  if (doc->is_array() || doc->is_null()) {
    std::optional<std::vector<T>> list;
    // One element of the wrong type, such as a score of "high", rejects the whole list, and the
    // caller then keeps the full text.
    if (reflect::FromJSON(*doc, list)) return list;
    return std::nullopt;
  }
  if (!doc->is_object()) return std::nullopt;
  Envelope env;
  // Null is accepted as the whole text but not as the member, so an object without a usable list
  // falls back to raw text.
  if (!reflect::FromJSON(*doc, env) || !(env.*member)) return std::nullopt;
  return std::move(env.*member);
}

Error notConfigured() { return Error::New("docs MCP client is not configured"); }

class service : public Service {
 public:
  explicit service(std::shared_ptr<docsclient::Client> client) : client_(std::move(client)) {}

  Result<SearchOutput> Search(const Ctx& ctx, const SearchInput& in) override {
    if (!client_) return Fail(notConfigured());
    auto resp = client_->Search(ctx, {.Query = in.Query, .TopK = in.TopK});
    if (!resp) return Fail(resp.error());
    // Results starts as an empty list, not unset, so that blank or unreadable text is written as
    // [] and null is left for a text that said null.
    SearchOutput out{.Query = in.Query, .Results = std::vector<SearchResult>{},
                     .NextAction = std::string(kSearchNextAction)};
    if (IsBlank(resp->RawText)) return out;
    // Tests the outer optional only; a null list therefore enters this branch and replaces the
    // empty one.
    if (auto parsed = parseRawSearchResults(resp->RawText)) {
      out.Results = std::move(*parsed);
    } else {
      out.RawText = resp->RawText;
    }
    return out;
  }

  Result<ListOutput> List(const Ctx& ctx, const ListInput& in) override {
    if (!client_) return Fail(notConfigured());
    auto resp = client_->List(ctx, {.Limit = in.Limit, .Offset = in.Offset});
    if (!resp) return Fail(resp.error());
    // Limit and Offset repeat the request; nothing about paging is read from the tool's text.
    ListOutput out{.Items = std::vector<ListItem>{}, .Limit = in.Limit, .Offset = in.Offset,
                   .NextAction = std::string(kSearchNextAction)};
    if (IsBlank(resp->RawText)) return out;
    if (auto parsed = parseRawListItems(resp->RawText)) {
      out.Items = std::move(*parsed);
    } else {
      out.RawText = resp->RawText;
    }
    return out;
  }

  // Blank text gives an empty page under the requested URL, a readable page object fills the
  // record, and other text becomes the content itself.
  Result<GetOutput> Get(const Ctx& ctx, const GetInput& in) override {
    if (!client_) return Fail(notConfigured());
    auto resp = client_->Fetch(ctx, {.URL = in.URL, .ChunkStart = in.ChunkStart, .ChunkCount = in.ChunkCount});
    if (!resp) return Fail(resp.error());
    GetOutput out;
    if (IsBlank(resp->RawText)) {
      out.URL = in.URL;
    } else if (auto parsed = parseRawGetOutput(resp->RawText, in.URL)) {
      out = std::move(*parsed);
    } else {
      out.URL = in.URL;
      out.Content = resp->RawText;
      // The same text goes into both fields: Content for readers of the page, RawText as the sign
      // that it was not parsed.
      out.RawText = resp->RawText;
    }
    // Set after the branches because the parsed record replaces the whole of `out` and carries no
    // next action.
    out.NextAction = std::string(kGetNextAction);
    return out;
  }

  Result<ListAPIsOutput> ListAPIs(const Ctx& ctx) override {
    if (!client_) return Fail(notConfigured());
    auto resp = client_->ListAPIs(ctx);
    if (!resp) return Fail(resp.error());
    return ListAPIsOutput{.RawText = resp->RawText, .NextAction = std::string(kListAPIsNextAction)};
  }

  Result<GetSpecOutput> GetSpec(const Ctx& ctx, const GetSpecInput& in) override {
    if (!client_) return Fail(notConfigured());
    // The client receives the service and path as given; only the copies in the output are
    // trimmed, so " chat " is sent with its spaces and reported as "chat".
    auto resp = client_->GetSpec(ctx, {.Service = in.Service, .APIPath = in.APIPath});
    if (!resp) return Fail(resp.error());
    return GetSpecOutput{.Service = std::string(TrimSpace(in.Service)),
                         .APIPath = std::string(TrimSpace(in.APIPath)),
                         .Content = resp->RawText,
                         .RawText = resp->RawText,
                         .NextAction = std::string(kGetSpecNextAction)};
  }

 private:
  // May be null, so each method checks it before use.
  std::shared_ptr<docsclient::Client> client_;
};

}  // namespace

// Accepts a null client; the error then comes from the first operation, not from here.
std::shared_ptr<Service> NewService(std::shared_ptr<docsclient::Client> client) {
  return std::make_shared<service>(std::move(client));
}

Result<std::shared_ptr<Service>> MakeService(std::type_identity<Service>, const cmdutil::Factory&,
                                             const std::string& url) {
  return NewService(docsclient::NewHTTPClient(url));
}

std::optional<std::optional<std::vector<SearchResult>>> parseRawSearchResults(std::string_view text) {
  return parseList(text, &searchEnvelope::Results);
}

std::optional<std::optional<std::vector<ListItem>>> parseRawListItems(std::string_view text) {
  return parseList(text, &listEnvelope::Items);
}

std::optional<GetOutput> parseRawGetOutput(std::string_view text, std::string_view input_url) {
  auto doc = jsonx::Parse(TrimSpace(text));
  if (!doc || !doc->is_object()) return std::nullopt;
  fetchedPage page;
  if (!reflect::FromJSON(*doc, page)) return std::nullopt;
  // An object with none of the known members is not taken as a page. Otherwise {"other":1} would
  // turn into an empty page and its text would be lost.
  if (!page.URL && !page.Content && !page.Chunks && !page.TotalChunks && !page.HasMore && !page.NextChunkStart) {
    return std::nullopt;
  }
  GetOutput out;
  // A blank URL counts as missing, so the output names the page that was asked for.
  out.URL = page.URL && !IsBlank(*page.URL) ? *page.URL : std::string(input_url);
  out.Content = page.Content.value_or("");
  out.Chunks = page.Chunks.value_or(std::vector<GetChunk>{});
  out.TotalChunks = page.TotalChunks.value_or(0);
  out.HasMore = page.HasMore.value_or(false);
  out.NextChunkStart = page.NextChunkStart.value_or(0);
  return out;
}

}  // namespace zarn::docs
