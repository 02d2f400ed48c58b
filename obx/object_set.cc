/*
 * Sends the object-set operations of a bucket through the shared configuration helpers. A function
 * builds a ConfigCall from WriteCall, ReadCall or RemoveCall, adjusts it with the small wrappers
 * below, and hands it to ConfigInfo for a bare result or ConfigRead for a decoded one. The
 * wrappers decide the MD5, the retry rule, the expected status and the extra query pairs.
 * Lifecycle operations leave out SetCall, so they keep the settings of the base builders.
 * Functions that dereference their input check it for null first.
 */
#include "obx/object_set.h"

#include "base/core/json_library.h"
#include "base/reflect/record_codec.h"
#include "obx/client.h"

namespace zarn::obx {

// JSON codecs for the types whose field tables stand in the header, nested ones included. The
// inputs with query fields, such as ObjectSetInput, have a table but no codec here, because they
// only feed Named.
ZARN_RECORD_CODEC(QosConfig);
ZARN_RECORD_CODEC(ObjectSetConfiguration);
ZARN_RECORD_CODEC(GetBucketObjectSetConfigurationOutput);
ZARN_RECORD_CODEC(ObjectSet);
ZARN_RECORD_CODEC(GetObjectSetOutput);
ZARN_RECORD_CODEC(ListObjectSetOutput);
ZARN_RECORD_CODEC(GetObjectSetQuotaOutput);
ZARN_RECORD_CODEC(ObjectSetQuotaRule);
ZARN_RECORD_CODEC(GetObjectSetQuotaByTagOutput);
ZARN_RECORD_CODEC(StorageStat);
ZARN_RECORD_CODEC(IntelligentTieringStorageStats);
ZARN_RECORD_CODEC(GetObjectSetStorageOutput);
ZARN_RECORD_CODEC(ObjectSetEndpoint);
ZARN_RECORD_CODEC(GetObjectSetLifecycleOutput);
ZARN_RECORD_CODEC(ObjectSetTagLifecycleRule);
ZARN_RECORD_CODEC(SentObjectSetTagLifecycleRule);
ZARN_RECORD_CODEC(GetObjectSetLifecycleByTagOutput);

namespace {

// The JSON part of PutObjectSetQuotaInput. It is separate because the set's name belongs in the
// query and must stay out of the body.
struct QuotaBody {
  std::string StorageQuota;
};
ZARN_RECORD(QuotaBody, ZARN_FIELD(StorageQuota));
ZARN_RECORD_CODEC(QuotaBody);

// Rules stays optional, as in the input, so an unset list is not turned into an empty one on the
// way to the encoder.
struct QuotaByTagBody {
  std::optional<std::vector<ObjectSetQuotaRule>> Rules;
};
ZARN_RECORD(QuotaByTagBody, ZARN_FIELD(Rules));
ZARN_RECORD_CODEC(QuotaByTagBody);

// Holds rules already converted to their sent form. With no tag rules, kOmitEmpty drops the member
// and the body is an empty object.
struct LifecycleByTagBody {
  std::vector<SentObjectSetTagLifecycleRule> ObjectSetTagRules;
};
ZARN_RECORD(LifecycleByTagBody, ZARN_FIELD(ObjectSetTagRules, "ObjectSetTagRules", kOmitEmpty));
ZARN_RECORD_CODEC(LifecycleByTagBody);

// The family's calls: server errors retried, bodies without their MD5.
ConfigCall SetCall(ConfigCall call) {
  // Applied to reads and removals as well as writes, so the whole non-lifecycle family shares one
  // retry rule.
  call.md5 = false;
  call.classifier = ServerErrorRule();
  return call;
}
// Passes for the status in `expected` instead of whatever WriteCall set. Of the callers,
// PutObjectSetTagging alone overrides the default, with 204.
ConfigCall SetWrite(std::string sub, MarshaledInput body, int expected = 200) {
  ConfigCall call = SetCall(WriteCall(std::move(sub), std::move(body)));
  call.expected = expected;
  return call;
}
// The query pairs of `in`'s field table.
template <class In>
ConfigCall Named(ConfigCall call, const In& in) {
  // Captures `in` by reference, so the returned call must be used while the input is alive. The
  // callers pass the result straight into the sending helper, which satisfies this. It also
  // replaces any `extra` set before.
  call.extra = [&in](Operation& op) { op.Params(in); };
  return call;
}
// "ObjectSetName" even when empty, with the status rule.
ConfigCall LifecycleCall(ConfigCall call, const std::string& name) {
  // The name is copied into the lambda, so this call does not depend on the input's lifetime as
  // Named does.
  call.extra = [name](Operation& op) { op.Sub("ObjectSetName", name); };
  return call;
}

}  // namespace

Result<RequestInfo> PutBucketObjectSetConfiguration(ClientV2& c, const Ctx& ctx,
                                                    const PutBucketObjectSetConfigurationInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  // Binding to the base type makes JsonBody use the ObjectSetConfiguration table, which keeps
  // Bucket and Generic out of the JSON. The check above must come first, since this line
  // dereferences `in`.
  const ObjectSetConfiguration& body = *in;
  return ConfigInfo(c, ctx, in, SetWrite("objectsetconfiguration", JsonBody(body)));
}
// Nothing here dereferences `in`, so it is passed on as it is, without a check.
Result<GetBucketObjectSetConfigurationOutput> GetBucketObjectSetConfiguration(ClientV2& c, const Ctx& ctx,
                                                                              const BucketInput* in) {
  return ConfigRead<GetBucketObjectSetConfigurationOutput>(c, ctx, in, SetCall(ReadCall("objectsetconfiguration")));
}

Result<RequestInfo> PutObjectSet(ClientV2& c, const Ctx& ctx, const PutObjectSetInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  // The set's name goes in the body here, not in the query as for GetObjectSet and
  // DeleteObjectSet.
  const ObjectSet& body = *in;
  return ConfigInfo(c, ctx, in, SetWrite("objectset", JsonBody(body)));
}
Result<GetObjectSetOutput> GetObjectSet(ClientV2& c, const Ctx& ctx, const ObjectSetInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  return ConfigRead<GetObjectSetOutput>(c, ctx, in, Named(SetCall(ReadCall("objectset")), *in));
}
// The query comes from the ListObjectSetInput table: prefix, tags, max-keys and marker.
Result<ListObjectSetOutput> ListObjectSet(ClientV2& c, const Ctx& ctx, const ListObjectSetInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  return ConfigRead<ListObjectSetOutput>(c, ctx, in, Named(SetCall(ReadCall("objectsets")), *in));
}
Result<RequestInfo> DeleteObjectSet(ClientV2& c, const Ctx& ctx, const ObjectSetInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  return ConfigInfo(c, ctx, in, Named(SetCall(RemoveCall("objectset")), *in));
}

Result<RequestInfo> PutObjectSetTagging(ClientV2& c, const Ctx& ctx, const PutObjectSetTaggingInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  const ObjectSet& body = *in;
  return ConfigInfo(c, ctx, in, SetWrite("objectsettagging", JsonBody(body), 204));
}
Result<GetObjectSetOutput> GetObjectSetTagging(ClientV2& c, const Ctx& ctx, const ObjectSetInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  return ConfigRead<GetObjectSetOutput>(c, ctx, in, Named(SetCall(ReadCall("objectsettagging")), *in));
}

Result<RequestInfo> PutObjectSetQuota(ClientV2& c, const Ctx& ctx, const PutObjectSetQuotaInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  // Two sources are combined: QuotaBody gives the JSON, and Named adds ObjectSetName from the
  // input's own table to the query.
  return ConfigInfo(c, ctx, in, Named(SetWrite("objectsetquota", JsonBody(QuotaBody{in->StorageQuota})), *in));
}
Result<GetObjectSetQuotaOutput> GetObjectSetQuota(ClientV2& c, const Ctx& ctx, const ObjectSetInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  return ConfigRead<GetObjectSetQuotaOutput>(c, ctx, in, Named(SetCall(ReadCall("objectsetquota")), *in));
}

Result<RequestInfo> PutObjectSetQuotaByTag(ClientV2& c, const Ctx& ctx, const PutObjectSetQuotaByTagInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  // Names no single set: the tags inside the rules pick the sets, so Named is not needed.
  return ConfigInfo(c, ctx, in, SetWrite("objectsetquotabytag", JsonBody(QuotaByTagBody{in->Rules})));
}
Result<GetObjectSetQuotaByTagOutput> GetObjectSetQuotaByTag(ClientV2& c, const Ctx& ctx, const BucketInput* in) {
  return ConfigRead<GetObjectSetQuotaByTagOutput>(c, ctx, in, SetCall(ReadCall("objectsetquotabytag")));
}
Result<RequestInfo> DeleteObjectSetQuotaByTag(ClientV2& c, const Ctx& ctx, const BucketInput* in) {
  return ConfigInfo(c, ctx, in, SetCall(RemoveCall("objectsetquotabytag")));
}

Result<GetObjectSetStorageOutput> GetObjectSetStorage(ClientV2& c, const Ctx& ctx, const ObjectSetInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  return ConfigRead<GetObjectSetStorageOutput>(c, ctx, in, Named(SetCall(ReadCall("objectsetstorage")), *in));
}

// Goes through SendConfig and decodes by hand because the reply is read straight into a vector,
// not into a record with named members.
Result<GetObjectSetEndpointOutput> GetObjectSetEndpoint(ClientV2& c, const Ctx& ctx, const ObjectSetInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  auto res = SendConfig(c, ctx, in->Bucket, in->Generic, Named(SetCall(ReadCall("objectsetendpoint")), *in));
  if (!res) return Fail(res.error());
  GetObjectSetEndpointOutput out;
  out.Info = res->Info();
  // A failure to decode becomes the result of the whole call; the partly filled output is dropped
  // with it.
  Error err = DecodeJson(*res, [&out](const nlohmann::json& j) -> Error {
    auto ok = reflect::FromJSON(j, out.Endpoints);
    return ok ? Error() : ok.error();
  });
  if (err) return Fail(err);
  return out;
}

Result<RequestInfo> PutObjectSetLifecycle(ClientV2& c, const Ctx& ctx, const PutObjectSetLifecycleInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  // Uses WriteCall directly, not SetWrite, so the body keeps its MD5 and the call keeps the status
  // retry rule.
  return ConfigInfo(c, ctx, in,
                    LifecycleCall(WriteCall("objectset-lifecycle", LifecycleBody(in->Rules)), in->ObjectSetName));
}
Result<GetObjectSetLifecycleOutput> GetObjectSetLifecycle(ClientV2& c, const Ctx& ctx, const ObjectSetInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  return ConfigRead<GetObjectSetLifecycleOutput>(c, ctx, in,
                                                 LifecycleCall(ReadCall("objectset-lifecycle"), in->ObjectSetName));
}
Result<RequestInfo> DeleteObjectSetLifecycle(ClientV2& c, const Ctx& ctx, const ObjectSetInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  return ConfigInfo(c, ctx, in, LifecycleCall(RemoveCall("objectset-lifecycle"), in->ObjectSetName));
}

Result<RequestInfo> PutObjectSetLifecycleByTag(ClientV2& c, const Ctx& ctx,
                                               const PutObjectSetLifecycleByTagInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  LifecycleByTagBody body;
  // Converts each tag's rules with ParseLifecycleRules and keeps the order of the input, so two
  // tag rules give two entries in the body, each with its own converted list.
  for (const auto& r : in->ObjectSetTagRules) body.ObjectSetTagRules.push_back({r.Tag, ParseLifecycleRules(r.Rules)});
  return ConfigInfo(c, ctx, in, WriteCall("objectset-lifecycle-bytag", JsonBody(body)));
}
Result<GetObjectSetLifecycleByTagOutput> GetObjectSetLifecycleByTag(ClientV2& c, const Ctx& ctx,
                                                                    const BucketInput* in) {
  return ConfigRead<GetObjectSetLifecycleByTagOutput>(c, ctx, in, ReadCall("objectset-lifecycle-bytag"));
}
Result<RequestInfo> DeleteObjectSetLifecycleByTag(ClientV2& c, const Ctx& ctx, const BucketInput* in) {
  return ConfigInfo(c, ctx, in, RemoveCall("objectset-lifecycle-bytag"));
}

}  // namespace zarn::obx
