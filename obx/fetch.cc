/*
 * Asks the storage service to fetch an object from a URL, either directly or as a task whose state
 * can be queried later. Each call checks its input, sets up an Operation with a sub-resource, a
 * JSON body where needed and a retry rule, sends it and decodes the answer. The V2 functions take
 * a pointer to an input that names its bucket; the functions ending in Of take the bucket and
 * builder options separately. Failures from checks, sending and decoding all come back through the
 * Result.
 */
#include "obx/fetch.h"

#include "base/core/json_library.h"
#include "base/reflect/record_codec.h"
#include "obx/bucket.h"
#include "obx/client.h"
#include "obx/copy.h"
#include "obx/errors.h"
#include "obx/list.h"
#include "obx/object_change.h"

namespace zarn::obx {

ZARN_RECORD_CODEC(PutFetchTaskOutput);
ZARN_RECORD_CODEC(FetchTask);
ZARN_RECORD_CODEC(PutFetchTaskInput);
ZARN_RECORD_CODEC(GetFetchTaskOutput);

namespace {

// Has no object name, because a direct fetch gives the key to the Operation. It is filled by
// position, so the order of the fields must match the braces at both places of use.
struct FetchBody {
  std::string URL;
  bool IgnoreSameKey = false;
  std::string ContentMD5;
};
ZARN_RECORD(FetchBody, ZARN_FIELD(URL, "URL", kOmitEmpty), ZARN_FIELD(IgnoreSameKey, "IgnoreSameKey", kOmitEmpty),
            ZARN_FIELD(ContentMD5, "ContentMD5", kOmitEmpty));
ZARN_RECORD_CODEC(FetchBody);

// Filled by position in PutFetchTaskV2. Most fields are strings, so a changed order would still
// compile and send values under the wrong names.
struct FetchTaskBody {
  std::string URL;
  bool IgnoreSameKey = false;
  std::string ContentMD5;
  std::string Object;
  std::string CallbackUrl;
  std::string CallbackHost;
  std::string CallbackBodyType;
  std::string CallbackBody;
};
ZARN_RECORD(FetchTaskBody, ZARN_FIELD(URL, "URL", kOmitEmpty), ZARN_FIELD(IgnoreSameKey, "IgnoreSameKey", kOmitEmpty),
            ZARN_FIELD(ContentMD5, "ContentMD5", kOmitEmpty), ZARN_FIELD(Object, "Object", kOmitEmpty),
            ZARN_FIELD(CallbackUrl, "CallbackUrl", kOmitEmpty), ZARN_FIELD(CallbackHost, "CallbackHost", kOmitEmpty),
            ZARN_FIELD(CallbackBodyType, "CallbackBodyType", kOmitEmpty),
            ZARN_FIELD(CallbackBody, "CallbackBody", kOmitEmpty));
ZARN_RECORD_CODEC(FetchTaskBody);

// The answer of a fetch: its Etag, or the error it carries instead.
struct FetchAnswer {
  std::string Etag;
  AnswerError Error;
};
ZARN_RECORD(FetchAnswer, ZARN_FIELD(Etag), ZARN_FIELD(Error, "", kEmbed));
ZARN_RECORD_CODEC(FetchAnswer);

// Takes just the metadata list out of a task. GetFetchTaskV2 reads it in a second pass and
// converts it to the form that FetchTask holds.
struct TaskMeta {
  std::vector<MetaPair> UserMeta;
};
ZARN_RECORD(TaskMeta, ZARN_FIELD(UserMeta));
ZARN_RECORD_CODEC(TaskMeta);

struct TaskAnswer {
  std::string State;
  std::string Err;
  FetchTask Task;
};
ZARN_RECORD(TaskAnswer, ZARN_FIELD(State), ZARN_FIELD(Err), ZARN_FIELD(Task));
ZARN_RECORD_CODEC(TaskAnswer);

struct TaskMetaAnswer {
  TaskMeta Task;
};
ZARN_RECORD(TaskMetaAnswer, ZARN_FIELD(Task));
ZARN_RECORD_CODEC(TaskMetaAnswer);

// Shared by the direct fetch and the task form. The first failure wins: an empty key is reported
// before a bad ACL, and that before a bad storage class.
Error CheckFetch(const FetchObjectInputV2& in) {
  if (in.Key.empty()) return errs::InvalidObjectNameLength();
  if (Error err = CheckAcl(in.ACL)) return err;
  return CheckStorageClass(in.StorageClass);
}

// ContentMD5 wins when both are set; HexMD5 is used only when it is empty. With neither set the
// result is empty.
std::string ContentMD5Of(const FetchObjectInputV2& in) { return in.ContentMD5.empty() ? in.HexMD5 : in.ContentMD5; }

}  // namespace

Result<FetchObjectOutputV2> FetchObjectV2(ClientV2& c, const Ctx& ctx, const FetchObjectInputV2* in) {
  if (!in) return Fail(errs::InputIsNil());
  // Runs before the Operation is made, so refused input never leads to a request.
  if (Error err = CheckFetch(*in)) return Fail(err);
  Operation op(c, in->Bucket, in->Key);
  op.Generic(in->Generic)
      .Sub("fetch")
      .Params(*in)
      .Json(JsonBody(FetchBody{in->URL, in->IgnoreSameKey, ContentMD5Of(*in)}))
      .Retry(OnRetryFromStart, ServerErrorRule());
  auto res = op.Send(ctx, "POST", 200);
  if (!res) return Fail(res.error());
  FetchAnswer body;
  if (Error err = DecodeInto(*res, body)) return Fail(err);
  // Status 200 alone does not mean the fetch worked: the answer can carry an error in place of the
  // Etag. An empty Etag is taken as that sign, and the error is built from the decoded body.
  if (body.Etag.empty()) return Fail(ErrorOfAnswer(*res, body.Error, in->Key));
  // Refers into *res, so res has to outlive the uses below.
  const auto& h = res->Header;
  return FetchObjectOutputV2{res->Info(), h.Get("X-Obx-Version-Id"), body.Etag,
                             h.Get("X-Obx-Server-Side-Encryption-Customer-Algorithm"),
                             h.Get("X-Obx-Server-Side-Encryption-Customer-Key-MD5")};
}

Result<PutFetchTaskOutputV2> PutFetchTaskV2(ClientV2& c, const Ctx& ctx, const PutFetchTaskInputV2* in) {
  if (!in) return Fail(errs::InputIsNil());
  if (Error err = CheckFetch(*in)) return Fail(err);
  // The key is empty because the request addresses the bucket; the object's name travels in the
  // body as Object.
  Operation op(c, in->Bucket, "");
  op.Generic(in->Generic)
      .Sub("fetchTask")
      .Params(*in)
      .Json(JsonBody(FetchTaskBody{in->URL, in->IgnoreSameKey, ContentMD5Of(*in), in->Key, in->CallbackUrl,
                                   in->CallbackHost, in->CallbackBodyType, in->CallbackBody}))
      .Retry(OnRetryFromStart, ServerErrorRule());
  return SendForJson<PutFetchTaskOutputV2>(op, ctx, "POST");
}

Result<GetFetchTaskV2Output> GetFetchTaskV2(ClientV2& c, const Ctx& ctx, const GetFetchTaskV2Input* in) {
  if (!in) return Fail(errs::InputIsNil());
  if (Error err = ValidBucketName(in->Bucket, c.isCustomDomain)) return Fail(err);
  Operation op(c, in->Bucket, "");
  // Unlike the POST calls, this sets no body and passes no retry hook.
  op.Generic(in->Generic).Sub("fetchTask").Sub("taskId", in->TaskID).Retry(nullptr, StatusCodeRule());
  auto res = op.Send(ctx, "GET", 200);
  if (!res) return Fail(res.error());
  TaskAnswer answer;
  TaskMetaAnswer meta;
  // The same JSON is decoded twice, into the task and then into its metadata list. A failure in
  // either pass fails the call, and an empty Error means both succeeded.
  Error err = DecodeJson(*res, [&](const nlohmann::json& j) -> Error {
    if (auto ok = reflect::FromJSON(j, answer); !ok) return ok.error();
    auto ok = reflect::FromJSON(j, meta);
    return ok ? Error() : ok.error();
  });
  if (err) return Fail(err);
  GetFetchTaskV2Output out{res->Info(), answer.State, answer.Err, std::move(answer.Task)};
  // Has to come after the task has been moved into out, since it sets Meta on the moved task.
  out.Task.Meta = MetaFromList(meta.Task.UserMeta);
  return out;
}

Result<FetchObjectOutput> FetchObjectOf(ClientV2& c, const Ctx& ctx, const std::string& bucket,
                                        const FetchObjectInput& in, const std::vector<BuilderOption>& options) {
  // The key is the one input checked here. The MD5 is taken from ContentMD5 directly, with no
  // second field to fall back on.
  if (in.Key.empty()) return Fail(errs::InvalidObjectNameLength());
  Operation op(c, bucket, in.Key, options);
  op.Sub("fetch")
      .Json(JsonBody(FetchBody{in.URL, in.IgnoreSameKey, in.ContentMD5}))
      .Retry(OnRetryFromStart, ServerErrorRule());
  auto res = op.Send(ctx, "POST", 200);
  if (!res) return Fail(res.error());
  FetchAnswer body;
  if (Error err = DecodeInto(*res, body)) return Fail(err);
  return FetchObjectOutput{res->Info(), res->Header.Get("X-Obx-Version-Id"), body.Etag};
}

Result<PutFetchTaskOutput> PutFetchTaskOf(ClientV2& c, const Ctx& ctx, const std::string& bucket,
                                          const PutFetchTaskInput& in, const std::vector<BuilderOption>& options) {
  // The object's name is in Object here, not in Key, and an empty one gives the same error as an
  // empty key elsewhere.
  if (in.Object.empty()) return Fail(errs::InvalidObjectNameLength());
  Operation op(c, bucket, "", options);
  // The input record is itself the JSON body, so a change to its record fields changes what is
  // sent.
  op.Sub("fetchTask").Json(JsonBody(in)).Retry(OnRetryFromStart, ServerErrorRule());
  return SendForJson<PutFetchTaskOutput>(op, ctx, "POST");
}

Result<GetFetchTaskOutput> GetFetchTaskOf(ClientV2& c, const Ctx& ctx, const std::string& bucket,
                                          const GetFetchTaskInput& in, const std::vector<BuilderOption>& options) {
  Operation op(c, bucket, "", options);
  op.Sub("fetchTask").Sub("taskId", in.TaskID).Retry(nullptr, StatusCodeRule());
  // The answer is decoded straight into the output in one pass, without the separate metadata step
  // of GetFetchTaskV2.
  return SendForJson<GetFetchTaskOutput>(op, ctx, "GET");
}

}  // namespace zarn::obx
