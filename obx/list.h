// Object listings: one page of a bucket's objects or of their versions, and
// the listing that keeps fetching pages until it holds as many entries as
// asked for. The entries' CRC texts become numbers and their metadata lists
// user metadata; keys and prefixes stay as the server sent them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "base/reflect/record.h"
#include "obx/acl.h"
#include "obx/frame.h"
#include "obx/multipart.h"
#include "obx/object.h"
#include "obx/request.h"

namespace zarn::obx {

class ClientV2;

// One {Key, Value} of a metadata list.
struct MetaPair {
  std::string Key;
  std::string Value;
};
ZARN_RECORD(MetaPair, ZARN_FIELD(Key, "Key"), ZARN_FIELD(Value, "Value"));

// The user metadata of a list: keys and values URL-decoded (kept as they are
// when they do not decode), keys lower-cased; an empty list gives none.
std::map<std::string, std::string> MetaFromList(const std::vector<MetaPair>& list);

struct ListObjectsInput {
  std::string Prefix;
  std::string Delimiter;
  std::string Marker;
  int64_t MaxKeys = 0;
  std::string EncodingType;
  bool FetchMeta = false;
  bool Reverse = false;
};
ZARN_RECORD(ListObjectsInput, ZARN_FIELD(Prefix, reflect::InQuery("prefix")),
            ZARN_FIELD(Delimiter, reflect::InQuery("delimiter")), ZARN_FIELD(Marker, reflect::InQuery("marker")),
            ZARN_FIELD(MaxKeys, reflect::InQuery("max-keys")),
            ZARN_FIELD(EncodingType, reflect::InQuery("encoding-type")),
            ZARN_FIELD(FetchMeta, reflect::InQuery("fetch-meta")), ZARN_FIELD(Reverse));

struct ListObjectsV2Input {
  std::string Bucket;
  obx::ListObjectsInput ListObjectsInput;
};
ZARN_RECORD(ListObjectsV2Input, ZARN_FIELD(ListObjectsInput));

struct ListObjectsType2Input {
  std::string Bucket;
  std::string Prefix;
  std::string Delimiter;
  std::string StartAfter;
  std::string ContinuationToken;
  int64_t MaxKeys = 0;
  std::string EncodingType;
  bool FetchMeta = false;
  bool ListOnlyOnce = false;
};
ZARN_RECORD(ListObjectsType2Input, ZARN_FIELD(Prefix, reflect::InQuery("prefix")),
            ZARN_FIELD(Delimiter, reflect::InQuery("delimiter")),
            ZARN_FIELD(StartAfter, reflect::InQuery("start-after")),
            ZARN_FIELD(ContinuationToken, reflect::InQuery("continuation-token")),
            ZARN_FIELD(MaxKeys, reflect::InQuery("max-keys")),
            ZARN_FIELD(EncodingType, reflect::InQuery("encoding-type")),
            ZARN_FIELD(FetchMeta, reflect::InQuery("fetch-meta")), ZARN_FIELD(ListOnlyOnce));

struct ListObjectVersionsInput {
  std::string Prefix;
  std::string Delimiter;
  std::string KeyMarker;
  std::string VersionIDMarker;
  int64_t MaxKeys = 0;
  std::string EncodingType;
  bool FetchMeta = false;
};
ZARN_RECORD(ListObjectVersionsInput, ZARN_FIELD(Prefix, reflect::InQuery("prefix")),
            ZARN_FIELD(Delimiter, reflect::InQuery("delimiter")),
            ZARN_FIELD(KeyMarker, reflect::InQuery("key-marker")),
            ZARN_FIELD(VersionIDMarker, reflect::InQuery("version-id-marker")),
            ZARN_FIELD(MaxKeys, reflect::InQuery("max-keys")),
            ZARN_FIELD(EncodingType, reflect::InQuery("encoding-type")),
            ZARN_FIELD(FetchMeta, reflect::InQuery("fetch-meta")));

struct ListObjectVersionsV2Input {
  std::string Bucket;
  obx::ListObjectVersionsInput ListObjectVersionsInput;
};
ZARN_RECORD(ListObjectVersionsV2Input, ZARN_FIELD(ListObjectVersionsInput));

// The entries. The fields an answer carries are read by the field tables;
// HashCrc64ecma, HashCrc32c and Meta are converted from the entry's texts.
struct ListedObject {
  std::string Key;
  std::string LastModified;
  std::string ETag;
  int64_t Size = 0;
  obx::Owner Owner;
  std::string StorageClass;
  std::string Type;
  CustomMeta Meta;
  uint64_t HashCrc64ecma = 0;
  std::string ObjectType;
};
ZARN_RECORD(ListedObject, ZARN_FIELD(Key), ZARN_FIELD(LastModified), ZARN_FIELD(ETag), ZARN_FIELD(Size),
            ZARN_FIELD(Owner), ZARN_FIELD(StorageClass), ZARN_FIELD(Type));

struct ListedObjectV2 {
  std::string Key;
  Time LastModified;
  std::string ETag;
  int64_t Size = 0;
  obx::Owner Owner;
  std::string StorageClass;
  uint64_t HashCrc64ecma = 0;
  CustomMeta Meta;
  std::string ObjectType;
  uint64_t HashCrc32c = 0;
};
ZARN_RECORD(ListedObjectV2, ZARN_FIELD(Key), ZARN_FIELD(LastModified), ZARN_FIELD(ETag), ZARN_FIELD(Size),
            ZARN_FIELD(Owner), ZARN_FIELD(StorageClass), ZARN_FIELD(ObjectType, "Type"));

struct ListedObjectVersion {
  std::string ETag;
  bool IsLatest = false;
  std::string Key;
  std::string LastModified;
  obx::Owner Owner;
  int64_t Size = 0;
  std::string StorageClass;
  std::string Type;
  std::string VersionID;
  CustomMeta Meta;
  uint64_t HashCrc64ecma = 0;
  std::string ObjectType;
};
ZARN_RECORD(ListedObjectVersion, ZARN_FIELD(ETag), ZARN_FIELD(IsLatest), ZARN_FIELD(Key), ZARN_FIELD(LastModified),
            ZARN_FIELD(Owner), ZARN_FIELD(Size), ZARN_FIELD(StorageClass), ZARN_FIELD(Type),
            ZARN_FIELD(VersionID));

struct ListedObjectVersionV2 {
  std::string Key;
  Time LastModified;
  std::string ETag;
  bool IsLatest = false;
  int64_t Size = 0;
  obx::Owner Owner;
  std::string StorageClass;
  std::string VersionID;
  uint64_t HashCrc64ecma = 0;
  CustomMeta Meta;
  std::string ObjectType;
};
ZARN_RECORD(ListedObjectVersionV2, ZARN_FIELD(Key), ZARN_FIELD(LastModified), ZARN_FIELD(ETag),
            ZARN_FIELD(IsLatest), ZARN_FIELD(Size), ZARN_FIELD(Owner), ZARN_FIELD(StorageClass),
            ZARN_FIELD(VersionID), ZARN_FIELD(ObjectType, "Type"));

struct ListedDeleteMarkerEntry {
  bool IsLatest = false;
  std::string Key;
  std::string LastModified;
  obx::Owner Owner;
  std::string VersionID;
};
ZARN_RECORD(ListedDeleteMarkerEntry, ZARN_FIELD(IsLatest), ZARN_FIELD(Key), ZARN_FIELD(LastModified),
            ZARN_FIELD(Owner), ZARN_FIELD(VersionID));

struct ListedDeleteMarker {
  std::string Key;
  Time LastModified;
  bool IsLatest = false;
  obx::Owner Owner;
  std::string VersionID;
};
ZARN_RECORD(ListedDeleteMarker, ZARN_FIELD(Key), ZARN_FIELD(LastModified), ZARN_FIELD(IsLatest), ZARN_FIELD(Owner),
            ZARN_FIELD(VersionID));

// A page of objects; the older and the current face differ in the entries.
template <class Entry>
struct ObjectsPage {
  RequestInfo Info;
  std::string Name;
  std::string Prefix;
  std::string Marker;
  int64_t MaxKeys = 0;
  std::string NextMarker;
  std::string Delimiter;
  bool IsTruncated = false;
  std::string EncodingType;
  std::vector<ListedCommonPrefix> CommonPrefixes;
  std::vector<Entry> Contents;
};
using ListObjectsOutput = ObjectsPage<ListedObject>;
using ListObjectsV2Output = ObjectsPage<ListedObjectV2>;
#define ZARN_OBX_OBJECTS_PAGE_FIELDS                                                                          \
  ZARN_FIELD(Name), ZARN_FIELD(Prefix), ZARN_FIELD(Marker), ZARN_FIELD(MaxKeys), ZARN_FIELD(NextMarker),       \
      ZARN_FIELD(Delimiter), ZARN_FIELD(IsTruncated), ZARN_FIELD(EncodingType), ZARN_FIELD(CommonPrefixes), \
      ZARN_FIELD(Contents)
ZARN_RECORD(ListObjectsOutput, ZARN_OBX_OBJECTS_PAGE_FIELDS);
ZARN_RECORD(ListObjectsV2Output, ZARN_OBX_OBJECTS_PAGE_FIELDS);
#undef ZARN_OBX_OBJECTS_PAGE_FIELDS

struct ListObjectsType2Output {
  RequestInfo Info;
  std::string Name;
  std::string Prefix;
  std::string ContinuationToken;
  int64_t KeyCount = 0;
  int64_t MaxKeys = 0;
  std::string Delimiter;
  bool IsTruncated = false;
  std::string EncodingType;
  std::string NextContinuationToken;
  std::vector<ListedCommonPrefix> CommonPrefixes;
  std::vector<ListedObjectV2> Contents;
};
ZARN_RECORD(ListObjectsType2Output, ZARN_FIELD(Name), ZARN_FIELD(Prefix), ZARN_FIELD(ContinuationToken),
            ZARN_FIELD(KeyCount), ZARN_FIELD(MaxKeys), ZARN_FIELD(Delimiter), ZARN_FIELD(IsTruncated),
            ZARN_FIELD(EncodingType), ZARN_FIELD(NextContinuationToken), ZARN_FIELD(CommonPrefixes),
            ZARN_FIELD(Contents));

template <class Version, class Marker>
struct VersionsPage {
  RequestInfo Info;
  std::string Name;
  std::string Prefix;
  std::string KeyMarker;
  std::string VersionIDMarker;
  std::string Delimiter;
  std::string EncodingType;
  int64_t MaxKeys = 0;
  std::string NextKeyMarker;
  std::string NextVersionIDMarker;
  bool IsTruncated = false;
  std::vector<ListedCommonPrefix> CommonPrefixes;
  std::vector<Version> Versions;
  std::vector<Marker> DeleteMarkers;
};
using ListObjectVersionsOutput = VersionsPage<ListedObjectVersion, ListedDeleteMarkerEntry>;
using ListObjectVersionsV2Output = VersionsPage<ListedObjectVersionV2, ListedDeleteMarker>;
#define ZARN_OBX_VERSIONS_PAGE_FIELDS                                                                          \
  ZARN_FIELD(Name), ZARN_FIELD(Prefix), ZARN_FIELD(KeyMarker), ZARN_FIELD(VersionIDMarker), ZARN_FIELD(Delimiter), \
      ZARN_FIELD(EncodingType), ZARN_FIELD(MaxKeys), ZARN_FIELD(NextKeyMarker), ZARN_FIELD(NextVersionIDMarker),   \
      ZARN_FIELD(IsTruncated), ZARN_FIELD(CommonPrefixes), ZARN_FIELD(Versions), ZARN_FIELD(DeleteMarkers)
ZARN_RECORD(ListObjectVersionsOutput, ZARN_OBX_VERSIONS_PAGE_FIELDS);
ZARN_RECORD(ListObjectVersionsV2Output, ZARN_OBX_VERSIONS_PAGE_FIELDS);
#undef ZARN_OBX_VERSIONS_PAGE_FIELDS

// The page an answer of the paging listing holds, converted; the answer's
// body is read to its end.
Result<ListObjectsType2Output> ReadObjectsType2Page(Response& answer);

Result<ListObjectsV2Output> ListObjectsV2(ClientV2& c, const Ctx& ctx, const ListObjectsV2Input* in);
// The pages one ListObjectsType2 call fetches at most.
inline constexpr int64_t kMaxListPages = 10000;
// Pages until MaxKeys entries (1000 when 0) are gathered, the answer is
// whole, a page is empty, or the server gives no new continuation token;
// keeps at most MaxKeys entries; with ListOnlyOnce one page.
Result<ListObjectsType2Output> ListObjectsType2(ClientV2& c, const Ctx& ctx, const ListObjectsType2Input* in);
Result<ListObjectVersionsV2Output> ListObjectVersionsV2(ClientV2& c, const Ctx& ctx,
                                                        const ListObjectVersionsV2Input* in);

// The older face's pages, for the handle's bucket: every query pair is sent,
// empty or 0 when not given.
Result<ListObjectsOutput> ListObjectsOf(ClientV2& c, const Ctx& ctx, const std::string& bucket,
                                        const ListObjectsInput& in, const std::vector<BuilderOption>& options);
Result<ListObjectVersionsOutput> ListObjectVersionsOf(ClientV2& c, const Ctx& ctx, const std::string& bucket,
                                                      const ListObjectVersionsInput& in,
                                                      const std::vector<BuilderOption>& options);

}  // namespace zarn::obx
