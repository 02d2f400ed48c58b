// The configurations the service keeps for a bucket: access monitoring,
// tags, CORS rules, custom domains, default encryption, inventories,
// real-time access logs, static websites and object lock. Each operation is
// one request to the bucket's root with a sub-resource naming the
// configuration, a JSON body with its MD5 on writes and a JSON answer on
// reads; ConfigCall holds what differs between them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "base/reflect/record.h"
#include "obx/bucket.h"
#include "obx/errors.h"
#include "obx/frame.h"
#include "obx/object_change.h"
#include "obx/request.h"

namespace zarn::obx {

// A forward declaration is enough, as the templates below just pass the client on by reference.
class ClientV2;

// One bucket-level configuration request.
struct ConfigCall {
  // WriteCall, ReadCall and RemoveCall fill these members by position, so a new member belongs at
  // the end, with a default.
  std::string method;
  std::string sub;  // the sub-resource, sent with an empty value
  // The one status taken as success. Another 2xx is still an error: a 204 fails a call that
  // expects 200.
  int expected = 200;
  // Further query pairs and headers.
  std::function<void(Operation&)> extra = nullptr;
  // The JSON body of a write and whether it carries its "Content-MD5".
  std::optional<MarshaledInput> body = std::nullopt;
  // Read just when body is set; reads and removals ignore it.
  bool md5 = true;
  std::shared_ptr<const Classifier> classifier = nullptr;  // the status-code rule when null
};

// The calls of a write (PUT, 200, the body and its MD5), a read (GET, 200)
// and a removal (DELETE, 204 unless given).
ConfigCall WriteCall(std::string sub, MarshaledInput body);
ConfigCall ReadCall(std::string sub);
ConfigCall RemoveCall(std::string sub, int expected = 204);

// The bucket check, the builder, the call's parts and the send.
Result<Response> SendConfig(ClientV2& c, const Ctx& ctx, const std::string& bucket, const GenericInput& generic,
                            const ConfigCall& call);

// A write or removal: the answer's identity only.
template <class In>
Result<RequestInfo> ConfigInfo(ClientV2& c, const Ctx& ctx, const In* in, const ConfigCall& call) {
  // Covers the operations that pass their input on unread. An operation that takes a field from
  // the input to build its call has to check for null before that. The In type needs no more than
  // Bucket and Generic members.
  if (!in) return Fail(errs::InputIsNil());
  auto res = SendConfig(c, ctx, in->Bucket, in->Generic, call);
  if (!res) return Fail(res.error());
  // The answer's body is not decoded, so whatever the server put there does not affect the result.
  return res->Info();
}

// A read: the answer's JSON decoded over Out.
template <class Out, class In>
Result<Out> ConfigRead(ClientV2& c, const Ctx& ctx, const In* in, const ConfigCall& call) {
  if (!in) return Fail(errs::InputIsNil());
  auto res = SendConfig(c, ctx, in->Bucket, in->Generic, call);
  if (!res) return Fail(res.error());
  Out out;
  // Info comes from the response, not from the JSON. It is absent from the output types' field
  // lists, so the decoding below leaves it alone.
  out.Info = res->Info();
  // A blank body is an error even with status 200. Keys missing from the JSON leave the members at
  // their defaults.
  if (Error err = DecodeInto(*res, out)) return Fail(err);
  return out;
}

// Access monitoring.
struct PutBucketAccessMonitorInput {
  // Bucket and Generic shape the request, and the remaining fields supply the body or the query.
  // The other input structs here follow the same split.
  std::string Bucket;
  // Sent as given, including an empty string; the value is not checked locally.
  std::string Status;
  GenericInput Generic;
};
struct GetBucketAccessMonitorOutput {
  RequestInfo Info;
  std::string Status;
};
// Keys in an answer match without regard to case: {"status":"Enabled"} fills Status.
ZARN_RECORD(GetBucketAccessMonitorOutput, ZARN_FIELD(Status));

// Tags.
struct PutBucketTaggingInput {
  std::string Bucket;
  obx::TagSet TagSet;
  GenericInput Generic;
};
struct GetBucketTaggingOutput {
  RequestInfo Info;
  // Tags inside the set can be absent after a read, so test it before taking elements.
  obx::TagSet TagSet;
};
ZARN_RECORD(GetBucketTaggingOutput, ZARN_FIELD(TagSet));

// CORS.
struct CorsRule {
  // The four lists have singular names here but plural keys on the wire, such as "AllowedOrigins".
  std::vector<std::string> AllowedOrigin;
  std::vector<std::string> AllowedMethod;
  std::vector<std::string> AllowedHeader;
  std::vector<std::string> ExposeHeader;
  // Zero is omitted from the JSON, so an explicit 0 cannot be told from a value that was not set.
  int64_t MaxAgeSeconds = 0;
  bool ResponseVary = false;
};
// Every field is omitted when empty. A rule with origin "*", method "GET" and 60 seconds is
// written as {"AllowedOrigins":["*"],"AllowedMethods":["GET"],"MaxAgeSeconds":60}.
ZARN_RECORD(CorsRule, ZARN_FIELD(AllowedOrigin, "AllowedOrigins", kOmitEmpty),
            ZARN_FIELD(AllowedMethod, "AllowedMethods", kOmitEmpty),
            ZARN_FIELD(AllowedHeader, "AllowedHeaders", kOmitEmpty),
            ZARN_FIELD(ExposeHeader, "ExposeHeaders", kOmitEmpty), ZARN_FIELD(MaxAgeSeconds, "MaxAgeSeconds", kOmitEmpty),
            ZARN_FIELD(ResponseVary, "ResponseVary", kOmitEmpty));

struct PutBucketCORSInput {
  std::string Bucket;
  // An empty list is not rejected; it sends the body {}.
  std::vector<CorsRule> CORSRules;
  GenericInput Generic;
};
struct GetBucketCORSOutput {
  RequestInfo Info;
  std::vector<CorsRule> CORSRules;
};
ZARN_RECORD(GetBucketCORSOutput, ZARN_FIELD(CORSRules));

// Custom domains.
struct CustomDomainRule {
  std::string CertID;
  std::string CertStatus;
  std::string Domain;
  bool Forbidden = false;
  std::string ForbiddenReason;
  std::string Cname;
  std::string Protocol;
};
// None of these keys is omitted when empty, unlike those of CorsRule. A rule with just a Domain
// set still sends empty strings for the others and false for Forbidden.
ZARN_RECORD(CustomDomainRule, ZARN_FIELD(CertID, "CertId"), ZARN_FIELD(CertStatus), ZARN_FIELD(Domain),
            ZARN_FIELD(Forbidden), ZARN_FIELD(ForbiddenReason), ZARN_FIELD(Cname), ZARN_FIELD(Protocol));

struct PutBucketCustomDomainInput {
  std::string Bucket;
  // A write carries one rule, while the listing returns a list of them.
  CustomDomainRule Rule;
  GenericInput Generic;
};
struct ListBucketCustomDomainOutput {
  RequestInfo Info;
  std::vector<CustomDomainRule> Rules;
};
ZARN_RECORD(ListBucketCustomDomainOutput, ZARN_FIELD(Rules, "CustomDomainRules"));
struct DeleteBucketCustomDomainInput {
  std::string Bucket;
  // Becomes the value of the "customdomain" query pair; the removal has no body.
  std::string Domain;
  GenericInput Generic;
};

// Default encryption.
struct EncryptionByDefault {
  std::string SSEAlgorithm;
  std::string KMSMasterKeyID;
};
// An empty KMSMasterKeyID is left out, while SSEAlgorithm is written even when empty.
ZARN_RECORD(EncryptionByDefault, ZARN_FIELD(SSEAlgorithm), ZARN_FIELD(KMSMasterKeyID, "KMSMasterKeyID", kOmitEmpty));
struct BucketEncryptionRule {
  // This extra level mirrors the JSON, where the algorithm sits under
  // "ApplyServerSideEncryptionByDefault" inside "Rule".
  EncryptionByDefault ApplyServerSideEncryptionByDefault;
};
ZARN_RECORD(BucketEncryptionRule, ZARN_FIELD(ApplyServerSideEncryptionByDefault));

struct PutBucketEncryptionInput {
  std::string Bucket;
  BucketEncryptionRule Rule;
  GenericInput Generic;
};
struct GetBucketEncryptionOutput {
  RequestInfo Info;
  BucketEncryptionRule Rule;
};
ZARN_RECORD(GetBucketEncryptionOutput, ZARN_FIELD(Rule));

// Inventories.
struct InventoryFilter {
  std::string Prefix;
};
ZARN_RECORD(InventoryFilter, ZARN_FIELD(Prefix));
struct OBXBucketDestination {
  std::string Format;
  std::string AccountID;
  std::string Role;
  // A field of the JSON body, separate from PutBucketInventoryInput::Bucket, which names the
  // bucket the request is sent to.
  std::string Bucket;
  std::string Prefix;
};
ZARN_RECORD(OBXBucketDestination, ZARN_FIELD(Format), ZARN_FIELD(AccountID), ZARN_FIELD(Role), ZARN_FIELD(Bucket),
            ZARN_FIELD(Prefix));
struct InventoryDestination {
  // Qualified because the member shares its type's name. When unset, the key is left out.
  std::optional<obx::OBXBucketDestination> OBXBucketDestination;
};
ZARN_RECORD(InventoryDestination, ZARN_FIELD(OBXBucketDestination, "OBXBucketDestination", kOmitEmpty));
struct InventorySchedule {
  std::string Frequency;
};
ZARN_RECORD(InventorySchedule, ZARN_FIELD(Frequency, "Frequency", kOmitEmpty));
struct InventoryOptionalFields {
  // One name per element. The struct adds a level, giving {"OptionalFields":{"Field":[...]}} in
  // the configuration.
  std::vector<std::string> Field;
};
ZARN_RECORD(InventoryOptionalFields, ZARN_FIELD(Field, "Field", kOmitEmpty));

struct BucketInventoryConfiguration {
  // Written as "Id". PutBucketInventory also copies it into the query.
  std::string ID;
  bool IsEnabled = false;
  // The optional members are left out of the JSON when unset, whereas the strings and flags of
  // this struct are written even when empty or false.
  std::optional<InventoryFilter> Filter;
  std::optional<InventoryDestination> Destination;
  std::optional<InventorySchedule> Schedule;
  std::string IncludedObjectVersions;
  std::optional<InventoryOptionalFields> OptionalFields;
  bool IsUnCompressed = false;
};
// Keeps one field list for the two records that share this JSON: the configuration itself and the
// output of a read, which inherits its members. A new field goes into the struct and this list,
// and both records pick it up.
#define ZARN_OBX_INVENTORY_FIELDS                                                                          \
  ZARN_FIELD(ID, "Id"), ZARN_FIELD(IsEnabled), ZARN_FIELD(Filter, "Filter", kOmitEmpty), ZARN_FIELD(Destination, "Destination", kOmitEmpty), \
      ZARN_FIELD(Schedule, "Schedule", kOmitEmpty), ZARN_FIELD(IncludedObjectVersions), ZARN_FIELD(OptionalFields, "OptionalFields", kOmitEmpty), \
      ZARN_FIELD(IsUnCompressed)
ZARN_RECORD(BucketInventoryConfiguration, ZARN_OBX_INVENTORY_FIELDS);

// Inherits the configuration so that callers set its fields directly. It has no record of its own;
// the body is encoded through a reference to the base.
struct PutBucketInventoryInput : BucketInventoryConfiguration {
  std::string Bucket;
  GenericInput Generic;
};
// The answer holds the configuration's keys at its top level, so they are decoded straight into
// the inherited members.
struct GetBucketInventoryOutput : BucketInventoryConfiguration {
  RequestInfo Info;
};
ZARN_RECORD(GetBucketInventoryOutput, ZARN_OBX_INVENTORY_FIELDS);
#undef ZARN_OBX_INVENTORY_FIELDS
// The input of an inventory read or removal.
struct BucketInventoryInput {
  std::string Bucket;
  // An empty ID is not refused; it is sent as "id=".
  std::string ID;
  GenericInput Generic;
};
struct ListBucketInventoryInput {
  std::string Bucket;
  // Leave it empty for the first page; the query pair is sent either way.
  std::string ContinuationToken;
  GenericInput Generic;
};
struct ListBucketInventoryOutput {
  RequestInfo Info;
  std::vector<BucketInventoryConfiguration> Configurations;
  bool IsTruncated = false;
  // While IsTruncated is set, pass this as the next input's ContinuationToken. ListBucketInventory
  // makes one request per call and does not loop.
  std::string NextContinuationToken;
};
ZARN_RECORD(ListBucketInventoryOutput, ZARN_FIELD(Configurations, "InventoryConfigurations"),
            ZARN_FIELD(IsTruncated), ZARN_FIELD(NextContinuationToken));

// Real-time access logs.
struct AccessLogConfiguration {
  bool UseServiceTopic = false;
  std::string LQSProjectID;
  std::string LQSTopicID;
};
ZARN_RECORD(AccessLogConfiguration, ZARN_FIELD(UseServiceTopic), ZARN_FIELD(LQSProjectID), ZARN_FIELD(LQSTopicID));
struct RealTimeLogConfiguration {
  std::string Role;
  // Shares its name with the outer member that holds this struct, so a topic is reached as
  // out->Configuration.Configuration.LQSTopicID. On the wire the two levels are
  // "RealTimeLogConfiguration" and "AccessLogConfiguration".
  AccessLogConfiguration Configuration;
};
ZARN_RECORD(RealTimeLogConfiguration, ZARN_FIELD(Role), ZARN_FIELD(Configuration, "AccessLogConfiguration"));
struct PutBucketRealTimeLogInput {
  std::string Bucket;
  RealTimeLogConfiguration Configuration;
  GenericInput Generic;
};
struct GetBucketRealTimeLogOutput {
  RequestInfo Info;
  RealTimeLogConfiguration Configuration;
};
ZARN_RECORD(GetBucketRealTimeLogOutput, ZARN_FIELD(Configuration, "RealTimeLogConfiguration"));

// Static websites.
struct RedirectAllRequestsTo {
  std::string HostName;
  std::string Protocol;
};
// HostName is written even when empty; Protocol is left out.
ZARN_RECORD(RedirectAllRequestsTo, ZARN_FIELD(HostName), ZARN_FIELD(Protocol, "Protocol", kOmitEmpty));
struct IndexDocument {
  std::string Suffix;
  bool ForbiddenSubDir = false;
};
// ForbiddenSubDir appears in the JSON just when it is true.
ZARN_RECORD(IndexDocument, ZARN_FIELD(Suffix), ZARN_FIELD(ForbiddenSubDir, "ForbiddenSubDir", kOmitEmpty));
struct WebsiteErrorDocument {
  std::string Key;
};
ZARN_RECORD(WebsiteErrorDocument, ZARN_FIELD(Key));
struct RoutingRuleCondition {
  std::string KeyPrefixEquals;
  // Zero stands for "not set" and is left out; 404 is written as a number.
  int64_t HttpErrorCodeReturnedEquals = 0;
};
ZARN_RECORD(RoutingRuleCondition, ZARN_FIELD(KeyPrefixEquals, "KeyPrefixEquals", kOmitEmpty),
            ZARN_FIELD(HttpErrorCodeReturnedEquals, "HttpErrorCodeReturnedEquals", kOmitEmpty));
struct RoutingRuleRedirect {
  std::string Protocol;
  std::string HostName;
  std::string ReplaceKeyPrefixWith;
  std::string ReplaceKeyWith;
  int64_t HttpRedirectCode = 0;
};
// A redirect with nothing set is written as {}.
ZARN_RECORD(RoutingRuleRedirect, ZARN_FIELD(Protocol, "Protocol", kOmitEmpty), ZARN_FIELD(HostName, "HostName", kOmitEmpty),
            ZARN_FIELD(ReplaceKeyPrefixWith, "ReplaceKeyPrefixWith", kOmitEmpty), ZARN_FIELD(ReplaceKeyWith, "ReplaceKeyWith", kOmitEmpty),
            ZARN_FIELD(HttpRedirectCode, "HttpRedirectCode", kOmitEmpty));
struct RoutingRule {
  RoutingRuleCondition Condition;
  RoutingRuleRedirect Redirect;
};
// Both halves are written even when empty, so a rule with just an error code of 404 still carries
// "Redirect":{}.
ZARN_RECORD(RoutingRule, ZARN_FIELD(Condition), ZARN_FIELD(Redirect));
// Exists for the input side and has no record: PutBucketWebsite takes the Rules out and sends them
// as a bare array.
struct RoutingRules {
  std::vector<RoutingRule> Rules;
};

struct PutBucketWebsiteInput {
  std::string Bucket;
  std::optional<obx::RedirectAllRequestsTo> RedirectAllRequestsTo;
  std::optional<obx::IndexDocument> IndexDocument;
  std::optional<WebsiteErrorDocument> ErrorDocument;
  std::optional<obx::RoutingRules> RoutingRules;
  GenericInput Generic;
};
struct GetBucketWebsiteOutput {
  RequestInfo Info;
  // These two are plain values here but optional in the input. An answer without them gives
  // default members, so absence cannot be told from empty fields; ErrorDocument does keep that
  // difference.
  obx::RedirectAllRequestsTo RedirectAllRequestsTo;
  obx::IndexDocument IndexDocument;
  std::optional<WebsiteErrorDocument> ErrorDocument;
  std::vector<RoutingRule> RoutingRules;
};
ZARN_RECORD(GetBucketWebsiteOutput, ZARN_FIELD(RedirectAllRequestsTo), ZARN_FIELD(IndexDocument),
            ZARN_FIELD(ErrorDocument), ZARN_FIELD(RoutingRules));

// Object lock.
struct DefaultRetention {
  // Days and Years are each omitted when zero, and no local check requires exactly one of them.
  int64_t Days = 0;
  std::string Mode;
  int64_t Years = 0;
};
ZARN_RECORD(DefaultRetention, ZARN_FIELD(Days, "Days", kOmitEmpty), ZARN_FIELD(Mode), ZARN_FIELD(Years, "Years", kOmitEmpty));
struct RetentionRule {
  obx::DefaultRetention DefaultRetention;
};
ZARN_RECORD(RetentionRule, ZARN_FIELD(DefaultRetention));
struct ObjectLockConfiguration {
  std::string ObjectLockEnabled;
  // Unset leaves "Rule" out and sends ObjectLockEnabled alone.
  std::optional<RetentionRule> Rule;
};
ZARN_RECORD(ObjectLockConfiguration, ZARN_FIELD(ObjectLockEnabled), ZARN_FIELD(Rule, "Rule", kOmitEmpty));
struct PutBucketObjectLockInput {
  std::string Bucket;
  ObjectLockConfiguration Configuration;
  GenericInput Generic;
};
struct GetBucketObjectLockOutput {
  // This struct has no record, because the JSON is decoded into Configuration and not into the
  // output as a whole.
  RequestInfo Info;
  ObjectLockConfiguration Configuration;
};

// A null input to these operations returns the "input is nil" client error, and an invalid bucket
// name also fails before a request is sent.
Result<RequestInfo> PutBucketAccessMonitor(ClientV2& c, const Ctx& ctx, const PutBucketAccessMonitorInput* in);
Result<GetBucketAccessMonitorOutput> GetBucketAccessMonitor(ClientV2& c, const Ctx& ctx, const BucketInput* in);
Result<RequestInfo> PutBucketTagging(ClientV2& c, const Ctx& ctx, const PutBucketTaggingInput* in);
Result<GetBucketTaggingOutput> GetBucketTagging(ClientV2& c, const Ctx& ctx, const BucketInput* in);
Result<RequestInfo> DeleteBucketTagging(ClientV2& c, const Ctx& ctx, const BucketInput* in);
Result<RequestInfo> PutBucketCORS(ClientV2& c, const Ctx& ctx, const PutBucketCORSInput* in);
Result<GetBucketCORSOutput> GetBucketCORS(ClientV2& c, const Ctx& ctx, const BucketInput* in);
Result<RequestInfo> DeleteBucketCORS(ClientV2& c, const Ctx& ctx, const BucketInput* in);
Result<RequestInfo> PutBucketCustomDomain(ClientV2& c, const Ctx& ctx, const PutBucketCustomDomainInput* in);
Result<ListBucketCustomDomainOutput> ListBucketCustomDomain(ClientV2& c, const Ctx& ctx, const BucketInput* in);
// Succeeds with 200 only.
Result<RequestInfo> DeleteBucketCustomDomain(ClientV2& c, const Ctx& ctx, const DeleteBucketCustomDomainInput* in);
Result<RequestInfo> PutBucketEncryption(ClientV2& c, const Ctx& ctx, const PutBucketEncryptionInput* in);
Result<GetBucketEncryptionOutput> GetBucketEncryption(ClientV2& c, const Ctx& ctx, const BucketInput* in);
Result<RequestInfo> DeleteBucketEncryption(ClientV2& c, const Ctx& ctx, const BucketInput* in);
Result<RequestInfo> PutBucketInventory(ClientV2& c, const Ctx& ctx, const PutBucketInventoryInput* in);
Result<GetBucketInventoryOutput> GetBucketInventory(ClientV2& c, const Ctx& ctx, const BucketInventoryInput* in);
Result<RequestInfo> DeleteBucketInventory(ClientV2& c, const Ctx& ctx, const BucketInventoryInput* in);
Result<ListBucketInventoryOutput> ListBucketInventory(ClientV2& c, const Ctx& ctx, const ListBucketInventoryInput* in);
Result<RequestInfo> PutBucketRealTimeLog(ClientV2& c, const Ctx& ctx, const PutBucketRealTimeLogInput* in);
Result<GetBucketRealTimeLogOutput> GetBucketRealTimeLog(ClientV2& c, const Ctx& ctx, const BucketInput* in);
Result<RequestInfo> DeleteBucketRealTimeLog(ClientV2& c, const Ctx& ctx, const BucketInput* in);
Result<RequestInfo> PutBucketWebsite(ClientV2& c, const Ctx& ctx, const PutBucketWebsiteInput* in);
Result<GetBucketWebsiteOutput> GetBucketWebsite(ClientV2& c, const Ctx& ctx, const BucketInput* in);
Result<RequestInfo> DeleteBucketWebsite(ClientV2& c, const Ctx& ctx, const BucketInput* in);
Result<RequestInfo> PutBucketObjectLock(ClientV2& c, const Ctx& ctx, const PutBucketObjectLockInput* in);
Result<GetBucketObjectLockOutput> GetBucketObjectLock(ClientV2& c, const Ctx& ctx, const BucketInput* in);

}  // namespace zarn::obx
