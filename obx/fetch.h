// Objects fetched by the service from a URL: at once, in the request, or as
// a background task asked about later. A fetch answered 200 without an Etag
// has failed, and its body says why.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "base/reflect/record.h"
#include "obx/builder.h"
#include "obx/frame.h"
#include "obx/request.h"

namespace zarn::obx {

class ClientV2;

// Only the fields listed in the table below travel as headers. URL, IgnoreSameKey and ContentMD5
// go in the JSON body, and Bucket and Key form the request path.
struct FetchObjectInputV2 {
  std::string Bucket;
  std::string Key;
  std::string ACL;
  std::string GrantFullControl;
  std::string GrantRead;
  std::string GrantReadACP;
  std::string GrantWriteACP;
  std::string StorageClass;
  std::string SSECAlgorithm;
  std::string SSECKey;
  std::string SSECKeyMD5;
  std::map<std::string, std::string> Meta;
  std::string URL;
  bool IgnoreSameKey = false;
  // Describes the object being fetched and is sent inside the JSON body. It is separate from the
  // request's "Content-MD5" header, which Operation::Json fills from the marshaled body's own
  // digest.
  std::string ContentMD5;
  // Stands for ContentMD5 when that is empty.
  std::string HexMD5;
  GenericInput Generic;
};
// WithParams walks this table, so a new header field without an entry here would be silently left
// off. Empty texts produce no header, and each Meta entry becomes one header under the
// "X-Obx-Meta-" prefix.
ZARN_RECORD(FetchObjectInputV2, ZARN_FIELD(ACL, reflect::InHeader("X-Obx-Acl")),
            ZARN_FIELD(GrantFullControl, reflect::InHeader("X-Obx-Grant-Full-Control")),
            ZARN_FIELD(GrantRead, reflect::InHeader("X-Obx-Grant-Read")),
            ZARN_FIELD(GrantReadACP, reflect::InHeader("X-Obx-Grant-Read-Acp")),
            ZARN_FIELD(GrantWriteACP, reflect::InHeader("X-Obx-Grant-Write-Acp")),
            ZARN_FIELD(StorageClass, reflect::InHeader("X-Obx-Storage-Class")),
            ZARN_FIELD(SSECAlgorithm, reflect::InHeader("X-Obx-Server-Side-Encryption-Customer-Algorithm")),
            ZARN_FIELD(SSECKey, reflect::InHeader("X-Obx-Server-Side-Encryption-Customer-Key")),
            ZARN_FIELD(SSECKeyMD5, reflect::InHeader("X-Obx-Server-Side-Encryption-Customer-Key-MD5")),
            ZARN_FIELD(Meta, reflect::InHeaders("X-Obx-Meta-")));

// The callback fields have no place in the header table; they go in the JSON body beside the
// object's key, which is sent there as "Object".
struct PutFetchTaskInputV2 : FetchObjectInputV2 {
  std::string CallbackUrl;
  std::string CallbackHost;
  std::string CallbackBodyType;
  std::string CallbackBody;
};

struct FetchObjectOutputV2 {
  RequestInfo Info;
  std::string VersionID;
  std::string Etag;
  std::string SSECAlgorithm;
  std::string SSECKeyMD5;
};

struct PutFetchTaskOutput {
  RequestInfo Info;
  std::string TaskID;
};
ZARN_RECORD(PutFetchTaskOutput, ZARN_FIELD(TaskID, "TaskId"));
using PutFetchTaskOutputV2 = PutFetchTaskOutput;

struct GetFetchTaskV2Input {
  GenericInput Generic;
  std::string Bucket;
  std::string TaskID;
};

// The task as the service reports it back. Meta has no entry in the table below because it arrives
// in another shape: a "UserMeta" list of escaped Key and Value pairs, which has to be turned into
// the map separately.
struct FetchTask {
  std::string URL;
  bool IgnoreSameKey = false;
  std::string ContentMD5;
  std::string Bucket;
  std::string Key;
  std::string CallbackUrl;
  std::string CallbackHost;
  std::string CallbackBodyType;
  std::string CallbackBody;
  std::string StorageClass;
  std::string ACL;
  std::string GrantFullControl;
  std::string GrantRead;
  std::string GrantReadAcp;
  std::string GrantWrite;
  std::string GrantWriteAcp;
  std::string SSECAlgorithm;
  std::string SSECKey;
  std::string SSECKeyMD5;
  std::map<std::string, std::string> Meta;
};
// The answer's names differ from the members in places: Key is read from "Object", ACL from "Acl"
// and CallbackUrl from "CallbackURL", although the request sends that last one as "CallbackUrl".
ZARN_RECORD(FetchTask, ZARN_FIELD(URL), ZARN_FIELD(IgnoreSameKey), ZARN_FIELD(ContentMD5), ZARN_FIELD(Bucket),
            ZARN_FIELD(Key, "Object"), ZARN_FIELD(CallbackUrl, "CallbackURL"), ZARN_FIELD(CallbackHost),
            ZARN_FIELD(CallbackBodyType), ZARN_FIELD(CallbackBody), ZARN_FIELD(StorageClass), ZARN_FIELD(ACL, "Acl"),
            ZARN_FIELD(GrantFullControl), ZARN_FIELD(GrantRead), ZARN_FIELD(GrantReadAcp), ZARN_FIELD(GrantWrite),
            ZARN_FIELD(GrantWriteAcp), ZARN_FIELD(SSECAlgorithm), ZARN_FIELD(SSECKey), ZARN_FIELD(SSECKeyMD5));

struct GetFetchTaskV2Output {
  RequestInfo Info;
  std::string State;
  std::string Err;
  FetchTask Task;
};

// The older face's records.
struct FetchObjectInput {
  // Callers fill this record by position, as in {url, key, false, ""}. URL and Key are both
  // strings, so swapping the members would still compile and send each in the other's place.
  std::string URL;
  std::string Key;
  bool IgnoreSameKey = false;
  std::string ContentMD5;
};
struct FetchObjectOutput {
  RequestInfo Info;
  std::string VersionID;
  std::string ETag;
};
struct PutFetchTaskInput {
  std::string URL;
  std::string Object;
  bool IgnoreSameKey = false;
  std::string ContentMD5;
};
ZARN_RECORD(PutFetchTaskInput, ZARN_FIELD(URL, "URL", kOmitEmpty), ZARN_FIELD(Object, "Object", kOmitEmpty),
            ZARN_FIELD(IgnoreSameKey, "IgnoreSameKey", kOmitEmpty), ZARN_FIELD(ContentMD5, "ContentMD5", kOmitEmpty));
struct GetFetchTaskInput {
  // An empty id is not refused; it goes out as "taskId=" and the service decides.
  std::string TaskID;
};
struct GetFetchTaskOutput {
  RequestInfo Info;
  std::string State;
};
// Only State comes from the JSON body, so Info has no entry.
ZARN_RECORD(GetFetchTaskOutput, ZARN_FIELD(State));

// Bucket, key and storage class are checked before anything is sent. The tag is accepted as "Etag"
// or "ETag" in the answer.
Result<FetchObjectOutputV2> FetchObjectV2(ClientV2& c, const Ctx& ctx, const FetchObjectInputV2* in);
// Posts to the bucket, not the object, so the key is checked here like a path key even though it
// travels in the body.
Result<PutFetchTaskOutputV2> PutFetchTaskV2(ClientV2& c, const Ctx& ctx, const PutFetchTaskInputV2* in);
Result<GetFetchTaskV2Output> GetFetchTaskV2(ClientV2& c, const Ctx& ctx, const GetFetchTaskV2Input* in);

// The older face's forms, for the handle's bucket.
Result<FetchObjectOutput> FetchObjectOf(ClientV2& c, const Ctx& ctx, const std::string& bucket,
                                        const FetchObjectInput& in, const std::vector<BuilderOption>& options);
Result<PutFetchTaskOutput> PutFetchTaskOf(ClientV2& c, const Ctx& ctx, const std::string& bucket,
                                          const PutFetchTaskInput& in, const std::vector<BuilderOption>& options);
Result<GetFetchTaskOutput> GetFetchTaskOf(ClientV2& c, const Ctx& ctx, const std::string& bucket,
                                          const GetFetchTaskInput& in, const std::vector<BuilderOption>& options);

}  // namespace zarn::obx
