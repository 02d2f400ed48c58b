// Every record of the operations encoded once, against a golden file: the
// inputs as the query pairs and headers their field tables place (filled,
// and empty), the JSON records as the body writer writes them.
//
//   ZARN_UPDATE_GOLDEN=1 obx_tests --gtest_filter=Records.*   # rewrites the file
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/jsonx/json.h"
#include "base/reflect/record_codec.h"
#include "obx/bucket_config.h"
#include "obx/bucket_rules.h"
#include "obx/client.h"
#include "obx/control.h"
#include "obx/copy.h"
#include "obx/fetch.h"
#include "obx/frame.h"
#include "obx/list.h"
#include "obx/multipart.h"
#include "obx/object.h"
#include "obx/object_change.h"
#include "obx/object_set.h"
#include "obx/testing_obx.h"

namespace zarn::obx {
namespace {

// Fills every field of a record with a value made from its name.
template <class T>
void Fill(T& v, std::string_view name, int& n);

// A record inside itself (a query's sub-queries) is filled once; the inner
// one stays empty.
template <class T>
void FillRecord(T& rec, int& n) {
  // The flag is one per record type, as each instantiation has its own static. A record of type A
  // holding a vector of A is entered once: the vector gets one element, the call for that element
  // finds the flag set and returns, and the element keeps its defaults. Without the flag this
  // would recurse without end.
  static bool filling = false;
  if (filling) return;
  filling = true;
  // The null pointer serves only to pick the field table by its type. The comma fold runs left to
  // right, so the counter follows the order of the table, and a field moved or inserted there
  // changes the integers of the fields after it in the golden text.
  reflect::ApplyFields([&](const auto&... f) { (Fill(rec.*(f.member), f.name, n), ...); },
                       ZarnRecordFields(static_cast<const T*>(nullptr)));
  // Cleared so that a second field of the same type, or a later call for it, is filled again;
  // CreateMultipartUploadV2Input, for one, is encoded twice in this test.
  filling = false;
}

// Picks the value by the static type of the field and calls itself for what a vector or an
// optional holds. A type that matches no branch, such as an enum, keeps its default without a
// compile error, though the counter still moves.
template <class T>
void Fill(T& v, std::string_view name, int& n) {
  // Raised before use, so an integer field gets at least 1 and differs from the zero of the empty
  // record. Wrappers count too: a string, an int64_t and an optional int64_t take 1, 2 and 3, and
  // the value inside the optional becomes 4. Different numbers in neighbouring fields make a swap
  // visible.
  ++n;
  if constexpr (reflect::IsRecord<T>) {
    FillRecord(v, n);
  } else if constexpr (std::is_same_v<T, std::string>) {
    // The name in the value shows which field landed under which key, and the space and the
    // non-ASCII letter bring the escaping rules of headers, queries and JSON into the golden text.
    v = std::string(name) + " é";
  } else if constexpr (std::is_same_v<T, bool>) {
    v = true;
  } else if constexpr (std::is_integral_v<T>) {
    v = static_cast<T>(n);
  } else if constexpr (std::is_same_v<T, Time>) {
    v = Time{testing::VectorTime()};
  } else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) {
    v = {{"Key One", "value é"}};
  } else if constexpr (reflect::IsVector<T>::value) {
    v.resize(1);
    Fill(v[0], name, n);
  } else if constexpr (reflect::IsOptional<T>::value) {
    // Engages the optional first, since reading through an empty one is undefined. The empty
    // record leaves it unset, so the pair of sections shows both states.
    v.emplace();
    Fill(*v, name, n);
  }
}

// Renders where WithParams puts the fields of a record: one line for each header, then one line
// for the whole query. Only the builder's headers and query reach the text, so a field that goes
// anywhere else leaves no trace in the golden file.
template <class T>
std::string Placed(ClientV2& c, const T& rec) {
  auto b = NewBuilder(c, "", "");
  // Drops any headers the builder starts with, so that the text holds those of the record alone.
  // It has to come before WithParams, or it would wipe what is being tested.
  b.Header.clear();
  WithParams(b, rec);
  std::string out;
  // Each header must have at least one value, since front() on an empty list is undefined; of
  // several values only the first is shown.
  for (const auto& [k, v] : b.Header) out += "  header " + k + ": " + v.front() + "\n";
  std::string q = b.Query.Encode();
  if (!q.empty()) out += "  query " + q + "\n";
  return out;
}

// Writes two sections for a record sent as headers and query. The filled one shows the name and
// form of the fields; the empty one shows what is still sent when the caller sets nothing.
template <class T>
void Input(std::ostringstream& out, ClientV2& c, std::string_view name) {
  T rec{};
  // Starts at zero for each record, so the numbers of one section do not depend on the sections
  // before it and a record can be added without changing the others.
  int n = 0;
  FillRecord(rec, n);
  out << "== " << name << " filled\n" << Placed(c, rec);
  out << "== " << name << " empty\n" << Placed(c, T{});
}

// The JSON counterpart of Input, which needs no client. The empty section tells which keys are
// left out and which are written with an empty value.
template <class T>
void Body(std::ostringstream& out, std::string_view name) {
  T rec{};
  int n = 0;
  FillRecord(rec, n);
  out << "== " << name << " json\n  " << jsonx::Marshal(reflect::ToJSON(rec)) << "\n";
  out << "== " << name << " json empty\n  " << jsonx::Marshal(reflect::ToJSON(T{})) << "\n";
}

// Appends all sections to one stream and compares the whole once at the end, so the order of the
// calls below is the order of the golden file. A new record needs a line here and a rewritten
// file.
TEST(Records, EncodeAsTheGoldenFileSays) {
  // The test starts no server and sends nothing itself; the client is there to make builders that
  // carry its settings.
  auto client = NewClientV2("http://127.0.0.1:1", {WithRegion("r1")});
  ASSERT_TRUE(client);
  std::ostringstream out;
  Input<ObjectHeaders>(out, **client, "ObjectHeaders");
  Input<ReadConditions>(out, **client, "ReadConditions");
  Input<HeadObjectV2Input>(out, **client, "HeadObjectV2Input");
  Input<GetObjectV2Input>(out, **client, "GetObjectV2Input");
  Input<CreateMultipartUploadV2Input>(out, **client, "CreateMultipartUploadV2Input");
  Input<UploadPartBasicInput>(out, **client, "UploadPartBasicInput");
  Input<UploadPartV2Input>(out, **client, "UploadPartV2Input");
  Input<CompleteMultipartUploadV2Input>(out, **client, "CompleteMultipartUploadV2Input");
  Input<AbortMultipartUploadInput>(out, **client, "AbortMultipartUploadInput");
  Input<ListPartsInput>(out, **client, "ListPartsInput");
  Input<ListMultipartUploadsV2Input>(out, **client, "ListMultipartUploadsV2Input");
  Input<CopySourceConditions>(out, **client, "CopySourceConditions");
  Input<CopyObjectInput>(out, **client, "CopyObjectInput");
  Input<UploadPartCopyV2Input>(out, **client, "UploadPartCopyV2Input");
  (*client)->disableEncodingMeta = true;
  // The switch was set on the shared client and is not set back, so this section and the Input
  // sections after it, down to ListAccessPointsInput, are encoded with it on. Moving an Input line
  // across this point may change its text; Body lines take no client and are not affected.
  Input<CreateMultipartUploadV2Input>(out, **client, "CreateMultipartUploadV2Input, metadata encoding off");
  Body<UploadedPartV2>(out, "UploadedPartV2");
  Body<PartsToComplete>(out, "PartsToComplete");
  Body<CompleteMultipartUploadV2Output>(out, "CompleteMultipartUploadV2Output");
  Body<ListPartsOutput>(out, "ListPartsOutput");
  Body<ListMultipartUploadsV2Output>(out, "ListMultipartUploadsV2Output");
  Body<GetFileStatusOutput>(out, "GetFileStatusOutput");
  Body<MetaPair>(out, "MetaPair");
  Input<ListObjectsInput>(out, **client, "ListObjectsInput");
  Input<ListObjectsV2Input>(out, **client, "ListObjectsV2Input");
  Input<ListObjectsType2Input>(out, **client, "ListObjectsType2Input");
  Input<ListObjectVersionsInput>(out, **client, "ListObjectVersionsInput");
  Input<ListObjectVersionsV2Input>(out, **client, "ListObjectVersionsV2Input");
  Body<ListedObject>(out, "ListedObject");
  Body<ListedObjectV2>(out, "ListedObjectV2");
  Body<ListedObjectVersion>(out, "ListedObjectVersion");
  Body<ListedObjectVersionV2>(out, "ListedObjectVersionV2");
  Body<ListedDeleteMarkerEntry>(out, "ListedDeleteMarkerEntry");
  Body<ListedDeleteMarker>(out, "ListedDeleteMarker");
  Body<ListObjectsOutput>(out, "ListObjectsOutput");
  Body<ListObjectsV2Output>(out, "ListObjectsV2Output");
  Body<ListObjectsType2Output>(out, "ListObjectsType2Output");
  Body<ListObjectVersionsOutput>(out, "ListObjectVersionsOutput");
  Body<ListObjectVersionsV2Output>(out, "ListObjectVersionsV2Output");
  Body<Tag>(out, "Tag");
  Body<TagSet>(out, "TagSet");
  Input<DeleteObjectV2Input>(out, **client, "DeleteObjectV2Input");
  Body<ObjectTobeDeleted>(out, "ObjectTobeDeleted");
  Body<DeletedV2>(out, "DeletedV2");
  Body<DeleteError>(out, "DeleteError");
  Body<DeleteMultiObjectsOutput>(out, "DeleteMultiObjectsOutput");
  Input<SetObjectMetaInput>(out, **client, "SetObjectMetaInput");
  Input<SetObjectExpiresInput>(out, **client, "SetObjectExpiresInput");
  Input<ObjectTaggingInput>(out, **client, "ObjectTaggingInput");
  Body<RestoreJobParameters>(out, "RestoreJobParameters");
  Input<RestoreObjectInput>(out, **client, "RestoreObjectInput");
  Input<PutSymlinkInput>(out, **client, "PutSymlinkInput");
  Input<RenameObjectInput>(out, **client, "RenameObjectInput");
  Body<GetBucketRenameOutput>(out, "GetBucketRenameOutput");
  Body<SuccFrame>(out, "SuccFrame");
  Body<FailFrame>(out, "FailFrame");
  Body<VideoMediaProcessOutput>(out, "VideoMediaProcessOutput");
  Body<QosConfig>(out, "QosConfig");
  Body<ObjectSetConfiguration>(out, "ObjectSetConfiguration");
  Body<GetBucketObjectSetConfigurationOutput>(out, "GetBucketObjectSetConfigurationOutput");
  Body<ObjectSet>(out, "ObjectSet");
  Body<GetObjectSetOutput>(out, "GetObjectSetOutput");
  Input<ObjectSetInput>(out, **client, "ObjectSetInput");
  Input<ListObjectSetInput>(out, **client, "ListObjectSetInput");
  Body<ListObjectSetOutput>(out, "ListObjectSetOutput");
  Input<PutObjectSetQuotaInput>(out, **client, "PutObjectSetQuotaInput");
  Body<GetObjectSetQuotaOutput>(out, "GetObjectSetQuotaOutput");
  Body<ObjectSetQuotaRule>(out, "ObjectSetQuotaRule");
  Body<GetObjectSetQuotaByTagOutput>(out, "GetObjectSetQuotaByTagOutput");
  Body<StorageStat>(out, "StorageStat");
  Body<IntelligentTieringStorageStats>(out, "IntelligentTieringStorageStats");
  Body<GetObjectSetStorageOutput>(out, "GetObjectSetStorageOutput");
  Body<ObjectSetEndpoint>(out, "ObjectSetEndpoint");
  Body<GetObjectSetLifecycleOutput>(out, "GetObjectSetLifecycleOutput");
  Body<ObjectSetTagLifecycleRule>(out, "ObjectSetTagLifecycleRule");
  Body<SentObjectSetTagLifecycleRule>(out, "SentObjectSetTagLifecycleRule");
  Body<GetObjectSetLifecycleByTagOutput>(out, "GetObjectSetLifecycleByTagOutput");
  Input<FetchObjectInputV2>(out, **client, "FetchObjectInputV2");
  Body<PutFetchTaskOutput>(out, "PutFetchTaskOutput");
  Body<FetchTask>(out, "FetchTask");
  // Named an input, yet passed to Body: what decides is whether the record is written as JSON or
  // placed in headers and query, not its name.
  Body<PutFetchTaskInput>(out, "PutFetchTaskInput");
  Body<GetFetchTaskOutput>(out, "GetFetchTaskOutput");
  Body<GetBucketAccessMonitorOutput>(out, "GetBucketAccessMonitorOutput");
  Body<GetBucketTaggingOutput>(out, "GetBucketTaggingOutput");
  Body<CorsRule>(out, "CorsRule");
  Body<GetBucketCORSOutput>(out, "GetBucketCORSOutput");
  Body<CustomDomainRule>(out, "CustomDomainRule");
  Body<ListBucketCustomDomainOutput>(out, "ListBucketCustomDomainOutput");
  Body<EncryptionByDefault>(out, "EncryptionByDefault");
  Body<BucketEncryptionRule>(out, "BucketEncryptionRule");
  Body<GetBucketEncryptionOutput>(out, "GetBucketEncryptionOutput");
  Body<InventoryFilter>(out, "InventoryFilter");
  Body<OBXBucketDestination>(out, "OBXBucketDestination");
  Body<InventoryDestination>(out, "InventoryDestination");
  Body<InventorySchedule>(out, "InventorySchedule");
  Body<InventoryOptionalFields>(out, "InventoryOptionalFields");
  Body<BucketInventoryConfiguration>(out, "BucketInventoryConfiguration");
  Body<GetBucketInventoryOutput>(out, "GetBucketInventoryOutput");
  Body<ListBucketInventoryOutput>(out, "ListBucketInventoryOutput");
  Body<AccessLogConfiguration>(out, "AccessLogConfiguration");
  Body<RealTimeLogConfiguration>(out, "RealTimeLogConfiguration");
  Body<GetBucketRealTimeLogOutput>(out, "GetBucketRealTimeLogOutput");
  Body<RedirectAllRequestsTo>(out, "RedirectAllRequestsTo");
  Body<IndexDocument>(out, "IndexDocument");
  Body<WebsiteErrorDocument>(out, "WebsiteErrorDocument");
  Body<RoutingRuleCondition>(out, "RoutingRuleCondition");
  Body<RoutingRuleRedirect>(out, "RoutingRuleRedirect");
  Body<RoutingRule>(out, "RoutingRule");
  Body<GetBucketWebsiteOutput>(out, "GetBucketWebsiteOutput");
  Body<DefaultRetention>(out, "DefaultRetention");
  Body<RetentionRule>(out, "RetentionRule");
  Body<ObjectLockConfiguration>(out, "ObjectLockConfiguration");
  Body<Transition>(out, "Transition");
  Body<Expiration>(out, "Expiration");
  Body<NonCurrentVersionTransition>(out, "NonCurrentVersionTransition");
  Body<NoCurrentVersionExpiration>(out, "NoCurrentVersionExpiration");
  Body<AbortInCompleteMultipartUpload>(out, "AbortInCompleteMultipartUpload");
  Body<LifecycleRuleFilter>(out, "LifecycleRuleFilter");
  Body<AccessTimeTransition>(out, "AccessTimeTransition");
  Body<NonCurrentVersionAccessTimeTransition>(out, "NonCurrentVersionAccessTimeTransition");
  Body<SentTransition>(out, "SentTransition");
  Body<SentExpiration>(out, "SentExpiration");
  Body<LifecycleRule>(out, "LifecycleRule");
  Body<SentLifecycleRule>(out, "SentLifecycleRule");
  Input<PutBucketLifecycleInput>(out, **client, "PutBucketLifecycleInput");
  Body<GetBucketLifecycleOutput>(out, "GetBucketLifecycleOutput");
  Body<MirrorCondition>(out, "MirrorCondition");
  Body<MirrorHeaderKeyValue>(out, "MirrorHeaderKeyValue");
  Body<MirrorHeader>(out, "MirrorHeader");
  Body<SourceEndpoint>(out, "SourceEndpoint");
  Body<PublicSource>(out, "PublicSource");
  Body<ReplaceKeyPrefix>(out, "ReplaceKeyPrefix");
  Body<Transform>(out, "Transform");
  Body<FetchHeaderToMetaDataRule>(out, "FetchHeaderToMetaDataRule");
  Body<CommonStaticCredential>(out, "CommonStaticCredential");
  Body<CredentialProvider>(out, "CredentialProvider");
  Body<EndpointCredentialProvider>(out, "EndpointCredentialProvider");
  Body<CommonSourceEndpoint>(out, "CommonSourceEndpoint");
  Body<PrivateSource>(out, "PrivateSource");
  Body<MirrorRedirect>(out, "MirrorRedirect");
  Body<MirrorBackRule>(out, "MirrorBackRule");
  Body<GetBucketMirrorBackOutput>(out, "GetBucketMirrorBackOutput");
  Body<FilterRule>(out, "FilterRule");
  Body<FilterKey>(out, "FilterKey");
  Body<Filter>(out, "Filter");
  Body<CloudFunctionConfiguration>(out, "CloudFunctionConfiguration");
  Body<RocketMQConf>(out, "RocketMQConf");
  Body<RocketMQConfiguration>(out, "RocketMQConfiguration");
  Body<BucketNotification>(out, "BucketNotification");
  Body<GetBucketNotificationOutput>(out, "GetBucketNotificationOutput");
  Body<NotificationFilterKey>(out, "NotificationFilterKey");
  Body<NotificationFilter>(out, "NotificationFilter");
  Body<DestinationRocketMQ>(out, "DestinationRocketMQ");
  Body<DestinationHalvFaaS>(out, "DestinationHalvFaaS");
  Body<DestinationKafka>(out, "DestinationKafka");
  Body<NotificationDestination>(out, "NotificationDestination");
  Body<NotificationRule>(out, "NotificationRule");
  Body<NotificationType2>(out, "NotificationType2");
  Body<GetBucketNotificationType2Output>(out, "GetBucketNotificationType2Output");
  Body<ReplicationDestination>(out, "ReplicationDestination");
  Body<AccessControlTranslation>(out, "AccessControlTranslation");
  Body<ReplicationRule>(out, "ReplicationRule");
  Body<Progress>(out, "Progress");
  Body<ReplicationRuleWithProgress>(out, "ReplicationRuleWithProgress");
  Body<GetBucketReplicationOutput>(out, "GetBucketReplicationOutput");
  Body<AccessPointEndpoints>(out, "AccessPointEndpoints");
  Body<AccessPoint>(out, "AccessPoint");
  Body<GetAccessPointOutput>(out, "GetAccessPointOutput");
  Body<AccessPointSettings>(out, "AccessPointSettings");
  Body<CreateAccessPointOutput>(out, "CreateAccessPointOutput");
  Input<ListAccessPointsInput>(out, **client, "ListAccessPointsInput");
  Body<ListAccessPointsOutput>(out, "ListAccessPointsOutput");
  Body<Accelerator>(out, "Accelerator");
  Body<ListBindAcceleratorForAccessPointOutput>(out, "ListBindAcceleratorForAccessPointOutput");
  Body<AccessPointSummary>(out, "AccessPointSummary");
  Body<ListBindAccessPointForAcceleratorOutput>(out, "ListBindAccessPointForAcceleratorOutput");
  Body<BucketAccount>(out, "BucketAccount");
  Body<RegionBucket>(out, "RegionBucket");
  Body<MultiRegionAccessPoint>(out, "MultiRegionAccessPoint");
  Body<GetMultiRegionAccessPointOutput>(out, "GetMultiRegionAccessPointOutput");
  Body<ListMultiRegionAccessPointsOutput>(out, "ListMultiRegionAccessPointsOutput");
  Body<QueryRequest>(out, "QueryRequest");
  Body<AggregationRequest>(out, "AggregationRequest");
  Body<SimpleQueryBody>(out, "SimpleQueryBody");
  Body<SemanticQueryBody>(out, "SemanticQueryBody");
  Body<GroupResponse>(out, "GroupResponse");
  Body<AggregationResponse>(out, "AggregationResponse");
  Body<FileResponse>(out, "FileResponse");
  Body<SimpleQueryOutput>(out, "SimpleQueryOutput");
  Body<SemanticQueryOutput>(out, "SemanticQueryOutput");

  const char* src = std::getenv("ZARN_SOURCE_DIR");
  // GTEST_SKIP returns from the test, which also means that ZARN_UPDATE_GOLDEN alone rewrites
  // nothing: the source directory has to be set as well.
  if (!src) GTEST_SKIP() << "ZARN_SOURCE_DIR not set";
  std::string path = std::string(src) + "/obx/testdata/records.golden";
  // Only the presence of the variable counts, so ZARN_UPDATE_GOLDEN=0 rewrites the file too. The
  // temporary stream is closed at the end of this statement, before the file is opened for
  // reading. Such a run then compares the text with what it has just written, so its pass says
  // nothing about the encoding.
  if (std::getenv("ZARN_UPDATE_GOLDEN")) std::ofstream(path) << out.str();
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  // The extra parentheses keep this from being parsed as a function declaration. The stream buffer
  // iterators copy every character, spaces and line ends included.
  std::string golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(out.str(), golden);
}

}  // namespace
}  // namespace zarn::obx
