/*
 * Lists a bucket's objects or object versions and turns the JSON answers into typed pages. A
 * listing call builds an Operation, FetchPage sends it, and ReadPage reads the JSON twice: once
 * into the page and once into side records of texts, which Convert parses into the page's entries.
 * ListObjectsType2 is the only call that fetches repeatedly, moving its continuation token and
 * remaining count forward between requests. An error from any step replaces the page, so callers
 * never get a half-converted one.
 */
#include "obx/list.h"

#include <cctype>
#include <set>

#include "base/core/strings.h"
#include "base/reflect/record_codec.h"
#include "base/url/url.h"
#include "obx/client.h"
#include "obx/errors.h"

namespace zarn::obx {

ZARN_RECORD_CODEC(MetaPair);
ZARN_RECORD_CODEC(ListedObject);
ZARN_RECORD_CODEC(ListedObjectV2);
ZARN_RECORD_CODEC(ListedObjectVersion);
ZARN_RECORD_CODEC(ListedObjectVersionV2);
ZARN_RECORD_CODEC(ListedDeleteMarkerEntry);
ZARN_RECORD_CODEC(ListedDeleteMarker);
ZARN_RECORD_CODEC(ListObjectsOutput);
ZARN_RECORD_CODEC(ListObjectsV2Output);
ZARN_RECORD_CODEC(ListObjectsType2Output);
ZARN_RECORD_CODEC(ListObjectVersionsOutput);
ZARN_RECORD_CODEC(ListObjectVersionsV2Output);

namespace {

// What an entry carries as texts and lists, converted after decoding.
struct EntryTexts {
  std::string HashCrc64ecma;
  std::string HashCrc32c;
  std::vector<MetaPair> UserMeta;
};
ZARN_RECORD(EntryTexts, ZARN_FIELD(HashCrc64ecma), ZARN_FIELD(HashCrc32c), ZARN_FIELD(UserMeta));
ZARN_RECORD_CODEC(EntryTexts);

struct PageTexts {
  std::vector<EntryTexts> Contents;
  std::vector<EntryTexts> Versions;
};
ZARN_RECORD(PageTexts, ZARN_FIELD(Contents), ZARN_FIELD(Versions));
ZARN_RECORD_CODEC(PageTexts);

// Decoding is all or nothing: a text with one bad escape, such as "Bad%zz", comes back whole and
// undecoded instead of failing the page.
std::string DecodedOr(const std::string& s) {
  auto d = url::QueryUnescape(s);
  return d ? *d : s;
}

// "" gives 0; anything but an unsigned decimal is the answer's fault.
Error ReadCrc(const Response& r, const std::string& text, uint64_t& out, const char* what) {
  // Cleared first, so a refused text leaves 0 and not an old value. The full 64-bit range is
  // accepted, up to "18446744073709551615", while "12x" and "-1" are refused.
  out = 0;
  if (text.empty()) return {};
  const auto crc = ParseDigitsUint64(text);
  if (!crc) return OutputError(r, std::string("obx: server returned invalid ") + what, true);
  out = *crc;
  return {};
}

// Fills entries[i] from texts[i]. Both lists were read from the same JSON array, so equal indexes
// mean the same entry. The first bad checksum ends the loop, and the caller then drops the page.
template <class Entry>
Error Convert(const Response& r, std::vector<Entry>& entries, const std::vector<EntryTexts>& texts) {
  for (size_t i = 0; i < entries.size() && i < texts.size(); ++i) {
    Entry& e = entries[i];
    if (Error err = ReadCrc(r, texts[i].HashCrc64ecma, e.HashCrc64ecma, "HashCrc64Ecma")) return err;
    // ListedObjectV2 alone has this field; for the other entry types a malformed HashCrc32c raises
    // no error.
    if constexpr (requires { e.HashCrc32c; }) {
      if (Error err = ReadCrc(r, texts[i].HashCrc32c, e.HashCrc32c, "HashCrc32c")) return err;
    }
    if (!texts[i].UserMeta.empty()) e.Meta = CustomMeta(MetaFromList(texts[i].UserMeta));
    // The older entries keep Type and repeat it as ObjectType. The V2 entries have no Type,
    // because their field table reads "Type" straight into ObjectType.
    if constexpr (requires { e.Type; }) e.ObjectType = e.Type;
  }
  return {};
}

// Converts the page an answer holds.
template <class Page>
Result<Page> ReadPage(Response& answer) {
  Page page;
  page.Info = answer.Info();
  PageTexts texts;
  Error err = DecodeJson(answer, [&](const nlohmann::json& j) -> Error {
    if (auto ok = reflect::FromJSON(j, page); !ok) return ok.error();
    auto ok = reflect::FromJSON(j, texts);
    return ok ? Error() : ok.error();
  });
  if (err) return Fail(err);
  // The page type picks the list at compile time. Delete markers have no checksum or metadata
  // fields, so they need no conversion.
  if constexpr (requires { page.Contents; }) {
    if (Error e = Convert(answer, page.Contents, texts.Contents)) return Fail(e);
  } else {
    if (Error e = Convert(answer, page.Versions, texts.Versions)) return Fail(e);
  }
  return page;
}

// Sends the listing `op` describes and converts its page.
template <class Page>
Result<Page> FetchPage(Operation& op, const Ctx& ctx) {
  op.Retry(nullptr, StatusCodeRule());
  auto res = op.Send(ctx, "GET", 200);
  if (!res) return Fail(res.error());
  return ReadPage<Page>(*res);
}

}  // namespace

Result<ListObjectsType2Output> ReadObjectsType2Page(Response& answer) {
  return ReadPage<ListObjectsType2Output>(answer);
}

std::map<std::string, std::string> MetaFromList(const std::vector<MetaPair>& list) {
  std::map<std::string, std::string> m;
  for (const auto& p : list) {
    std::string key = DecodedOr(p.Key);
    // Lowering follows decoding, so a letter that arrives as an escape is lowered too. The cast is
    // needed because tolower is undefined for negative char values.
    for (auto& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // Keys that become equal, such as "A" and "a", share one slot, and the later pair wins.
    m[key] = DecodedOr(p.Value);
  }
  return m;
}

Result<ListObjectsV2Output> ListObjectsV2(ClientV2& c, const Ctx& ctx, const ListObjectsV2Input* in) {
  if (!in) return Fail(errs::InputIsNil());
  if (Error err = ValidBucketName(in->Bucket, c.isCustomDomain)) return Fail(err);
  Operation op(c, in->Bucket, "");
  op.Params(*in);
  return FetchPage<ListObjectsV2Output>(op, ctx);
}

Result<ListObjectVersionsV2Output> ListObjectVersionsV2(ClientV2& c, const Ctx& ctx,
                                                        const ListObjectVersionsV2Input* in) {
  if (!in) return Fail(errs::InputIsNil());
  if (Error err = ValidBucketName(in->Bucket, c.isCustomDomain)) return Fail(err);
  Operation op(c, in->Bucket, "");
  op.Sub("versions").Params(*in);
  return FetchPage<ListObjectVersionsV2Output>(op, ctx);
}

Result<ListObjectsType2Output> ListObjectsType2(ClientV2& c, const Ctx& ctx, const ListObjectsType2Input* in) {
  if (!in) return Fail(errs::InputIsNil());
  if (Error err = ValidBucketName(in->Bucket, c.isCustomDomain)) return Fail(err);
  // A working copy, since the loop rewrites its token and count while the caller's input stays as
  // given. The page lambda captures it by reference and so sends the current values.
  ListObjectsType2Input ask = *in;
  if (ask.MaxKeys == 0) ask.MaxKeys = 1000;
  auto page = [&]() {
    Operation op(c, ask.Bucket, "");
    op.Params(ask).Sub("list-type", "2").Sub("fetch-owner", "true");
    return FetchPage<ListObjectsType2Output>(op, ctx);
  };
  auto first = page();
  if (!first || ask.ListOnlyOnce) return first;
  ListObjectsType2Output out = std::move(*first);
  // What is asked for bounds what is kept: a page that brings more than is
  // still wanted gives only that much.
  const int64_t wanted = ask.MaxKeys;
  auto entries = [&] { return static_cast<int64_t>(out.Contents.size() + out.CommonPrefixes.size()); };
  auto keep_wanted = [&] {
    // Common prefixes count towards the limit, but only objects are dropped, from the end: with
    // 1000 wanted, 1200 objects lose the last 200.
    int64_t over = entries() - std::max<int64_t>(wanted, 0);
    while (over-- > 0 && !out.Contents.empty()) out.Contents.pop_back();
  };
  keep_wanted();
  // What the latest page said, which decides whether to go on.
  bool truncated = out.IsTruncated;
  std::string token = out.NextContinuationToken;
  // The entries the page held, counted: a page's own KeyCount may say fewer.
  int64_t received = entries();
  int64_t objects = static_cast<int64_t>(out.Contents.size());
  int64_t key_count = out.KeyCount;
  std::set<std::string> tokens_seen;
  // The starting token counts as seen, so a server that hands it back ends the listing after the
  // first page.
  if (!ask.ContinuationToken.empty()) tokens_seen.insert(ask.ContinuationToken);
  for (int64_t pages = 1;; ++pages) {
    // A truncated page that holds nothing, or that names no new place to go
    // on from, would be asked for again and again: the listing ends there
    // with what it received.
    if (!truncated || token.empty() || received == 0 || !tokens_seen.insert(token).second) break;
    // ask.MaxKeys is what was still wanted when the latest page was requested. For 2500 objects in
    // pages of 1000 it goes 2500, 1500, 500, and the third page's 500 objects meet it.
    if (objects + static_cast<int64_t>(out.CommonPrefixes.size()) >= ask.MaxKeys) break;
    // Reaching the page limit is an error that discards what was gathered, unlike the stops above,
    // which return it.
    if (pages >= kMaxListPages) {
      return Fail(NewClientError("obx: listing did not end after " + std::to_string(kMaxListPages) + " pages"));
    }
    ask.ContinuationToken = token;
    // The larger figure is taken, so a page of 400 entries with a KeyCount of 0 still lowers the
    // count by 400.
    ask.MaxKeys -= std::max(received, key_count);
    auto next = page();
    if (!next) return Fail(next.error());
    truncated = next->IsTruncated;
    token = next->NextContinuationToken;
    received = static_cast<int64_t>(next->Contents.size() + next->CommonPrefixes.size());
    objects = static_cast<int64_t>(next->Contents.size());
    key_count = next->KeyCount;
    // KeyCount adds up the pages' own figures, while the truncation flag and next token are
    // replaced and describe the last page fetched.
    out.KeyCount += next->KeyCount;
    out.IsTruncated = next->IsTruncated;
    out.NextContinuationToken = next->NextContinuationToken;
    for (auto& e : next->Contents) out.Contents.push_back(std::move(e));
    for (auto& p : next->CommonPrefixes) out.CommonPrefixes.push_back(std::move(p));
    keep_wanted();
  }
  return out;
}

Result<ListObjectsOutput> ListObjectsOf(ClientV2& c, const Ctx& ctx, const std::string& bucket,
                                        const ListObjectsInput& in, const std::vector<BuilderOption>& options) {
  Operation op(c, bucket, "", options);
  // Sub adds a pair even when its value is empty, where Params in the V2 calls leaves out empty
  // texts and a 0 count.
  op.Sub("prefix", in.Prefix)
      .Sub("delimiter", in.Delimiter)
      .Sub("marker", in.Marker)
      .Sub("max-keys", std::to_string(in.MaxKeys))
      .Sub("encoding-type", in.EncodingType)
      .Sub("fetch-meta", in.FetchMeta ? "true" : "false");
  return FetchPage<ListObjectsOutput>(op, ctx);
}

Result<ListObjectVersionsOutput> ListObjectVersionsOf(ClientV2& c, const Ctx& ctx, const std::string& bucket,
                                                      const ListObjectVersionsInput& in,
                                                      const std::vector<BuilderOption>& options) {
  Operation op(c, bucket, "", options);
  op.Sub("versions")
      .Sub("prefix", in.Prefix)
      .Sub("delimiter", in.Delimiter)
      .Sub("key-marker", in.KeyMarker)
      .Sub("version-id-marker", in.VersionIDMarker)
      .Sub("max-keys", std::to_string(in.MaxKeys))
      .Sub("encoding-type", in.EncodingType)
      .Sub("fetch-meta", in.FetchMeta ? "true" : "false");
  return FetchPage<ListObjectVersionsOutput>(op, ctx);
}

}  // namespace zarn::obx
