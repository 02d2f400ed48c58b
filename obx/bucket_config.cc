/*
 * Builds the requests that write, read and remove a bucket's configurations, and turns the answers
 * into output structs. An operation makes a ConfigCall with WriteCall, ReadCall or RemoveCall,
 * adds query pairs through its extra hook where it needs them, and passes it to ConfigInfo or
 * ConfigRead, which both send through SendConfig. GetBucketObjectLock calls SendConfig directly
 * because its JSON belongs in a member of the output. Bodies whose JSON shape differs from the
 * input struct go through the small Body structs first.
 */
#include "obx/bucket_config.h"

#include "base/core/json_library.h"
#include "base/reflect/record_codec.h"
#include "obx/client.h"

namespace zarn::obx {

// The field lists for these types are declared with ZARN_RECORD in the header.
// GetBucketObjectLockOutput and the Put inputs are not listed, since none of them is encoded or
// decoded whole: a body struct, a base or a member stands in for them.
ZARN_RECORD_CODEC(GetBucketAccessMonitorOutput);
ZARN_RECORD_CODEC(GetBucketTaggingOutput);
ZARN_RECORD_CODEC(CorsRule);
ZARN_RECORD_CODEC(GetBucketCORSOutput);
ZARN_RECORD_CODEC(CustomDomainRule);
ZARN_RECORD_CODEC(ListBucketCustomDomainOutput);
ZARN_RECORD_CODEC(EncryptionByDefault);
ZARN_RECORD_CODEC(BucketEncryptionRule);
ZARN_RECORD_CODEC(GetBucketEncryptionOutput);
ZARN_RECORD_CODEC(InventoryFilter);
ZARN_RECORD_CODEC(OBXBucketDestination);
ZARN_RECORD_CODEC(InventoryDestination);
ZARN_RECORD_CODEC(InventorySchedule);
ZARN_RECORD_CODEC(InventoryOptionalFields);
ZARN_RECORD_CODEC(BucketInventoryConfiguration);
ZARN_RECORD_CODEC(GetBucketInventoryOutput);
ZARN_RECORD_CODEC(ListBucketInventoryOutput);
ZARN_RECORD_CODEC(AccessLogConfiguration);
ZARN_RECORD_CODEC(RealTimeLogConfiguration);
ZARN_RECORD_CODEC(GetBucketRealTimeLogOutput);
ZARN_RECORD_CODEC(RedirectAllRequestsTo);
ZARN_RECORD_CODEC(IndexDocument);
ZARN_RECORD_CODEC(WebsiteErrorDocument);
ZARN_RECORD_CODEC(RoutingRuleCondition);
ZARN_RECORD_CODEC(RoutingRuleRedirect);
ZARN_RECORD_CODEC(RoutingRule);
ZARN_RECORD_CODEC(GetBucketWebsiteOutput);
ZARN_RECORD_CODEC(DefaultRetention);
ZARN_RECORD_CODEC(RetentionRule);
ZARN_RECORD_CODEC(ObjectLockConfiguration);

namespace {

// The bodies that wrap or pick from their input.
struct AccessMonitorBody {
  std::string Status;
};
ZARN_RECORD(AccessMonitorBody, ZARN_FIELD(Status));
ZARN_RECORD_CODEC(AccessMonitorBody);

struct BucketTaggingBody {
  // The type is qualified because the member has the same name; an unqualified TagSet would change
  // meaning inside the struct. Without tags the body is {"TagSet":{"Tags":null}}, as the key is
  // not omitted.
  obx::TagSet TagSet;
};
ZARN_RECORD(BucketTaggingBody, ZARN_FIELD(TagSet));
ZARN_RECORD_CODEC(BucketTaggingBody);

struct CorsBody {
  std::vector<CorsRule> CORSRules;
};
// With no rules the key is dropped and the body becomes {}, not an empty array.
ZARN_RECORD(CorsBody, ZARN_FIELD(CORSRules, "CORSRules", kOmitEmpty));
ZARN_RECORD_CODEC(CorsBody);

struct CustomDomainBody {
  CustomDomainRule Rule;
};
// The wire key differs from the member name. The rule is a plain value, so it is written even when
// all its fields are empty.
ZARN_RECORD(CustomDomainBody, ZARN_FIELD(Rule, "CustomDomainRule"));
ZARN_RECORD_CODEC(CustomDomainBody);

struct EncryptionBody {
  BucketEncryptionRule Rule;
};
ZARN_RECORD(EncryptionBody, ZARN_FIELD(Rule));
ZARN_RECORD_CODEC(EncryptionBody);

struct RealTimeLogBody {
  RealTimeLogConfiguration Configuration;
};
ZARN_RECORD(RealTimeLogBody, ZARN_FIELD(Configuration, "RealTimeLogConfiguration"));
ZARN_RECORD_CODEC(RealTimeLogBody);

// Flattens the website input: there the rules sit in an optional RoutingRules struct, here they
// are the array the JSON wants. All four keys are omitted when empty, so an input with nothing set
// gives {}.
struct WebsiteBody {
  std::optional<obx::RedirectAllRequestsTo> RedirectAllRequestsTo;
  std::optional<obx::IndexDocument> IndexDocument;
  std::optional<WebsiteErrorDocument> ErrorDocument;
  std::vector<RoutingRule> RoutingRules;
};
ZARN_RECORD(WebsiteBody, ZARN_FIELD(RedirectAllRequestsTo, "RedirectAllRequestsTo", kOmitEmpty), ZARN_FIELD(IndexDocument, "IndexDocument", kOmitEmpty),
            ZARN_FIELD(ErrorDocument, "ErrorDocument", kOmitEmpty), ZARN_FIELD(RoutingRules, "RoutingRules", kOmitEmpty));
ZARN_RECORD_CODEC(WebsiteBody);

// Sets the call's extra hook, replacing any hook it already had. The id is captured by copy, so
// the returned call does not depend on the caller's string, and an empty id still goes out as
// "id=".
ConfigCall WithInventoryID(ConfigCall call, const std::string& id) {
  call.extra = [id](Operation& op) { op.Sub("id", id); };
  return call;
}

}  // namespace

ConfigCall WriteCall(std::string sub, MarshaledInput body) {
  // Filled by position: method, sub, expected, extra, body. The md5 flag and the classifier keep
  // their defaults, so changing the member order of ConfigCall changes what this line means.
  return {"PUT", std::move(sub), 200, nullptr, std::move(body)};
}
ConfigCall ReadCall(std::string sub) { return {"GET", std::move(sub)}; }
ConfigCall RemoveCall(std::string sub, int expected) { return {"DELETE", std::move(sub), expected}; }

Result<Response> SendConfig(ClientV2& c, const Ctx& ctx, const std::string& bucket, const GenericInput& generic,
                            const ConfigCall& call) {
  // Checked before anything is built, so a bad name such as "ab" fails without a request.
  if (Error err = ValidBucketName(bucket, c.isCustomDomain)) return Fail(err);
  Operation op(c, bucket, "");
  // The sub-resource goes in before the extra hook runs. DeleteBucketCustomDomain depends on this
  // order: its hook sets the same key again, and the later value is the one sent.
  op.Generic(generic).Sub(call.sub);
  if (call.extra) call.extra(op);
  // This is a copy of the shared pointer, so the moves below leave the const call unchanged and
  // usable again.
  auto classifier = call.classifier ? call.classifier : StatusCodeRule();
  // The md5 flag and the OnRetryFromStart hook matter just for requests with a body; the others
  // pass a null hook.
  if (call.body) {
    op.Json(*call.body, call.md5).Retry(OnRetryFromStart, std::move(classifier));
  } else {
    op.Retry(nullptr, std::move(classifier));
  }
  return op.Send(ctx, call.method, call.expected);
}

Result<RequestInfo> PutBucketAccessMonitor(ClientV2& c, const Ctx& ctx, const PutBucketAccessMonitorInput* in) {
  // The check has to come here, since the body is built from the input before ConfigInfo gets to
  // make its own check.
  if (!in) return Fail(errs::InputIsNil());
  return ConfigInfo(c, ctx, in, WriteCall("accessmonitor", JsonBody(AccessMonitorBody{in->Status})));
}
Result<GetBucketAccessMonitorOutput> GetBucketAccessMonitor(ClientV2& c, const Ctx& ctx, const BucketInput* in) {
  // The input is passed on unread, so ConfigRead's null check is enough.
  return ConfigRead<GetBucketAccessMonitorOutput>(c, ctx, in, ReadCall("accessmonitor"));
}

Result<RequestInfo> PutBucketTagging(ClientV2& c, const Ctx& ctx, const PutBucketTaggingInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  return ConfigInfo(c, ctx, in, WriteCall("tagging", JsonBody(BucketTaggingBody{in->TagSet})));
}
Result<GetBucketTaggingOutput> GetBucketTagging(ClientV2& c, const Ctx& ctx, const BucketInput* in) {
  return ConfigRead<GetBucketTaggingOutput>(c, ctx, in, ReadCall("tagging"));
}
Result<RequestInfo> DeleteBucketTagging(ClientV2& c, const Ctx& ctx, const BucketInput* in) {
  return ConfigInfo(c, ctx, in, RemoveCall("tagging"));
}

Result<RequestInfo> PutBucketCORS(ClientV2& c, const Ctx& ctx, const PutBucketCORSInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  return ConfigInfo(c, ctx, in, WriteCall("cors", JsonBody(CorsBody{in->CORSRules})));
}
Result<GetBucketCORSOutput> GetBucketCORS(ClientV2& c, const Ctx& ctx, const BucketInput* in) {
  return ConfigRead<GetBucketCORSOutput>(c, ctx, in, ReadCall("cors"));
}
Result<RequestInfo> DeleteBucketCORS(ClientV2& c, const Ctx& ctx, const BucketInput* in) {
  return ConfigInfo(c, ctx, in, RemoveCall("cors"));
}

Result<RequestInfo> PutBucketCustomDomain(ClientV2& c, const Ctx& ctx, const PutBucketCustomDomainInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  return ConfigInfo(c, ctx, in, WriteCall("customdomain", JsonBody(CustomDomainBody{in->Rule})));
}
Result<ListBucketCustomDomainOutput> ListBucketCustomDomain(ClientV2& c, const Ctx& ctx, const BucketInput* in) {
  return ConfigRead<ListBucketCustomDomainOutput>(c, ctx, in, ReadCall("customdomain"));
}
Result<RequestInfo> DeleteBucketCustomDomain(ClientV2& c, const Ctx& ctx, const DeleteBucketCustomDomainInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  // This removal expects 200 where the others take the default 204; a 204 answer here is an error.
  ConfigCall call = RemoveCall("customdomain", 200);
  // Reuses the sub-resource's own key, so the request carries one pair, "customdomain=d.example",
  // in place of the empty value.
  call.extra = [domain = in->Domain](Operation& op) { op.Sub("customdomain", domain); };
  return ConfigInfo(c, ctx, in, call);
}

Result<RequestInfo> PutBucketEncryption(ClientV2& c, const Ctx& ctx, const PutBucketEncryptionInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  return ConfigInfo(c, ctx, in, WriteCall("encryption", JsonBody(EncryptionBody{in->Rule})));
}
Result<GetBucketEncryptionOutput> GetBucketEncryption(ClientV2& c, const Ctx& ctx, const BucketInput* in) {
  return ConfigRead<GetBucketEncryptionOutput>(c, ctx, in, ReadCall("encryption"));
}
Result<RequestInfo> DeleteBucketEncryption(ClientV2& c, const Ctx& ctx, const BucketInput* in) {
  return ConfigInfo(c, ctx, in, RemoveCall("encryption"));
}

Result<RequestInfo> PutBucketInventory(ClientV2& c, const Ctx& ctx, const PutBucketInventoryInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  // Binding to the base makes JsonBody encode the configuration fields alone; Bucket and Generic
  // stay out of the JSON.
  const BucketInventoryConfiguration& body = *in;
  // The ID travels twice, as the "id" query pair and as "Id" in the body, both taken from the same
  // field.
  return ConfigInfo(c, ctx, in, WithInventoryID(WriteCall("inventory", JsonBody(body)), in->ID));
}
Result<GetBucketInventoryOutput> GetBucketInventory(ClientV2& c, const Ctx& ctx, const BucketInventoryInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  return ConfigRead<GetBucketInventoryOutput>(c, ctx, in, WithInventoryID(ReadCall("inventory"), in->ID));
}
Result<RequestInfo> DeleteBucketInventory(ClientV2& c, const Ctx& ctx, const BucketInventoryInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  return ConfigInfo(c, ctx, in, WithInventoryID(RemoveCall("inventory"), in->ID));
}
Result<ListBucketInventoryOutput> ListBucketInventory(ClientV2& c, const Ctx& ctx,
                                                      const ListBucketInventoryInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  ConfigCall call = ReadCall("inventory");
  // Shares the "inventory" sub-resource with GetBucketInventory; the token pair in place of "id"
  // sets the two apart. It is sent even when the token is empty.
  call.extra = [token = in->ContinuationToken](Operation& op) { op.Sub("continuation-token", token); };
  return ConfigRead<ListBucketInventoryOutput>(c, ctx, in, call);
}

Result<RequestInfo> PutBucketRealTimeLog(ClientV2& c, const Ctx& ctx, const PutBucketRealTimeLogInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  return ConfigInfo(c, ctx, in, WriteCall("realtimeLog", JsonBody(RealTimeLogBody{in->Configuration})));
}
Result<GetBucketRealTimeLogOutput> GetBucketRealTimeLog(ClientV2& c, const Ctx& ctx, const BucketInput* in) {
  return ConfigRead<GetBucketRealTimeLogOutput>(c, ctx, in, ReadCall("realtimeLog"));
}
Result<RequestInfo> DeleteBucketRealTimeLog(ClientV2& c, const Ctx& ctx, const BucketInput* in) {
  return ConfigInfo(c, ctx, in, RemoveCall("realtimeLog"));
}

Result<RequestInfo> PutBucketWebsite(ClientV2& c, const Ctx& ctx, const PutBucketWebsiteInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  WebsiteBody body{in->RedirectAllRequestsTo, in->IndexDocument, in->ErrorDocument, {}};
  // A missing RoutingRules and one with no rules lead to the same body, because the empty array is
  // omitted.
  if (in->RoutingRules) body.RoutingRules = in->RoutingRules->Rules;
  return ConfigInfo(c, ctx, in, WriteCall("website", JsonBody(body)));
}
Result<GetBucketWebsiteOutput> GetBucketWebsite(ClientV2& c, const Ctx& ctx, const BucketInput* in) {
  return ConfigRead<GetBucketWebsiteOutput>(c, ctx, in, ReadCall("website"));
}
Result<RequestInfo> DeleteBucketWebsite(ClientV2& c, const Ctx& ctx, const BucketInput* in) {
  return ConfigInfo(c, ctx, in, RemoveCall("website"));
}

Result<RequestInfo> PutBucketObjectLock(ClientV2& c, const Ctx& ctx, const PutBucketObjectLockInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  // The configuration is the whole body, with no wrapping key around it.
  return ConfigInfo(c, ctx, in, WriteCall("object-lock", JsonBody(in->Configuration)));
}
Result<GetBucketObjectLockOutput> GetBucketObjectLock(ClientV2& c, const Ctx& ctx, const BucketInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  // Follows the steps of ConfigRead by hand, because that template decodes into the whole output
  // and this output has no record of its own.
  auto res = SendConfig(c, ctx, in->Bucket, in->Generic, ReadCall("object-lock"));
  if (!res) return Fail(res.error());
  GetBucketObjectLockOutput out;
  out.Info = res->Info();
  if (Error err = DecodeInto(*res, out.Configuration)) return Fail(err);
  return out;
}

}  // namespace zarn::obx
