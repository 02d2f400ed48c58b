// The bucket configurations that are lists of rules: lifecycle (expiry,
// storage-class transitions, old versions, unfinished uploads), mirror-back
// from another origin, event notifications in two generations, and
// replication to another bucket. They run on the configuration call of
// bucket_config.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "base/reflect/record.h"
#include "obx/bucket_config.h"
#include "obx/object_change.h"

namespace zarn::obx {

class ClientV2;

// A point in time with the offset of the zone it is held in (east of UTC).
// In JSON: RFC 3339 in that zone, with up to nine fraction digits.
struct ZonedTime {
  // The instant itself, whatever the zone: midnight on 2025-01-02 at +08:00 is held as 16:00 UTC
  // on 2025-01-01, with offset 28800.
  std::chrono::system_clock::time_point t{};
  std::chrono::seconds offset{0};
  // Looks at the instant alone, so an epoch time with a nonzero offset still counts as zero. The
  // epoch therefore cannot be sent as a transition or expiration date.
  bool IsZero() const { return t.time_since_epoch().count() == 0; }
  // Compares the offset as well as the instant: the same moment held in two zones is not equal.
  friend bool operator==(const ZonedTime&, const ZonedTime&) = default;
};
// Writes the text in the zone of z.offset, so a date read at +08:00 is written back at +08:00.
reflect::Value ZarnEncode(const ZonedTime& z);
// Sets both members from RFC 3339 text. Null succeeds without touching z; other non-string values
// and malformed text return an error.
Error ZarnDecode(const nlohmann::json& j, ZonedTime& z);

// A transition as read and as callers fill it in. Its Date has no kOmitEmpty, so writes go through
// SentTransition, which can drop a zero date.
struct Transition {
  int64_t Days = 0;
  ZonedTime Date;
  std::string StorageClass;
};
ZARN_RECORD(Transition, ZARN_FIELD(Days, "Days", kOmitEmpty), ZARN_FIELD(Date),
            ZARN_FIELD(StorageClass, "StorageClass", kOmitEmpty));
// Like Transition, this is the read form; SentExpiration is what goes into a request body.
struct Expiration {
  int64_t Days = 0;
  ZonedTime Date;
};
ZARN_RECORD(Expiration, ZARN_FIELD(Days, "Days", kOmitEmpty), ZARN_FIELD(Date));
// Used unchanged in both the read and the sent rule. An unset NonCurrentDate is left out, and a
// set one is written by ZarnEncode, so it keeps its fraction. The JSON keys spell "Noncurrent"
// with a small c, unlike the members.
struct NonCurrentVersionTransition {
  int64_t NonCurrentDays = 0;
  std::optional<ZonedTime> NonCurrentDate;
  std::string StorageClass;
};
ZARN_RECORD(NonCurrentVersionTransition, ZARN_FIELD(NonCurrentDays, "NoncurrentDays", kOmitEmpty),
            ZARN_FIELD(NonCurrentDate, "NoncurrentDate", kOmitEmpty),
            ZARN_FIELD(StorageClass, "StorageClass", kOmitEmpty));
// The member is NoCurrentDays but the key is "NoncurrentDays", as in NonCurrentVersionTransition.
// The date follows the same optional handling as there.
struct NoCurrentVersionExpiration {
  int64_t NoCurrentDays = 0;
  std::optional<ZonedTime> NonCurrentDate;
};
ZARN_RECORD(NoCurrentVersionExpiration, ZARN_FIELD(NoCurrentDays, "NoncurrentDays", kOmitEmpty),
            ZARN_FIELD(NonCurrentDate, "NoncurrentDate", kOmitEmpty));
// A count of 0 is the same as unset: the key is dropped and the object is written empty.
struct AbortInCompleteMultipartUpload {
  int64_t DaysAfterInitiation = 0;
};
ZARN_RECORD(AbortInCompleteMultipartUpload, ZARN_FIELD(DaysAfterInitiation, "DaysAfterInitiation", kOmitEmpty));
// None of these fields has kOmitEmpty, so once a rule has a filter, sizes of 0 and empty strings
// are written too. To send no filter, leave the rule's optional Filter unset.
struct LifecycleRuleFilter {
  int64_t ObjectSizeGreaterThan = 0;
  std::string GreaterThanIncludeEqual;
  int64_t ObjectSizeLessThan = 0;
  std::string LessThanIncludeEqual;
};
ZARN_RECORD(LifecycleRuleFilter, ZARN_FIELD(ObjectSizeGreaterThan), ZARN_FIELD(GreaterThanIncludeEqual),
            ZARN_FIELD(ObjectSizeLessThan), ZARN_FIELD(LessThanIncludeEqual));
struct AccessTimeTransition {
  std::string StorageClass;
  int64_t Days = 0;
};
ZARN_RECORD(AccessTimeTransition, ZARN_FIELD(StorageClass, "StorageClass", kOmitEmpty),
            ZARN_FIELD(Days, "Days", kOmitEmpty));
// Its day key is "NonCurrentDays" with a capital C, unlike "NoncurrentDays" in the two version
// records above. Keep the spellings apart when editing.
struct NonCurrentVersionAccessTimeTransition {
  std::string StorageClass;
  int64_t NonCurrentDays = 0;
};
ZARN_RECORD(NonCurrentVersionAccessTimeTransition, ZARN_FIELD(StorageClass, "StorageClass", kOmitEmpty),
            ZARN_FIELD(NonCurrentDays, "NonCurrentDays", kOmitEmpty));

// A lifecycle rule; its Transitions and Expiration are what differ between
// the rule as read and the rule as sent.
template <class T, class E>
struct LifecycleRuleOf {
  std::string ID;
  std::string Prefix;
  std::string Status;
  // T is Transition on reads and SentTransition on writes; E below follows the same split. The
  // remaining members have one type in both forms, which lets ParseLifecycleRules assign them
  // directly.
  std::vector<T> Transitions;
  std::optional<E> Expiration;
  // The member has the same name as its type. The obx:: qualifier is needed because using the bare
  // name and then redeclaring it as a member is ill-formed. The same holds for the other qualified
  // members in these structs.
  std::vector<obx::NonCurrentVersionTransition> NonCurrentVersionTransition;
  std::optional<obx::NoCurrentVersionExpiration> NoCurrentVersionExpiration;
  std::vector<obx::Tag> Tag;
  std::optional<obx::AbortInCompleteMultipartUpload> AbortInCompleteMultipartUpload;
  std::optional<LifecycleRuleFilter> Filter;
  std::vector<AccessTimeTransition> AccessTimeTransitions;
  std::vector<NonCurrentVersionAccessTimeTransition> NonCurrentVersionAccessTimeTransitions;
};

// The dated parts of a rule as sent: the date as text, left out when zero.
struct SentTransition {
  int64_t Days = 0;
  // Filled by DateText, so it has whole seconds only: 12:00:00.5 UTC becomes "…T12:00:00Z".
  std::string Date;
  std::string StorageClass;
};
ZARN_RECORD(SentTransition, ZARN_FIELD(Days, "Days", kOmitEmpty), ZARN_FIELD(Date, "Date", kOmitEmpty),
            ZARN_FIELD(StorageClass, "StorageClass", kOmitEmpty));
// With Days 30 and a zero date, this is written as {"Days":30}.
struct SentExpiration {
  int64_t Days = 0;
  std::string Date;
};
ZARN_RECORD(SentExpiration, ZARN_FIELD(Days, "Days", kOmitEmpty), ZARN_FIELD(Date, "Date", kOmitEmpty));

using LifecycleRule = LifecycleRuleOf<obx::Transition, obx::Expiration>;
using SentLifecycleRule = LifecycleRuleOf<SentTransition, SentExpiration>;
// One field list serves both instantiations, because their member names are the same. A field
// added here is therefore read and written under the same key; ParseLifecycleRules must copy it as
// well.
#define ZARN_OBX_LIFECYCLE_RULE_FIELDS                                                                        \
  ZARN_FIELD(ID, "ID", kOmitEmpty), ZARN_FIELD(Prefix, "Prefix", kOmitEmpty),                                  \
      ZARN_FIELD(Status, "Status", kOmitEmpty), ZARN_FIELD(Transitions, "Transitions", kOmitEmpty),            \
      ZARN_FIELD(Expiration, "Expiration", kOmitEmpty),                                                       \
      ZARN_FIELD(NonCurrentVersionTransition, "NoncurrentVersionTransitions", kOmitEmpty),                    \
      ZARN_FIELD(NoCurrentVersionExpiration, "NoncurrentVersionExpiration", kOmitEmpty),                      \
      ZARN_FIELD(Tag, "Tags", kOmitEmpty),                                                                    \
      ZARN_FIELD(AbortInCompleteMultipartUpload, "AbortIncompleteMultipartUpload", kOmitEmpty),               \
      ZARN_FIELD(Filter, "Filter", kOmitEmpty), ZARN_FIELD(AccessTimeTransitions, "AccessTimeTransitions", kOmitEmpty), \
      ZARN_FIELD(NonCurrentVersionAccessTimeTransitions, "NonCurrentVersionAccessTimeTransitions", kOmitEmpty)
// The aliases matter here: written out, LifecycleRuleOf<A, B> has a comma that the preprocessor
// would take as a break between macro arguments.
ZARN_RECORD(LifecycleRule, ZARN_OBX_LIFECYCLE_RULE_FIELDS);
ZARN_RECORD(SentLifecycleRule, ZARN_OBX_LIFECYCLE_RULE_FIELDS);
#undef ZARN_OBX_LIFECYCLE_RULE_FIELDS

// The rules as sent: transition and expiration dates in RFC 3339 without a
// fraction, in the zone each is held in; a zero date is left out.
std::vector<SentLifecycleRule> ParseLifecycleRules(const std::vector<LifecycleRule>& rules);
// The body of a lifecycle write: {"Rules": [...]}, {} without rules.
MarshaledInput LifecycleBody(const std::vector<LifecycleRule>& rules);

// Callers fill in the read form of the rules, so rules from GetBucketLifecycleOutput can be
// changed and put back without converting dates by hand.
struct PutBucketLifecycleInput {
  std::string Bucket;
  std::vector<LifecycleRule> Rules;
  bool AllowSameActionOverlap = false;
  GenericInput Generic;
};
// Lists only the header field. Bucket and Rules are missing on purpose of use: the rules reach the
// request through LifecycleBody, and this record serves Operation::Params.
ZARN_RECORD(PutBucketLifecycleInput,
            ZARN_FIELD(AllowSameActionOverlap, reflect::InHeader("X-Obx-Allow-Same-Action-Overlap")));
// Info is not in the record, so it does not come from the JSON body. The same holds for the other
// outputs below.
struct GetBucketLifecycleOutput {
  RequestInfo Info;
  std::vector<LifecycleRule> Rules;
};
ZARN_RECORD(GetBucketLifecycleOutput, ZARN_FIELD(Rules));

// Mirror-back.
struct MirrorCondition {
  // Each field is dropped when empty, and 0 counts as empty for HttpCode. The condition itself is
  // kept by MirrorBackRule, so a rule without conditions writes an empty object.
  int64_t HttpCode = 0;
  std::string KeyPrefix;
  std::string KeySuffix;
  std::vector<std::string> AllowHost;
  std::vector<std::string> HttpMethod;
};
ZARN_RECORD(MirrorCondition, ZARN_FIELD(HttpCode, "HttpCode", kOmitEmpty),
            ZARN_FIELD(KeyPrefix, "KeyPrefix", kOmitEmpty), ZARN_FIELD(KeySuffix, "KeySuffix", kOmitEmpty),
            ZARN_FIELD(AllowHost, "AllowHost", kOmitEmpty), ZARN_FIELD(HttpMethod, "HttpMethod", kOmitEmpty));
// Both parts are written even when empty, so an entry with an empty Value still reaches the
// service.
struct MirrorHeaderKeyValue {
  std::string Key;
  std::string Value;
};
ZARN_RECORD(MirrorHeaderKeyValue, ZARN_FIELD(Key), ZARN_FIELD(Value));
// A false PassAll and empty lists are left out. Nothing here stops a caller from setting PassAll
// together with Pass or Remove.
struct MirrorHeader {
  bool PassAll = false;
  std::vector<std::string> Pass;
  std::vector<std::string> Remove;
  std::vector<MirrorHeaderKeyValue> Set;
};
ZARN_RECORD(MirrorHeader, ZARN_FIELD(PassAll, "PassAll", kOmitEmpty), ZARN_FIELD(Pass, "Pass", kOmitEmpty),
            ZARN_FIELD(Remove, "Remove", kOmitEmpty), ZARN_FIELD(Set, "Set", kOmitEmpty));
// Plain endpoint strings, for PublicSource. CommonSourceEndpoint has the same two lists, but with
// credentials attached to each entry.
struct SourceEndpoint {
  std::vector<std::string> Primary;
  std::vector<std::string> Follower;
};
ZARN_RECORD(SourceEndpoint, ZARN_FIELD(Primary, "Primary", kOmitEmpty), ZARN_FIELD(Follower, "Follower", kOmitEmpty));
// SourceEndpoint is held by value without kOmitEmpty, so its object is written even when both
// lists are empty.
struct PublicSource {
  obx::SourceEndpoint SourceEndpoint;
  bool FixedEndpoint = false;
};
ZARN_RECORD(PublicSource, ZARN_FIELD(SourceEndpoint), ZARN_FIELD(FixedEndpoint, "FixedEndpoint", kOmitEmpty));
struct ReplaceKeyPrefix {
  std::string KeyPrefix;
  std::string ReplaceWith;
};
ZARN_RECORD(ReplaceKeyPrefix, ZARN_FIELD(KeyPrefix, "KeyPrefix", kOmitEmpty),
            ZARN_FIELD(ReplaceWith, "ReplaceWith", kOmitEmpty));
// The two strings vanish when empty, but the ReplaceKeyPrefix object remains, empty if neither of
// its parts is set.
struct Transform {
  std::string WithKeyPrefix;
  std::string WithKeySuffix;
  obx::ReplaceKeyPrefix ReplaceKeyPrefix;
};
ZARN_RECORD(Transform, ZARN_FIELD(WithKeyPrefix, "WithKeyPrefix", kOmitEmpty),
            ZARN_FIELD(WithKeySuffix, "WithKeySuffix", kOmitEmpty), ZARN_FIELD(ReplaceKeyPrefix));
struct FetchHeaderToMetaDataRule {
  std::string SourceHeader;
  std::string MetaDataSuffix;
};
ZARN_RECORD(FetchHeaderToMetaDataRule, ZARN_FIELD(SourceHeader), ZARN_FIELD(MetaDataSuffix));
// Of the four fields only SKEncryptType is left out when empty; the others are written as they
// are, blank or not.
struct CommonStaticCredential {
  std::string StorageVendor;
  std::string AK;
  std::string SK;
  std::string SKEncryptType;
};
ZARN_RECORD(CommonStaticCredential, ZARN_FIELD(StorageVendor), ZARN_FIELD(AK), ZARN_FIELD(SK),
            ZARN_FIELD(SKEncryptType, "SKEncryptType", kOmitEmpty));
// Role and StaticCredential are independent, and nothing here requires exactly one. Whatever the
// caller sets is what gets sent.
struct CredentialProvider {
  std::string Role;
  std::optional<CommonStaticCredential> StaticCredential;
  std::string Region;
};
ZARN_RECORD(CredentialProvider, ZARN_FIELD(Role, "Role", kOmitEmpty),
            ZARN_FIELD(StaticCredential, "StaticCredential", kOmitEmpty), ZARN_FIELD(Region, "Region", kOmitEmpty));
// Ties one endpoint and bucket to its own credentials, so entries in the same list can use
// different ones. An unset CredentialProvider is left out.
struct EndpointCredentialProvider {
  std::string Endpoint;
  std::string BucketName;
  std::optional<obx::CredentialProvider> CredentialProvider;
};
ZARN_RECORD(EndpointCredentialProvider, ZARN_FIELD(Endpoint, "Endpoint", kOmitEmpty),
            ZARN_FIELD(BucketName, "BucketName", kOmitEmpty),
            ZARN_FIELD(CredentialProvider, "CredentialProvider", kOmitEmpty));
struct CommonSourceEndpoint {
  std::vector<EndpointCredentialProvider> Primary;
  std::vector<EndpointCredentialProvider> Follower;
};
ZARN_RECORD(CommonSourceEndpoint, ZARN_FIELD(Primary, "Primary", kOmitEmpty),
            ZARN_FIELD(Follower, "Follower", kOmitEmpty));
// Uses the same JSON key, "SourceEndpoint", as PublicSource, but the value has a different shape:
// objects with credentials instead of strings.
struct PrivateSource {
  CommonSourceEndpoint SourceEndpoint;
};
ZARN_RECORD(PrivateSource, ZARN_FIELD(SourceEndpoint));
// MirrorHeader, PublicSource and Transform are plain members without kOmitEmpty and so appear in
// each redirect written. PrivateSource is optional and is left out when unset, so a redirect for a
// private origin still carries a PublicSource object.
struct MirrorRedirect {
  std::string RedirectType;
  bool FetchSourceOnRedirect = false;
  bool PassQuery = false;
  bool FollowRedirect = false;
  obx::MirrorHeader MirrorHeader;
  obx::PublicSource PublicSource;
  obx::Transform Transform;
  std::vector<FetchHeaderToMetaDataRule> FetchHeaderToMetaDataRules;
  std::optional<obx::PrivateSource> PrivateSource;
  // Optional, so unset and false can be told apart. The plain bools above cannot do that: false is
  // their default and is dropped by kOmitEmpty.
  std::optional<bool> FetchSourceOnRedirectWithQuery;
  std::vector<int64_t> PassStatusCodeFromSource;
  std::vector<std::string> PassHeaderFromSource;
};
ZARN_RECORD(MirrorRedirect, ZARN_FIELD(RedirectType, "RedirectType", kOmitEmpty),
            ZARN_FIELD(FetchSourceOnRedirect, "FetchSourceOnRedirect", kOmitEmpty),
            ZARN_FIELD(PassQuery, "PassQuery", kOmitEmpty), ZARN_FIELD(FollowRedirect, "FollowRedirect", kOmitEmpty),
            ZARN_FIELD(MirrorHeader), ZARN_FIELD(PublicSource), ZARN_FIELD(Transform),
            ZARN_FIELD(FetchHeaderToMetaDataRules, "FetchHeaderToMetaDataRules", kOmitEmpty),
            ZARN_FIELD(PrivateSource, "PrivateSource", kOmitEmpty),
            ZARN_FIELD(FetchSourceOnRedirectWithQuery, "FetchSourceOnRedirectWithQuery", kOmitEmpty),
            ZARN_FIELD(PassStatusCodeFromSource, "PassStatusCodeFromSource", kOmitEmpty),
            ZARN_FIELD(PassHeaderFromSource, "PassHeaderFromSource", kOmitEmpty));
// An empty ID is left out; Condition and Redirect are written regardless of content.
struct MirrorBackRule {
  std::string ID;
  MirrorCondition Condition;
  MirrorRedirect Redirect;
};
ZARN_RECORD(MirrorBackRule, ZARN_FIELD(ID, "ID", kOmitEmpty), ZARN_FIELD(Condition), ZARN_FIELD(Redirect));

// Has no record of its own. PutBucketMirrorBack moves only Rules into the body, so a new member
// here is not sent unless that function and its body struct are changed too.
struct PutBucketMirrorBackInput {
  std::string Bucket;
  // Unset and an empty list are different values, and the difference is passed on to the body. The
  // type matches the read output, so rules can be assigned straight across.
  std::optional<std::vector<MirrorBackRule>> Rules;
  GenericInput Generic;
};
struct GetBucketMirrorBackOutput {
  RequestInfo Info;
  std::optional<std::vector<MirrorBackRule>> Rules;
};
ZARN_RECORD(GetBucketMirrorBackOutput, ZARN_FIELD(Rules));

// Event notifications, first generation.
struct FilterRule {
  // Shared by both generations through the alias NotificationFilterRule; a change to its keys
  // affects both formats.
  std::string Name;
  std::string Value;
};
ZARN_RECORD(FilterRule, ZARN_FIELD(Name), ZARN_FIELD(Value));
// The member is Rules but the key is "FilterRules". Together with Filter, one rule is written as
// {"OBXKey":{"FilterRules":[{"Name":"n","Value":"v"}]}}, the same shape the second generation
// uses.
struct FilterKey {
  std::optional<std::vector<FilterRule>> Rules;
};
ZARN_RECORD(FilterKey, ZARN_FIELD(Rules, "FilterRules"));
struct Filter {
  FilterKey Key;
};
ZARN_RECORD(Filter, ZARN_FIELD(Key, "OBXKey"));
// ID goes out as "RuleId". With no kOmitEmpty on any field, an empty ID or CloudFunction is
// written rather than dropped.
struct CloudFunctionConfiguration {
  std::string ID;
  std::optional<std::vector<std::string>> Events;
  obx::Filter Filter;
  std::string CloudFunction;
};
ZARN_RECORD(CloudFunctionConfiguration, ZARN_FIELD(ID, "RuleId"), ZARN_FIELD(Events), ZARN_FIELD(Filter),
            ZARN_FIELD(CloudFunction));
struct RocketMQConf {
  std::string InstanceID;
  std::string Topic;
  std::string AccessKeyID;
};
ZARN_RECORD(RocketMQConf, ZARN_FIELD(InstanceID, "InstanceId"), ZARN_FIELD(Topic),
            ZARN_FIELD(AccessKeyID, "AccessKeyId"));
// Keeps the target's connection details in the nested RocketMQ object, while Role stays beside it.
// DestinationRocketMQ in the second generation puts them all on one level.
struct RocketMQConfiguration {
  std::string ID;
  std::string Role;
  std::optional<std::vector<std::string>> Events;
  obx::Filter Filter;
  RocketMQConf RocketMQ;
};
ZARN_RECORD(RocketMQConfiguration, ZARN_FIELD(ID, "RuleId"), ZARN_FIELD(Role), ZARN_FIELD(Events),
            ZARN_FIELD(Filter), ZARN_FIELD(RocketMQ));

// The JSON part of the first generation, a base for both the input and the output. The two lists
// are separate, one for each kind of target.
struct BucketNotification {
  std::optional<std::vector<CloudFunctionConfiguration>> CloudFunctionConfigurations;
  std::optional<std::vector<RocketMQConfiguration>> RocketMQConfigurations;
};
ZARN_RECORD(BucketNotification, ZARN_FIELD(CloudFunctionConfigurations), ZARN_FIELD(RocketMQConfigurations));
// Adds what belongs to the request and not to the body. PutBucketNotification sends only the base
// part.
struct PutBucketNotificationInput : BucketNotification {
  std::string Bucket;
  GenericInput Generic;
};
struct GetBucketNotificationOutput : BucketNotification {
  RequestInfo Info;
};
// Repeats the base's field list. A field added to BucketNotification must be added here as well,
// or it would be written but missing from reads.
ZARN_RECORD(GetBucketNotificationOutput, ZARN_FIELD(CloudFunctionConfigurations), ZARN_FIELD(RocketMQConfigurations));

// Event notifications, second generation.
using NotificationFilterRule = FilterRule;
// Here the member already has the name of its key, unlike FilterKey, so no key is given to
// ZARN_FIELD.
struct NotificationFilterKey {
  std::optional<std::vector<NotificationFilterRule>> FilterRules;
};
ZARN_RECORD(NotificationFilterKey, ZARN_FIELD(FilterRules));
struct NotificationFilter {
  NotificationFilterKey OBXKey;
};
ZARN_RECORD(NotificationFilter, ZARN_FIELD(OBXKey));
// InstanceID and AccessKeyID need explicit keys because the JSON spells them "InstanceId" and
// "AccessKeyId".
struct DestinationRocketMQ {
  std::string Role;
  std::string InstanceID;
  std::string Topic;
  std::string AccessKeyID;
};
ZARN_RECORD(DestinationRocketMQ, ZARN_FIELD(Role), ZARN_FIELD(InstanceID, "InstanceId"), ZARN_FIELD(Topic),
            ZARN_FIELD(AccessKeyID, "AccessKeyId"));
struct DestinationHalvFaaS {
  std::string FunctionID;
};
ZARN_RECORD(DestinationHalvFaaS, ZARN_FIELD(FunctionID, "FunctionId"));
// Instance is written as "InstanceId", the same key as for RocketMQ, although the member name is
// shorter.
struct DestinationKafka {
  std::string Role;
  std::string Instance;
  std::string Topic;
  std::string User;
  std::string Region;
};
ZARN_RECORD(DestinationKafka, ZARN_FIELD(Role), ZARN_FIELD(Instance, "InstanceId"), ZARN_FIELD(Topic),
            ZARN_FIELD(User), ZARN_FIELD(Region));
// One rule can name several targets of several kinds at once. None of the lists has kOmitEmpty, so
// an unset kind is not dropped from the JSON.
struct NotificationDestination {
  std::optional<std::vector<DestinationRocketMQ>> RocketMQ;
  std::optional<std::vector<DestinationHalvFaaS>> HalvFaaS;
  std::optional<std::vector<DestinationKafka>> Kafka;
};
ZARN_RECORD(NotificationDestination, ZARN_FIELD(RocketMQ), ZARN_FIELD(HalvFaaS), ZARN_FIELD(Kafka));
// Filter and Destination are held by value and written with each rule, even when the caller has
// set nothing in them.
struct NotificationRule {
  std::string RuleID;
  std::optional<std::vector<std::string>> Events;
  NotificationFilter Filter;
  NotificationDestination Destination;
  // This and ServiceManagedBy are left out when unset, so a rule that never had them does not gain
  // them when it is sent back.
  std::optional<bool> ServiceManaged;
  std::optional<std::string> ServiceManagedBy;
};
ZARN_RECORD(NotificationRule, ZARN_FIELD(RuleID, "RuleId"), ZARN_FIELD(Events), ZARN_FIELD(Filter),
            ZARN_FIELD(Destination), ZARN_FIELD(ServiceManaged, "ServiceManaged", kOmitEmpty),
            ZARN_FIELD(ServiceManagedBy, "ServiceManagedBy", kOmitEmpty));
// Base of the second-generation input and output. Version is written even when empty; assigning
// the whole base from a read output to an input carries it along with the rules.
struct NotificationType2 {
  std::optional<std::vector<NotificationRule>> Rules;
  std::string Version;
};
ZARN_RECORD(NotificationType2, ZARN_FIELD(Rules), ZARN_FIELD(Version));
struct PutBucketNotificationType2Input : NotificationType2 {
  std::string Bucket;
  GenericInput Generic;
};
struct GetBucketNotificationType2Output : NotificationType2 {
  RequestInfo Info;
};
// As in the first generation, this list must be kept in step with the record of the base.
ZARN_RECORD(GetBucketNotificationType2Output, ZARN_FIELD(Rules), ZARN_FIELD(Version));

// Replication.
struct ReplicationDestination {
  // The bucket that receives the copies, not the one being configured; that one is Bucket in
  // PutBucketReplicationInput.
  std::string Bucket;
  std::string Location;
  std::string StorageClass;
  std::string StorageClassInheritDirective;
};
ZARN_RECORD(ReplicationDestination, ZARN_FIELD(Bucket), ZARN_FIELD(Location),
            ZARN_FIELD(StorageClass, "StorageClass", kOmitEmpty),
            ZARN_FIELD(StorageClassInheritDirective, "StorageClassInheritDirective", kOmitEmpty));
struct AccessControlTranslation {
  std::string Owner;
};
ZARN_RECORD(AccessControlTranslation, ZARN_FIELD(Owner));
// The writable part of a rule, without progress. Only PrefixSet is left out when empty; the other
// fields, including an unset AccessControlTranslation, have no kOmitEmpty.
struct ReplicationRule {
  std::string ID;
  std::string Status;
  std::vector<std::string> PrefixSet;
  ReplicationDestination Destination;
  std::string HistoricalObjectReplication;
  std::optional<obx::AccessControlTranslation> AccessControlTranslation;
};
// Shared by the plain rule and the rule with progress, so that both use the same keys. Add new
// rule fields here, not to one of the two records.
#define ZARN_OBX_REPLICATION_RULE_FIELDS                                                            \
  ZARN_FIELD(ID), ZARN_FIELD(Status), ZARN_FIELD(PrefixSet, "PrefixSet", kOmitEmpty), ZARN_FIELD(Destination), \
      ZARN_FIELD(HistoricalObjectReplication), ZARN_FIELD(AccessControlTranslation)
ZARN_RECORD(ReplicationRule, ZARN_OBX_REPLICATION_RULE_FIELDS);
// The two values differ in type: HistoricalObject is a number, NewObject is text. They cannot be
// handled alike.
struct Progress {
  double HistoricalObject = 0;
  std::string NewObject;
};
ZARN_RECORD(Progress, ZARN_FIELD(HistoricalObject), ZARN_FIELD(NewObject));
// The read form of a rule. Deriving from ReplicationRule lets a caller copy the base part into a
// write, which drops the progress. The vectors have different element types, so this must be done
// rule by rule.
struct ReplicationRuleWithProgress : ReplicationRule {
  std::optional<obx::Progress> Progress;
};
ZARN_RECORD(ReplicationRuleWithProgress, ZARN_OBX_REPLICATION_RULE_FIELDS,
            ZARN_FIELD(Progress, "Progress", kOmitEmpty));
#undef ZARN_OBX_REPLICATION_RULE_FIELDS

// Role and Rules form the body by way of ReplicationWrite; Bucket and Generic stay outside it.
struct PutBucketReplicationInput {
  std::string Bucket;
  std::string Role;
  std::optional<std::vector<ReplicationRule>> Rules;
  GenericInput Generic;
};
struct GetBucketReplicationInput {
  std::string Bucket;
  // Narrows the read to one rule; when empty, no rule-id is sent with the request.
  std::string RuleID;
  GenericInput Generic;
};
struct GetBucketReplicationOutput {
  RequestInfo Info;
  std::string Role;
  // A plain list, unlike the optional one in the input, so a reply without rules and one with an
  // empty list look the same.
  std::vector<ReplicationRuleWithProgress> Rules;
};
ZARN_RECORD(GetBucketReplicationOutput, ZARN_FIELD(Role), ZARN_FIELD(Rules));

// A null input returns InputIsNil before anything is sent, as in the other Put functions and
// GetBucketReplication. The input is also read while the operation is being built, so it must not
// be freed or changed during the call.
Result<RequestInfo> PutBucketLifecycle(ClientV2& c, const Ctx& ctx, const PutBucketLifecycleInput* in);
// Dates that are not RFC 3339 fail the read.
Result<GetBucketLifecycleOutput> GetBucketLifecycle(ClientV2& c, const Ctx& ctx, const BucketInput* in);
Result<RequestInfo> DeleteBucketLifecycle(ClientV2& c, const Ctx& ctx, const BucketInput* in);
Result<RequestInfo> PutBucketMirrorBack(ClientV2& c, const Ctx& ctx, const PutBucketMirrorBackInput* in);
Result<GetBucketMirrorBackOutput> GetBucketMirrorBack(ClientV2& c, const Ctx& ctx, const BucketInput* in);
Result<RequestInfo> DeleteBucketMirrorBack(ClientV2& c, const Ctx& ctx, const BucketInput* in);
Result<RequestInfo> PutBucketNotification(ClientV2& c, const Ctx& ctx, const PutBucketNotificationInput* in);
Result<GetBucketNotificationOutput> GetBucketNotification(ClientV2& c, const Ctx& ctx, const BucketInput* in);
Result<RequestInfo> PutBucketNotificationType2(ClientV2& c, const Ctx& ctx, const PutBucketNotificationType2Input* in);
Result<GetBucketNotificationType2Output> GetBucketNotificationType2(ClientV2& c, const Ctx& ctx,
                                                                    const BucketInput* in);
Result<RequestInfo> PutBucketReplication(ClientV2& c, const Ctx& ctx, const PutBucketReplicationInput* in);
// Takes its own input type instead of BucketInput, because of the optional rule id.
Result<GetBucketReplicationOutput> GetBucketReplication(ClientV2& c, const Ctx& ctx,
                                                        const GetBucketReplicationInput* in);
Result<RequestInfo> DeleteBucketReplication(ClientV2& c, const Ctx& ctx, const BucketInput* in);

}  // namespace zarn::obx
