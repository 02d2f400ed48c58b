/*
 * Turns each object or bucket change into one HTTP request and its answer into an output record.
 * The functions follow one path: check the input, describe the request on an Operation, send it
 * with the status that counts as success, then read the answer's headers or JSON. The first
 * failure is returned at once, so input that fails its check is never sent. Requests with a body
 * pass OnRetryFromStart to Retry, while those without one pass nullptr. The small body records
 * below exist because the public inputs also hold fields that travel in the query, the headers or
 * the address.
 */
#include "obx/object_change.h"

#include "base/core/json_library.h"
#include "base/core/strings.h"
#include "base/reflect/record_codec.h"
#include "base/url/url.h"
#include "obx/client.h"
#include "obx/errors.h"

namespace zarn::obx {

// These records travel as JSON. Inputs whose tables bind their fields to the query or headers go
// through Params and are not listed here.
ZARN_RECORD_CODEC(Tag);
ZARN_RECORD_CODEC(TagSet);
ZARN_RECORD_CODEC(ObjectTobeDeleted);
ZARN_RECORD_CODEC(DeletedV2);
ZARN_RECORD_CODEC(DeleteError);
ZARN_RECORD_CODEC(DeleteMultiObjectsOutput);
ZARN_RECORD_CODEC(RestoreJobParameters);
ZARN_RECORD_CODEC(GetBucketRenameOutput);
ZARN_RECORD_CODEC(SuccFrame);
ZARN_RECORD_CODEC(FailFrame);
ZARN_RECORD_CODEC(VideoMediaProcessOutput);

namespace {

// The JSON part of a multi-object delete. It is filled by position from Objects and Quiet, so the
// two members must keep this order.
struct DeleteMultiBody {
  std::vector<ObjectTobeDeleted> Objects;
  bool Quiet = false;
};
ZARN_RECORD(DeleteMultiBody, ZARN_FIELD(Objects, "Objects", kOmitEmpty), ZARN_FIELD(Quiet, "Quiet", kOmitEmpty));
ZARN_RECORD_CODEC(DeleteMultiBody);

// ObjectExpires travels in this body for SetObjectExpires, whereas SetObjectMetaInput binds its
// field of the same name to a header.
struct ExpiresBody {
  int64_t ObjectExpires = 0;
};
ZARN_RECORD(ExpiresBody, ZARN_FIELD(ObjectExpires, "ObjectExpires"));
ZARN_RECORD_CODEC(ExpiresBody);

// Used in both directions: PutObjectTagging encodes it and GetObjectTagging decodes into it. The
// wrapper adds the outer level, as in {"TagSet":{"Tags":[{"Key":"a","Value":"b"}]}}.
struct TaggingBody {
  obx::TagSet TagSet;
};
ZARN_RECORD(TaggingBody, ZARN_FIELD(TagSet, "TagSet"));
ZARN_RECORD_CODEC(TaggingBody);

// Holds the two restore settings that go in the body; the version goes in the query through
// Params.
struct RestoreBody {
  int64_t Days = 0;
  std::optional<obx::RestoreJobParameters> RestoreJobParameters;
};
ZARN_RECORD(RestoreBody, ZARN_FIELD(Days, "Days"), ZARN_FIELD(RestoreJobParameters, "RestoreJobParameters", kOmitEmpty));
ZARN_RECORD_CODEC(RestoreBody);

struct RenameBody {
  bool RenameEnable = false;
};
ZARN_RECORD(RenameBody, ZARN_FIELD(RenameEnable, "RenameEnable"));
ZARN_RECORD_CODEC(RenameBody);

// VideoMediaProcess tests for this lead and adds it when it is missing, so the body sent begins
// with it either way.
constexpr std::string_view kPostProcess = "x-obx-post-process=";

// A null input wins over any name error. `names` is computed before this function runs, so callers
// must guard their own dereference of `in`; they pass an empty Error for null.
Error Checked(const void* in, const Error& names) {
  if (!in) return errs::InputIsNil();
  return names;
}

// Checks the bucket name alone. Functions that also need a key must test it themselves, as
// VideoMediaProcess does.
Error BucketOf(const ClientV2& c, const std::string& bucket) { return ValidBucketName(bucket, c.isCustomDomain); }

// A reader for Closed that takes its values from the headers and leaves the body alone.
VersionedOutput Versioned(const Response& r) { return {r.Info(), r.Header.Get("X-Obx-Version-Id")}; }

// Passes a send failure through, or hands the answer to `read`. The reader returns a plain Out and
// so cannot report an error; a call that has to decode a body, such as GetObjectTagging, does
// these steps itself.
template <class Out>
Result<Out> Closed(Result<Response> res, Out (*read)(const Response&)) {
  if (!res) return Fail(res.error());
  return read(*res);
}

}  // namespace

// `extra` lists further statuses to accept beside `expected`: RestoreObject passes 200 and {202}.
Result<RequestInfo> SendForInfo(Operation& op, const Ctx& ctx, const std::string& method, int expected,
                                std::vector<int> extra) {
  auto res = op.Send(ctx, method, expected, std::move(extra));
  if (!res) return Fail(res.error());
  return res->Info();
}

// Writes the number as text, so 12 becomes "12" and large values keep all their digits in readers
// that hold JSON numbers as doubles.
reflect::Value ZarnEncode(const Int64Text& n) { return reflect::Value::String(std::to_string(n.v)); }

// Accepts null, an integer or a text of digits. Both 12 and "12" give 12, while 1.5, true or an
// object is an error. `n` is written only on success.
Error ZarnDecode(const nlohmann::json& j, Int64Text& n) {
  // Null is not an error and leaves the value as it was, which is 0 in a fresh record.
  if (j.is_null()) return {};
  if (j.is_number_integer()) {
    n.v = j.get<int64_t>();
    return {};
  }
  if (!j.is_string()) return Error::New("json: cannot unmarshal " + std::string(j.type_name()) + " into int64");
  const auto& s = j.get_ref<const std::string&>();
  const auto parsed = ParseDigitsInt64(s);
  if (!parsed) return Error::New("json: invalid use of ,string struct tag, trying to unmarshal \"" + s + "\" into int64");
  n.v = *parsed;
  return {};
}

Result<DeleteObjectV2Output> DeleteObjectV2(ClientV2& c, const Ctx& ctx, const DeleteObjectV2Input* in) {
  // The inner test on `in` is needed because arguments are evaluated before Checked is entered;
  // without it a null input would be dereferenced here.
  if (Error err = Checked(in, in ? ValidNames(in->Bucket, in->Key, c.isCustomDomain) : Error())) return Fail(err);
  Operation op(c, in->Bucket, in->Key);
  op.Generic(in->Generic).Params(*in).Retry(nullptr, StatusCodeRule());
  // Recursive has no entry in the input's field table, so Params cannot send it. When false, the
  // parameter is left out.
  if (in->Recursive) op.Sub("recursive", "true");
  auto res = op.Send(ctx, "DELETE", 204);
  if (!res) return Fail(res.error());
  DeleteObjectV2Output out;
  out.Info = res->Info();
  // Only the exact text "true" sets the flag; a missing header or another value reads as false.
  out.DeleteMarker = res->Header.Get("X-Obx-Delete-Marker") == "true";
  out.VersionID = res->Header.Get("X-Obx-Version-Id");
  out.TrashPath = res->Header.Get("X-Obx-Trash-Path");
  return out;
}

// Makes the checks that belong to this entry point, then leaves the sending to
// DeleteMultiObjectsOf. Recursive is handed over as a builder option because that function does
// not look at in.Recursive.
Result<DeleteMultiObjectsOutput> DeleteMultiObjects(ClientV2& c, const Ctx& ctx, const DeleteMultiObjectsInput* in) {
  if (Error err = Checked(in, in ? BucketOf(c, in->Bucket) : Error())) return Fail(err);
  if (in->Objects.empty()) return Fail(errs::AtLeastOneObject());
  std::vector<BuilderOption> recursive;
  if (in->Recursive) recursive.push_back([](RequestBuilder& b) { b.WithQuery("recursive", "true"); });
  return DeleteMultiObjectsOf(c, ctx, in->Bucket, *in, recursive);
}

// Uses the `bucket` argument and does not read in.Bucket or in.Recursive; whatever else the
// request needs comes in `options`.
Result<DeleteMultiObjectsOutput> DeleteMultiObjectsOf(ClientV2& c, const Ctx& ctx, const std::string& bucket,
                                                      const DeleteMultiObjectsInput& in,
                                                      const std::vector<BuilderOption>& options) {
  // One empty key refuses the whole batch before anything is sent, so no part of the list is
  // deleted in that case.
  for (const auto& o : in.Objects) {
    if (o.Key.empty()) return Fail(errs::InvalidObjectNameLength());
  }
  // The object keys travel in the body, so the operation itself gets an empty key.
  Operation op(c, bucket, "", options);
  op.Generic(in.Generic)
      .Sub("delete")
      .Json(JsonBody(DeleteMultiBody{in.Objects, in.Quiet}))
      .Retry(OnRetryFromStart, ServerErrorRule());
  return SendForJson<DeleteMultiObjectsOutput>(op, ctx, "POST");
}

// Every metadata value travels as a header through Params, and the request has no body.
Result<RequestInfo> SetObjectMeta(ClientV2& c, const Ctx& ctx, const SetObjectMetaInput* in) {
  if (Error err = Checked(in, in ? ValidNames(in->Bucket, in->Key, c.isCustomDomain) : Error())) return Fail(err);
  Operation op(c, in->Bucket, in->Key);
  // The disposition goes as given: this request's header is not escaped.
  op.Generic(in->Generic).Sub("metadata").Params(*in).Retry(nullptr, StatusCodeRule());
  return SendForInfo(op, ctx, "POST", 200);
}

// Splits the input: the version goes to the query through Params, the expiry goes into the JSON
// body.
Result<RequestInfo> SetObjectExpires(ClientV2& c, const Ctx& ctx, const SetObjectExpiresInput* in) {
  if (Error err = Checked(in, in ? ValidNames(in->Bucket, in->Key, c.isCustomDomain) : Error())) return Fail(err);
  Operation op(c, in->Bucket, in->Key);
  op.Generic(in->Generic)
      .Sub("objectExpires")
      .Params(*in)
      .Json(JsonBody(ExpiresBody{in->ObjectExpires}))
      .Retry(OnRetryFromStart, StatusCodeRule());
  return SendForInfo(op, ctx, "POST", 200);
}

// Sends the time as two headers, whole seconds and the nanoseconds left over.
Result<RequestInfo> SetObjectTime(ClientV2& c, const Ctx& ctx, const SetObjectTimeInput* in) {
  if (Error err = Checked(in, in ? ValidNames(in->Bucket, in->Key, c.isCustomDomain) : Error())) return Fail(err);
  Operation op(c, in->Bucket, in->Key);
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(in->ModifyTimestamp.t.time_since_epoch()).count();
  int64_t secs = ns / 1'000'000'000;
  int64_t frac = ns % 1'000'000'000;
  // Division truncates toward zero, so a time before the epoch leaves a negative remainder. For
  // -1.5 s, secs is -1 and frac -500000000; the step makes them -2 and 500000000, which is the
  // same instant with frac in 0 to 999999999.
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  op.Generic(in->Generic).Sub("time").Retry(nullptr, StatusCodeRule());
  // SetObjectTimeInput has no field table, so its headers are set by hand on the builder.
  op.builder().Header["X-Obx-Modify-Timestamp"] = {std::to_string(secs)};
  op.builder().Header["X-Obx-Modify-Timestamp-Ns"] = {std::to_string(frac)};
  return SendForInfo(op, ctx, "POST", 200);
}

Result<PutObjectTaggingOutput> PutObjectTagging(ClientV2& c, const Ctx& ctx, const PutObjectTaggingInput* in,
                                                const std::vector<BuilderOption>& options) {
  if (Error err = Checked(in, in ? BucketOf(c, in->Bucket) : Error())) return Fail(err);
  Operation op(c, in->Bucket, in->Key, options);
  op.Generic(in->Generic)
      .Sub("tagging")
      .Params(*in)
      .Json(JsonBody(TaggingBody{in->TagSet}))
      .Retry(OnRetryFromStart, StatusCodeRule());
  return Closed(op.Send(ctx, "PUT", 200), Versioned);
}

// Takes the identity and version from the headers, then the tags from the body. A body that does
// not decode fails the whole call.
Result<GetObjectTaggingOutput> GetObjectTagging(ClientV2& c, const Ctx& ctx, const GetObjectTaggingInput* in,
                                                const std::vector<BuilderOption>& options) {
  if (Error err = Checked(in, in ? BucketOf(c, in->Bucket) : Error())) return Fail(err);
  Operation op(c, in->Bucket, in->Key, options);
  op.Generic(in->Generic).Sub("tagging").Params(*in).Retry(nullptr, StatusCodeRule());
  auto res = op.Send(ctx, "GET", 200);
  if (!res) return Fail(res.error());
  GetObjectTaggingOutput out;
  out.Info = res->Info();
  out.VersionID = res->Header.Get("X-Obx-Version-Id");
  // Decoding goes into the wrapper because the answer nests the tags under "TagSet"; the inner set
  // is then moved out.
  TaggingBody body;
  if (Error err = DecodeInto(*res, body)) return Fail(err);
  out.TagSet = std::move(body.TagSet);
  return out;
}

Result<DeleteObjectTaggingOutput> DeleteObjectTagging(ClientV2& c, const Ctx& ctx, const DeleteObjectTaggingInput* in,
                                                      const std::vector<BuilderOption>& options) {
  if (Error err = Checked(in, in ? BucketOf(c, in->Bucket) : Error())) return Fail(err);
  Operation op(c, in->Bucket, in->Key, options);
  op.Generic(in->Generic).Sub("tagging").Params(*in).Retry(nullptr, StatusCodeRule());
  return Closed(op.Send(ctx, "DELETE", 204), Versioned);
}

// The input has no Generic member, so extra settings can come only through `options`.
Result<RequestInfo> RestoreObject(ClientV2& c, const Ctx& ctx, const RestoreObjectInput* in,
                                  const std::vector<BuilderOption>& options) {
  if (Error err = Checked(in, in ? BucketOf(c, in->Bucket) : Error())) return Fail(err);
  Operation op(c, in->Bucket, in->Key, options);
  op.Sub("restore")
      .Params(*in)
      .Json(JsonBody(RestoreBody{in->Days, in->RestoreJobParameters}))
      .Retry(OnRetryFromStart, StatusCodeRule());
  return SendForInfo(op, ctx, "POST", 200, {202});
}

Result<PutSymlinkOutput> PutSymlink(ClientV2& c, const Ctx& ctx, const PutSymlinkInput* in,
                                    const std::vector<BuilderOption>& options) {
  if (Error err = Checked(in, in ? BucketOf(c, in->Bucket) : Error())) return Fail(err);
  Operation op(c, in->Bucket, in->Key, options);
  op.Generic(in->Generic).Sub("symlink").Params(*in).Retry(nullptr, StatusCodeRule());
  // The target key is set by hand because it must be escaped; GetSymlink undoes this with
  // QueryUnescape. An empty target sends no header.
  if (!in->SymlinkTargetKey.empty()) {
    op.builder().Header["X-Obx-Symlink-Target"] = {url::QueryEscape(in->SymlinkTargetKey)};
  }
  return Closed(op.Send(ctx, "PUT", 200), Versioned);
}

Result<GetSymlinkOutput> GetSymlink(ClientV2& c, const Ctx& ctx, const GetSymlinkInput* in,
                                    const std::vector<BuilderOption>& options) {
  if (Error err = Checked(in, in ? BucketOf(c, in->Bucket) : Error())) return Fail(err);
  Operation op(c, in->Bucket, in->Key, options);
  op.Generic(in->Generic).Sub("symlink").Retry(nullptr, StatusCodeRule());
  // The unary plus turns the lambda into a plain function pointer. Without it the compiler could
  // not deduce Out for Closed.
  return Closed(op.Send(ctx, "GET", 200), +[](const Response& r) {
    GetSymlinkOutput out;
    out.Info = r.Info();
    out.VersionID = r.Header.Get("X-Obx-Version-Id");
    out.LastModified = ParseHttpDate(r.Header.Get("Last-Modified"));
    // A target that cannot be unescaped leaves SymlinkTargetKey empty, and the call still
    // succeeds.
    auto target = url::QueryUnescape(r.Header.Get("X-Obx-Symlink-Target"));
    if (target) out.SymlinkTargetKey = *target;
    out.SymlinkTargetBucket = r.Header.Get("X-Obx-Symlink-Bucket");
    return out;
  });
}

// Key addresses the object as it is now; the new name goes in the query through Params.
Result<RequestInfo> RenameObject(ClientV2& c, const Ctx& ctx, const RenameObjectInput* in) {
  if (Error err = Checked(in, in ? BucketOf(c, in->Bucket) : Error())) return Fail(err);
  Operation op(c, in->Bucket, in->Key);
  op.Generic(in->Generic).Sub("rename").Params(*in).Retry(nullptr, StatusCodeRule());
  return SendForInfo(op, ctx, "PUT", 204);
}

// The switch is written for true and false alike. Sending false is a PUT with a body, distinct
// from the DELETE that DeleteBucketRename sends.
Result<RequestInfo> PutBucketRename(ClientV2& c, const Ctx& ctx, const PutBucketRenameInput* in) {
  if (Error err = Checked(in, in ? BucketOf(c, in->Bucket) : Error())) return Fail(err);
  Operation op(c, in->Bucket, "");
  op.Generic(in->Generic)
      .Sub("rename")
      .Json(JsonBody(RenameBody{in->RenameEnable}))
      .Retry(OnRetryFromStart, StatusCodeRule());
  return SendForInfo(op, ctx, "PUT", 200);
}

Result<GetBucketRenameOutput> GetBucketRename(ClientV2& c, const Ctx& ctx, const BucketInput* in) {
  if (Error err = Checked(in, in ? BucketOf(c, in->Bucket) : Error())) return Fail(err);
  Operation op(c, in->Bucket, "");
  op.Generic(in->Generic).Sub("rename").Retry(nullptr, StatusCodeRule());
  return SendForJson<GetBucketRenameOutput>(op, ctx, "GET");
}

Result<RequestInfo> DeleteBucketRename(ClientV2& c, const Ctx& ctx, const BucketInput* in) {
  if (Error err = Checked(in, in ? BucketOf(c, in->Bucket) : Error())) return Fail(err);
  Operation op(c, in->Bucket, "");
  op.Generic(in->Generic).Sub("rename").Retry(nullptr, StatusCodeRule());
  return SendForInfo(op, ctx, "DELETE", 204);
}

Result<VideoMediaProcessOutput> VideoMediaProcess(ClientV2& c, const Ctx& ctx, const VideoMediaProcessInput* in) {
  if (Error err = Checked(in, in ? BucketOf(c, in->Bucket) : Error())) return Fail(err);
  if (in->Key.empty()) return Fail(errs::InvalidObjectNameLength());
  std::string body = in->Process;
  // A Process of "x" is sent as "x-obx-post-process=video/snapshots,x". A text that already has
  // the lead goes unchanged, so processes other than snapshots must be given with it.
  if (!body.starts_with(kPostProcess)) body = std::string(kPostProcess) + "video/snapshots," + body;
  Operation op(c, in->Bucket, in->Key);
  op.Generic(in->Generic)
      .Sub("x-obx-post-process")
      .Body(std::make_shared<BytesReader>(std::move(body)))
      .Retry(OnRetryFromStart, StatusCodeRule());
  return SendForJson<VideoMediaProcessOutput>(op, ctx, "POST");
}

// Checks only that the key is not empty; the bucket name is used as given. A version or other
// setting has to come through `options`.
Result<DeleteObjectOutput> DeleteObjectOf(ClientV2& c, const Ctx& ctx, const std::string& bucket,
                                          const std::string& key, const std::vector<BuilderOption>& options) {
  if (key.empty()) return Fail(errs::InvalidObjectNameLength());
  Operation op(c, bucket, key, options);
  op.Retry(nullptr, StatusCodeRule());
  // The output is filled by position, so this list must follow the member order of
  // DeleteObjectOutput.
  return Closed(op.Send(ctx, "DELETE", 204), +[](const Response& r) {
    return DeleteObjectOutput{r.Info(), r.Header.Get("X-Obx-Delete-Marker") == "true",
                              r.Header.Get("X-Obx-Version-Id")};
  });
}

// Takes no input record: the new metadata itself must be supplied through `options`.
Result<RequestInfo> SetObjectMetaOf(ClientV2& c, const Ctx& ctx, const std::string& bucket, const std::string& key,
                                    const std::vector<BuilderOption>& options) {
  if (key.empty()) return Fail(errs::InvalidObjectNameLength());
  Operation op(c, bucket, key, options);
  op.Sub("metadata").Retry(nullptr, StatusCodeRule());
  return SendForInfo(op, ctx, "POST", 200);
}

}  // namespace zarn::obx
