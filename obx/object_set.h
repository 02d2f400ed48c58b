// Object sets: named sets of a bucket's objects with tags, storage quotas,
// request-rate limits, lifecycle rules and access endpoints, and the
// bucket's object-set configuration. Every operation is a bucket-level
// configuration call; the writes send their JSON without its MD5 except the
// lifecycle writes, and only the lifecycle operations retry on the status
// rule (the others on server errors alone).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "base/reflect/record.h"
#include "obx/bucket_config.h"
#include "obx/bucket_rules.h"
#include "obx/object_change.h"

namespace zarn::obx {

// A forward declaration is enough, since the functions below take the client by reference; the
// implementation includes the full class.
class ClientV2;

// Request-rate limits. Zero fields are left out of the JSON, so a limit of zero cannot be told
// from one never set: ReadsQps 100 with the rest at zero writes just {"ReadsQps":100}.
struct QosConfig {
  int64_t ReadsQps = 0;
  int64_t WritesQps = 0;
  int64_t ListQps = 0;
  int64_t ReadsRate = 0;
  int64_t WritesRate = 0;
};
ZARN_RECORD(QosConfig, ZARN_FIELD(ReadsQps, "ReadsQps", kOmitEmpty), ZARN_FIELD(WritesQps, "WritesQps", kOmitEmpty),
            ZARN_FIELD(ListQps, "ListQps", kOmitEmpty), ZARN_FIELD(ReadsRate, "ReadsRate", kOmitEmpty),
            ZARN_FIELD(WritesRate, "WritesRate", kOmitEmpty));

// PathLevel, EnableDefaultObjectSet and Qos are written even at their defaults, while an empty
// delimiter or quota is left out.
struct ObjectSetConfiguration {
  int64_t PathLevel = 0;
  std::string CustomDelimiter;
  bool EnableDefaultObjectSet = false;
  std::string StorageQuota;
  QosConfig Qos;
};
// One field list for two tables, the base type's and the output's, so a field added here reaches
// both sending and reading. Both uses must stand before the #undef.
#define ZARN_OBX_OBJECT_SET_CONFIGURATION_FIELDS                                                     \
  ZARN_FIELD(PathLevel), ZARN_FIELD(CustomDelimiter, "CustomDelimiter", kOmitEmpty),                  \
      ZARN_FIELD(EnableDefaultObjectSet), ZARN_FIELD(StorageQuota, "StorageQuota", kOmitEmpty), ZARN_FIELD(Qos)
ZARN_RECORD(ObjectSetConfiguration, ZARN_OBX_OBJECT_SET_CONFIGURATION_FIELDS);
// Has no table of its own: the body is written through a reference to the base, and Bucket and
// Generic are passed on for the request itself.
struct PutBucketObjectSetConfigurationInput : ObjectSetConfiguration {
  std::string Bucket;
  GenericInput Generic;
};
struct GetBucketObjectSetConfigurationOutput : ObjectSetConfiguration {
  RequestInfo Info;
};
// The derived output needs its own table to be decoded. Info is left out because it describes the
// reply and is not part of its JSON.
ZARN_RECORD(GetBucketObjectSetConfigurationOutput, ZARN_OBX_OBJECT_SET_CONFIGURATION_FIELDS);
#undef ZARN_OBX_OBJECT_SET_CONFIGURATION_FIELDS

// The pair of name and tags that both the writes and the reads exchange. TagSet is qualified with
// obx:: because the member has the same name as its type.
struct ObjectSet {
  std::string ObjectSetName;
  obx::TagSet TagSet;
};
ZARN_RECORD(ObjectSet, ZARN_FIELD(ObjectSetName), ZARN_FIELD(TagSet));
// The input of PutObjectSet and PutObjectSetTagging.
struct PutObjectSetInput : ObjectSet {
  std::string Bucket;
  GenericInput Generic;
};
using PutObjectSetTaggingInput = PutObjectSetInput;
// Returned by GetObjectSet and GetObjectSetTagging alike.
struct GetObjectSetOutput : ObjectSet {
  RequestInfo Info;
};
// Repeats the fields of ObjectSet by hand, so a field added there must be added here too or the
// reads will miss it.
ZARN_RECORD(GetObjectSetOutput, ZARN_FIELD(ObjectSetName), ZARN_FIELD(TagSet));

// The input of the calls that name one object set in the query.
struct ObjectSetInput {
  std::string Bucket;
  std::string ObjectSetName;
  GenericInput Generic;
};
// Marks the name as a query pair for Named. Bucket is not listed, since it is not a query pair;
// the lifecycle calls bypass this table and read ObjectSetName directly.
ZARN_RECORD(ObjectSetInput, ZARN_FIELD(ObjectSetName, reflect::InQuery("ObjectSetName")));

// Asks for one page. Tags is a single string sent as the "tags" query value, not a TagSet as in
// the other types.
struct ListObjectSetInput {
  std::string Bucket;
  std::string Prefix;
  std::string Tags;
  int64_t MaxKeys = 0;
  std::string Marker;
  GenericInput Generic;
};
ZARN_RECORD(ListObjectSetInput, ZARN_FIELD(Prefix, reflect::InQuery("prefix")),
            ZARN_FIELD(Tags, reflect::InQuery("tags")), ZARN_FIELD(MaxKeys, reflect::InQuery("max-keys")),
            ZARN_FIELD(Marker, reflect::InQuery("marker")));
// One page of sets, each with its name and tags. IsTruncated starts false, so an output that is
// never filled reads as the last page.
struct ListObjectSetOutput {
  RequestInfo Info;
  bool IsTruncated = false;
  std::string NextMarker;
  std::vector<ObjectSet> ObjectSets;
};
ZARN_RECORD(ListObjectSetOutput, ZARN_FIELD(IsTruncated), ZARN_FIELD(NextMarker), ZARN_FIELD(ObjectSets));

// Split between two places when sent: the table below covers only the query pair, and StorageQuota
// goes into the JSON through a separate body type.
struct PutObjectSetQuotaInput {
  std::string Bucket;
  std::string ObjectSetName;
  std::string StorageQuota;
  GenericInput Generic;
};
ZARN_RECORD(PutObjectSetQuotaInput, ZARN_FIELD(ObjectSetName, reflect::InQuery("ObjectSetName")));
// The quota is returned as text, just as it is sent; nothing here parses it into a number.
struct GetObjectSetQuotaOutput {
  RequestInfo Info;
  std::string StorageQuota;
};
ZARN_RECORD(GetObjectSetQuotaOutput, ZARN_FIELD(StorageQuota));

// A limit for the sets that carry Tag. Qos is written even when all its limits are zero, as an
// empty object, while an empty StorageQuota is left out. The same type serves for sending and
// reading.
struct ObjectSetQuotaRule {
  obx::Tag Tag;
  QosConfig Qos;
  std::string StorageQuota;
};
ZARN_RECORD(ObjectSetQuotaRule, ZARN_FIELD(Tag), ZARN_FIELD(Qos), ZARN_FIELD(StorageQuota, "StorageQuota", kOmitEmpty));
// Needs no field table, because Rules is copied into a body type and nothing here goes into the
// query.
struct PutObjectSetQuotaByTagInput {
  std::string Bucket;
  std::optional<std::vector<ObjectSetQuotaRule>> Rules;
  GenericInput Generic;
};
// Check Rules before dereferencing it: the optional keeps an absent list apart from an empty one.
struct GetObjectSetQuotaByTagOutput {
  RequestInfo Info;
  std::optional<std::vector<ObjectSetQuotaRule>> Rules;
};
ZARN_RECORD(GetObjectSetQuotaByTagOutput, ZARN_FIELD(Rules));

// An amount of storage and an object count for one storage class. Storage is text, so adding
// classes together means parsing it first.
struct StorageStat {
  std::string Storage;
  int64_t ObjectCount = 0;
};
ZARN_RECORD(StorageStat, ZARN_FIELD(Storage), ZARN_FIELD(ObjectCount));
// Breaks intelligent tiering down by access tier, with one StorageStat for each.
struct IntelligentTieringStorageStats {
  StorageStat HighFreqStorageStat;
  StorageStat LowFreqStorageStat;
  StorageStat ArchiveStorageStat;
};
ZARN_RECORD(IntelligentTieringStorageStats, ZARN_FIELD(HighFreqStorageStat), ZARN_FIELD(LowFreqStorageStat),
            ZARN_FIELD(ArchiveStorageStat));
struct GetObjectSetStorageOutput {
  RequestInfo Info;
  StorageStat TotalStorageStat;
  StorageStat StandardStorageStat;
  StorageStat IAStorageStat;
  StorageStat ArchiveFrStorageStat;
  // Qualified with obx:: because the member takes the name of its own type.
  obx::IntelligentTieringStorageStats IntelligentTieringStorageStats;
  StorageStat ArchiveStorageStat;
  StorageStat ColdArchiveStat;
  StorageStat DeepColdArchiveStorageStat;
};
// With a single argument, ZARN_FIELD uses the member's name as the JSON key, so renaming a member
// changes what is read from the reply. ColdArchiveStat therefore keeps its shorter name beside the
// others.
ZARN_RECORD(GetObjectSetStorageOutput, ZARN_FIELD(TotalStorageStat), ZARN_FIELD(StandardStorageStat),
            ZARN_FIELD(IAStorageStat), ZARN_FIELD(ArchiveFrStorageStat), ZARN_FIELD(IntelligentTieringStorageStats),
            ZARN_FIELD(ArchiveStorageStat), ZARN_FIELD(ColdArchiveStat), ZARN_FIELD(DeepColdArchiveStorageStat));

// The keys in the reply are lower case, unlike those of the other types here, so the table spells
// them out. Both address lists are optional and need a check before use.
struct ObjectSetEndpoint {
  std::string CapName;
  std::optional<std::vector<std::string>> Endpoint;
  std::optional<std::vector<std::string>> S3Endpoint;
};
ZARN_RECORD(ObjectSetEndpoint, ZARN_FIELD(CapName, "capname"), ZARN_FIELD(Endpoint, "endpoint"),
            ZARN_FIELD(S3Endpoint, "s3endpoint"));
// Has no table because the reply's JSON is decoded directly into Endpoints; GetObjectSetEndpoint
// fills Info separately.
struct GetObjectSetEndpointOutput {
  RequestInfo Info;
  std::vector<ObjectSetEndpoint> Endpoints;
};

// Rules are given in the caller's form and converted when the body is built, which is why there is
// no table for this input.
struct PutObjectSetLifecycleInput {
  std::string Bucket;
  std::string ObjectSetName;
  std::vector<LifecycleRule> Rules;
  GenericInput Generic;
};
struct GetObjectSetLifecycleOutput {
  RequestInfo Info;
  std::vector<LifecycleRule> Rules;
};
ZARN_RECORD(GetObjectSetLifecycleOutput, ZARN_FIELD(Rules));

// One shape for two kinds of rule: LifecycleRule, which callers fill and read, and
// SentLifecycleRule, which goes into the request. The template keeps the two from drifting apart.
template <class Rule>
struct ObjectSetTagLifecycleRuleOf {
  obx::Tag Tag;
  std::vector<Rule> Rules;
};
using ObjectSetTagLifecycleRule = ObjectSetTagLifecycleRuleOf<LifecycleRule>;
using SentObjectSetTagLifecycleRule = ObjectSetTagLifecycleRuleOf<SentLifecycleRule>;
// The two instantiations are distinct types, so each needs its own table; a field added to the
// template must be added to both.
ZARN_RECORD(ObjectSetTagLifecycleRule, ZARN_FIELD(Tag), ZARN_FIELD(Rules));
ZARN_RECORD(SentObjectSetTagLifecycleRule, ZARN_FIELD(Tag), ZARN_FIELD(Rules));
// Callers fill in plain LifecycleRule values; PutObjectSetLifecycleByTag converts them to the sent
// form.
struct PutObjectSetLifecycleByTagInput {
  std::string Bucket;
  std::vector<ObjectSetTagLifecycleRule> ObjectSetTagRules;
  GenericInput Generic;
};
// The list is optional here although the input holds a plain vector, so rules that were read
// cannot be passed back without unwrapping them first.
struct GetObjectSetLifecycleByTagOutput {
  RequestInfo Info;
  std::optional<std::vector<ObjectSetTagLifecycleRule>> ObjectSetTagRules;
};
ZARN_RECORD(GetObjectSetLifecycleByTagOutput, ZARN_FIELD(ObjectSetTagRules));

// A null `in` gives the input-is-nil error before anything is sent. The same holds for the other
// functions here that take more than a BucketInput.
Result<RequestInfo> PutBucketObjectSetConfiguration(ClientV2& c, const Ctx& ctx,
                                                    const PutBucketObjectSetConfigurationInput* in);
Result<GetBucketObjectSetConfigurationOutput> GetBucketObjectSetConfiguration(ClientV2& c, const Ctx& ctx,
                                                                              const BucketInput* in);
// Sends the name and the tags together in the body and expects a 200.
Result<RequestInfo> PutObjectSet(ClientV2& c, const Ctx& ctx, const PutObjectSetInput* in);
Result<GetObjectSetOutput> GetObjectSet(ClientV2& c, const Ctx& ctx, const ObjectSetInput* in);
// One page; pass NextMarker as the next Marker while IsTruncated.
Result<ListObjectSetOutput> ListObjectSet(ClientV2& c, const Ctx& ctx, const ListObjectSetInput* in);
Result<RequestInfo> DeleteObjectSet(ClientV2& c, const Ctx& ctx, const ObjectSetInput* in);
// Succeeds with 204 only.
Result<RequestInfo> PutObjectSetTagging(ClientV2& c, const Ctx& ctx, const PutObjectSetTaggingInput* in);
Result<GetObjectSetOutput> GetObjectSetTagging(ClientV2& c, const Ctx& ctx, const ObjectSetInput* in);
// The set's name goes in the query and the quota in the body. An empty quota is still written, as
// an empty string.
Result<RequestInfo> PutObjectSetQuota(ClientV2& c, const Ctx& ctx, const PutObjectSetQuotaInput* in);
Result<GetObjectSetQuotaOutput> GetObjectSetQuota(ClientV2& c, const Ctx& ctx, const ObjectSetInput* in);
Result<RequestInfo> PutObjectSetQuotaByTag(ClientV2& c, const Ctx& ctx, const PutObjectSetQuotaByTagInput* in);
Result<GetObjectSetQuotaByTagOutput> GetObjectSetQuotaByTag(ClientV2& c, const Ctx& ctx, const BucketInput* in);
// Takes a bucket and no tag, so it addresses the by-tag quota configuration as a whole, not a
// single rule.
Result<RequestInfo> DeleteObjectSetQuotaByTag(ClientV2& c, const Ctx& ctx, const BucketInput* in);
Result<GetObjectSetStorageOutput> GetObjectSetStorage(ClientV2& c, const Ctx& ctx, const ObjectSetInput* in);
// Fails as a whole if the reply cannot be decoded, even when the request itself succeeded.
Result<GetObjectSetEndpointOutput> GetObjectSetEndpoint(ClientV2& c, const Ctx& ctx, const ObjectSetInput* in);
// The three per-set lifecycle calls send "ObjectSetName", empty included.
Result<RequestInfo> PutObjectSetLifecycle(ClientV2& c, const Ctx& ctx, const PutObjectSetLifecycleInput* in);
Result<GetObjectSetLifecycleOutput> GetObjectSetLifecycle(ClientV2& c, const Ctx& ctx, const ObjectSetInput* in);
Result<RequestInfo> DeleteObjectSetLifecycle(ClientV2& c, const Ctx& ctx, const ObjectSetInput* in);
// The three by-tag lifecycle calls work on the bucket and send no ObjectSetName; the tags are
// inside the rules.
Result<RequestInfo> PutObjectSetLifecycleByTag(ClientV2& c, const Ctx& ctx, const PutObjectSetLifecycleByTagInput* in);
Result<GetObjectSetLifecycleByTagOutput> GetObjectSetLifecycleByTag(ClientV2& c, const Ctx& ctx,
                                                                    const BucketInput* in);
Result<RequestInfo> DeleteObjectSetLifecycleByTag(ClientV2& c, const Ctx& ctx, const BucketInput* in);

}  // namespace zarn::obx
