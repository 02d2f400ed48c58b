/*
 * Turns the typed rule configurations of a bucket into JSON request bodies and turns the service's
 * replies back into typed outputs. A write checks the input for null, builds a body that leaves
 * out the bucket name and the generic settings, and hands a ConfigCall naming the subresource to
 * ConfigInfo. A read hands its call to ConfigRead with the output type to decode into, and a
 * delete passes a RemoveCall to ConfigInfo. Lifecycle rules take one more step, a conversion that
 * turns their dates into text. The functions keep no state between calls.
 */
#include "obx/bucket_rules.h"

#include "base/core/json_library.h"
#include "base/gofmt/gofmt.h"
#include "base/reflect/record_codec.h"
#include "obx/client.h"

namespace zarn::obx {

// Each header record gets its codec here except PutBucketLifecycleInput, whose one listed field
// travels as a header and not as JSON. Nested types stand before the types that contain them.
ZARN_RECORD_CODEC(Transition);
ZARN_RECORD_CODEC(Expiration);
ZARN_RECORD_CODEC(NonCurrentVersionTransition);
ZARN_RECORD_CODEC(NoCurrentVersionExpiration);
ZARN_RECORD_CODEC(AbortInCompleteMultipartUpload);
ZARN_RECORD_CODEC(LifecycleRuleFilter);
ZARN_RECORD_CODEC(AccessTimeTransition);
ZARN_RECORD_CODEC(NonCurrentVersionAccessTimeTransition);
ZARN_RECORD_CODEC(SentTransition);
ZARN_RECORD_CODEC(SentExpiration);
ZARN_RECORD_CODEC(LifecycleRule);
ZARN_RECORD_CODEC(SentLifecycleRule);
ZARN_RECORD_CODEC(GetBucketLifecycleOutput);
ZARN_RECORD_CODEC(MirrorCondition);
ZARN_RECORD_CODEC(MirrorHeaderKeyValue);
ZARN_RECORD_CODEC(MirrorHeader);
ZARN_RECORD_CODEC(SourceEndpoint);
ZARN_RECORD_CODEC(PublicSource);
ZARN_RECORD_CODEC(ReplaceKeyPrefix);
ZARN_RECORD_CODEC(Transform);
ZARN_RECORD_CODEC(FetchHeaderToMetaDataRule);
ZARN_RECORD_CODEC(CommonStaticCredential);
ZARN_RECORD_CODEC(CredentialProvider);
ZARN_RECORD_CODEC(EndpointCredentialProvider);
ZARN_RECORD_CODEC(CommonSourceEndpoint);
ZARN_RECORD_CODEC(PrivateSource);
ZARN_RECORD_CODEC(MirrorRedirect);
ZARN_RECORD_CODEC(MirrorBackRule);
ZARN_RECORD_CODEC(GetBucketMirrorBackOutput);
ZARN_RECORD_CODEC(FilterRule);
ZARN_RECORD_CODEC(FilterKey);
ZARN_RECORD_CODEC(Filter);
ZARN_RECORD_CODEC(CloudFunctionConfiguration);
ZARN_RECORD_CODEC(RocketMQConf);
ZARN_RECORD_CODEC(RocketMQConfiguration);
ZARN_RECORD_CODEC(BucketNotification);
ZARN_RECORD_CODEC(GetBucketNotificationOutput);
// NotificationFilterRule has no line of its own: it is an alias of FilterRule, so a second codec
// would define the same thing twice.
ZARN_RECORD_CODEC(NotificationFilterKey);
ZARN_RECORD_CODEC(NotificationFilter);
ZARN_RECORD_CODEC(DestinationRocketMQ);
ZARN_RECORD_CODEC(DestinationHalvFaaS);
ZARN_RECORD_CODEC(DestinationKafka);
ZARN_RECORD_CODEC(NotificationDestination);
ZARN_RECORD_CODEC(NotificationRule);
ZARN_RECORD_CODEC(NotificationType2);
ZARN_RECORD_CODEC(GetBucketNotificationType2Output);
ZARN_RECORD_CODEC(ReplicationDestination);
ZARN_RECORD_CODEC(AccessControlTranslation);
ZARN_RECORD_CODEC(ReplicationRule);
ZARN_RECORD_CODEC(Progress);
ZARN_RECORD_CODEC(ReplicationRuleWithProgress);
ZARN_RECORD_CODEC(GetBucketReplicationOutput);

namespace {

// Body of a lifecycle write. It takes the sent form of the rules, so a LifecycleRule cannot get in
// without passing through ParseLifecycleRules.
struct LifecycleWrite {
  std::vector<SentLifecycleRule> Rules;
};
ZARN_RECORD(LifecycleWrite, ZARN_FIELD(Rules, "Rules", kOmitEmpty));
ZARN_RECORD_CODEC(LifecycleWrite);

// Body of a mirror-back write. Unlike LifecycleWrite, Rules is optional and has no kOmitEmpty, so
// an unset list does not make the key disappear.
struct MirrorBackWrite {
  std::optional<std::vector<MirrorBackRule>> Rules;
};
ZARN_RECORD(MirrorBackWrite, ZARN_FIELD(Rules));
ZARN_RECORD_CODEC(MirrorBackWrite);

// Body of a replication write: the two members of PutBucketReplicationInput that belong in the
// JSON, without Bucket and Generic.
struct ReplicationWrite {
  std::string Role;
  std::optional<std::vector<ReplicationRule>> Rules;
};
ZARN_RECORD(ReplicationWrite, ZARN_FIELD(Role), ZARN_FIELD(Rules));
ZARN_RECORD_CODEC(ReplicationWrite);

// "2025-01-02T00:00:00Z" or "…+08:00": no fraction; "" for the zero time.
std::string DateText(const ZonedTime& z) { return z.IsZero() ? "" : gofmt::RFC3339(z.t, z.offset); }

}  // namespace

// Keeps the fraction, unlike DateText, and has no special case for the zero time. Dates still held
// as ZonedTime when a rule is sent, such as NonCurrentDate, take this path.
reflect::Value ZarnEncode(const ZonedTime& z) { return reflect::Value::String(gofmt::RFC3339Nano(z.t, z.offset)); }

Error ZarnDecode(const nlohmann::json& j, ZonedTime& z) {
  // A JSON null counts as success and leaves z as it was, the way Go's time.Time treats it.
  if (j.is_null()) return {};
  if (!j.is_string()) return Error::New("json: cannot unmarshal " + std::string(j.type_name()) + " into Go value of type time.Time");
  const auto& s = j.get_ref<const std::string&>();
  // Parsing comes before any write to z, so a failure leaves z unchanged. It also means the digit
  // conversions below run only on text already accepted as RFC 3339.
  auto parsed = gofmt::ParseRFC3339(s);
  if (!parsed) return parsed.error();
  z.t = *parsed;
  // Clears any offset z held before; text ending in Z skips the branch below and must end up at
  // zero.
  z.offset = std::chrono::seconds(0);
  // The zone is the text's last six bytes unless it ends in Z.
  if (s.size() >= 6 && (s[s.size() - 6] == '+' || s[s.size() - 6] == '-') && s[s.size() - 3] == ':') {
    // For "2025-01-02T00:00:00+08:00" (25 characters) the sign is at index 19, the hours "08" at
    // 20 and the minutes "00" at 23, which gives 28800 seconds.
    int hours = std::stoi(s.substr(s.size() - 5, 2));
    int minutes = std::stoi(s.substr(s.size() - 2, 2));
    auto off = std::chrono::hours(hours) + std::chrono::minutes(minutes);
    // The sign applies to hours and minutes together: "-05:30" gives -19800 seconds, not -5 hours
    // plus 30 minutes.
    z.offset = s[s.size() - 6] == '-' ? -off : off;
  }
  return {};
}

// Copies rule by rule in the same order. Only Transitions and Expiration change type; the rest is
// copied member by member, so a member added to LifecycleRuleOf must be added here too or it is
// silently lost from writes.
std::vector<SentLifecycleRule> ParseLifecycleRules(const std::vector<LifecycleRule>& rules) {
  std::vector<SentLifecycleRule> sent;
  sent.reserve(rules.size());
  for (const auto& r : rules) {
    SentLifecycleRule s;
    s.ID = r.ID;
    s.Prefix = r.Prefix;
    s.Status = r.Status;
    // The braces fill SentTransition by position, so the order here must follow its declaration:
    // Days, Date, StorageClass.
    for (const auto& t : r.Transitions) s.Transitions.push_back({t.Days, DateText(t.Date), t.StorageClass});
    // An absent Expiration stays absent. One that is present but has a zero date is still sent,
    // just without its Date key.
    if (r.Expiration) s.Expiration = SentExpiration{r.Expiration->Days, DateText(r.Expiration->Date)};
    s.NonCurrentVersionTransition = r.NonCurrentVersionTransition;
    s.NoCurrentVersionExpiration = r.NoCurrentVersionExpiration;
    s.Tag = r.Tag;
    s.AbortInCompleteMultipartUpload = r.AbortInCompleteMultipartUpload;
    s.Filter = r.Filter;
    s.AccessTimeTransitions = r.AccessTimeTransitions;
    s.NonCurrentVersionAccessTimeTransitions = r.NonCurrentVersionAccessTimeTransitions;
    sent.push_back(std::move(s));
  }
  return sent;
}

// Used by PutBucketLifecycle; an empty list leaves LifecycleWrite with nothing to write.
MarshaledInput LifecycleBody(const std::vector<LifecycleRule>& rules) {
  return JsonBody(LifecycleWrite{ParseLifecycleRules(rules)});
}

Result<RequestInfo> PutBucketLifecycle(ClientV2& c, const Ctx& ctx, const PutBucketLifecycleInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  ConfigCall call = WriteCall("lifecycle", LifecycleBody(in->Rules));
  // The body carries only the rules; this hook adds the overlap header from the input's record. It
  // captures the pointer, not a copy, so the input must stay alive until ConfigInfo returns.
  call.extra = [in](Operation& op) { op.Params(*in); };
  return ConfigInfo(c, ctx, in, call);
}
Result<GetBucketLifecycleOutput> GetBucketLifecycle(ClientV2& c, const Ctx& ctx, const BucketInput* in) {
  return ConfigRead<GetBucketLifecycleOutput>(c, ctx, in, ReadCall("lifecycle"));
}
Result<RequestInfo> DeleteBucketLifecycle(ClientV2& c, const Ctx& ctx, const BucketInput* in) {
  return ConfigInfo(c, ctx, in, RemoveCall("lifecycle"));
}

Result<RequestInfo> PutBucketMirrorBack(ClientV2& c, const Ctx& ctx, const PutBucketMirrorBackInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  return ConfigInfo(c, ctx, in, WriteCall("mirror", JsonBody(MirrorBackWrite{in->Rules})));
}
Result<GetBucketMirrorBackOutput> GetBucketMirrorBack(ClientV2& c, const Ctx& ctx, const BucketInput* in) {
  return ConfigRead<GetBucketMirrorBackOutput>(c, ctx, in, ReadCall("mirror"));
}
Result<RequestInfo> DeleteBucketMirrorBack(ClientV2& c, const Ctx& ctx, const BucketInput* in) {
  return ConfigInfo(c, ctx, in, RemoveCall("mirror"));
}

Result<RequestInfo> PutBucketNotification(ClientV2& c, const Ctx& ctx, const PutBucketNotificationInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  // Binding to the base makes JsonBody work on BucketNotification, whose record lists just the two
  // configuration lists. The derived input has no record, and its Bucket and Generic stay out of
  // the body.
  const BucketNotification& body = *in;
  return ConfigInfo(c, ctx, in, WriteCall("notification", JsonBody(body)));
}
Result<GetBucketNotificationOutput> GetBucketNotification(ClientV2& c, const Ctx& ctx, const BucketInput* in) {
  return ConfigRead<GetBucketNotificationOutput>(c, ctx, in, ReadCall("notification"));
}

Result<RequestInfo> PutBucketNotificationType2(ClientV2& c, const Ctx& ctx,
                                               const PutBucketNotificationType2Input* in) {
  if (!in) return Fail(errs::InputIsNil());
  // Same narrowing to the base as in PutBucketNotification; here the body is Rules and Version.
  const NotificationType2& body = *in;
  return ConfigInfo(c, ctx, in, WriteCall("notification_v2", JsonBody(body)));
}
Result<GetBucketNotificationType2Output> GetBucketNotificationType2(ClientV2& c, const Ctx& ctx,
                                                                    const BucketInput* in) {
  return ConfigRead<GetBucketNotificationType2Output>(c, ctx, in, ReadCall("notification_v2"));
}

Result<RequestInfo> PutBucketReplication(ClientV2& c, const Ctx& ctx, const PutBucketReplicationInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  return ConfigInfo(c, ctx, in, WriteCall("replication", JsonBody(ReplicationWrite{in->Role, in->Rules})));
}
Result<GetBucketReplicationOutput> GetBucketReplication(ClientV2& c, const Ctx& ctx,
                                                        const GetBucketReplicationInput* in) {
  // Checked here, unlike in the other reads, because RuleID is read from the input before
  // ConfigRead is called.
  if (!in) return Fail(errs::InputIsNil());
  ConfigCall call = ReadCall("replication");
  // The id is captured by value, so the hook does not depend on the input. Progress is requested
  // on each read, while rule-id is added only when one was given.
  call.extra = [id = in->RuleID](Operation& op) {
    op.Sub("progress");
    if (!id.empty()) op.Sub("rule-id", id);
  };
  return ConfigRead<GetBucketReplicationOutput>(c, ctx, in, call);
}
Result<RequestInfo> DeleteBucketReplication(ClientV2& c, const Ctx& ctx, const BucketInput* in) {
  return ConfigInfo(c, ctx, in, RemoveCall("replication"));
}

}  // namespace zarn::obx
