/*
 * Implements the bucket operations: each checks its input, builds a request, sends it with the one
 * status it accepts, and turns headers or a JSON body into an output struct. Create, head and
 * delete build their requests directly, while the sub-resource calls (location, storage class,
 * versioning, policy) share BucketCall to send and Closed to read and then close the answer. The
 * body, error and grant-header helpers declared in the header also live here. The client's bucket
 * type lookup sits on top of HeadBucket and keeps its answers in a mutex-guarded map.
 */
#include "obx/bucket.h"

#include <charconv>
#include <chrono>
#include <mutex>

#include "base/digest/digest.h"
#include "base/jsonx/json.h"
#include "obx/client.h"
#include "obx/errors.h"

namespace zarn::obx {

namespace {

// How long a looked-up bucket type is reused. A bucket deleted and recreated with another type can
// be reported with the old one for up to this long.
constexpr auto kBucketTypeLifetime = std::chrono::minutes(15);

}  // namespace

// Empty means "not given" and passes, so optional fields can be checked without a test at the call
// site. The storage class and redundancy checks below follow the same rule; a caller that requires
// a value must test for empty itself.
Error CheckAcl(const std::string& acl) {
  if (acl.empty() || OneOf(acl, {"private", "public-read", "public-read-write", "authenticated-read",
                                 "bucket-owner-read", "bucket-owner-full-control", "log-delivery-write", "default",
                                 "bucket-owner-entrusted"})) {
    return {};
  }
  return errs::InvalidACL();
}

Error CheckStorageClass(const std::string& sc) {
  if (sc.empty() || OneOf(sc, {"IA", "STANDARD", "ARCHIVE_FR", "COLD_ARCHIVE", "INTELLIGENT_TIERING", "ARCHIVE",
                               "DEEP_COLD_ARCHIVE"})) {
    return {};
  }
  return errs::InvalidStorageClass();
}

Error CheckAzRedundancy(const std::string& az) {
  if (az.empty() || OneOf(az, {"single-az", "multi-az"})) return {};
  return errs::InvalidAzRedundancy();
}

// The checks run in a fixed order and the first failure is returned before anything is sent.
// Grants, project name, bucket type and tagging are not checked here and go out as given.
Result<CreateBucketV2Output> CreateBucketV2(ClientV2& c, const Ctx& ctx, const CreateBucketV2Input& in) {
  if (Error err = ValidBucketName(in.Bucket, c.isCustomDomain)) return Fail(err);
  if (Error err = CheckAcl(in.ACL)) return Fail(err);
  if (Error err = CheckStorageClass(in.StorageClass)) return Fail(err);
  if (Error err = CheckAzRedundancy(in.AzRedundancy)) return Fail(err);
  auto b = NewBuilder(c, in.Bucket, "");
  WithGrantHeaders(b, in.ACL, in.GrantFullControl, in.GrantRead, in.GrantReadAcp, in.GrantWrite, in.GrantWriteAcp);
  b.WithHeader("X-Obx-Storage-Class", in.StorageClass)
      .WithHeader("X-Obx-Az-Redundancy", in.AzRedundancy)
      .WithHeader("X-Obx-Project-Name", in.ProjectName)
      .WithHeader("X-Obx-Bucket-Type", in.BucketType)
      .WithHeader("X-Obx-Tagging", in.Tagging);
  auto res = b.Send(ctx, "PUT", nullptr, RoundTripper(c, 200));
  if (!res) return Fail(res.error());
  CreateBucketV2Output out;
  out.Info = res->Info();
  out.Location = res->Header.Get("Location");
  res->Close();
  return out;
}

// A HEAD answer has no body, so the whole output is read from headers.
Result<HeadBucketOutput> HeadBucket(ClientV2& c, const Ctx& ctx, const HeadBucketInput& in,
                                    const std::vector<BuilderOption>& options) {
  if (Error err = ValidBucketName(in.Bucket, c.isCustomDomain)) return Fail(err);
  auto b = NewBuilder(c, in.Bucket, "", options);
  auto res = b.Send(ctx, "HEAD", nullptr, RoundTripper(c, 200));
  if (!res) return Fail(res.error());
  HeadBucketOutput out;
  out.Info = res->Info();
  out.Region = res->Header.Get("X-Obx-Bucket-Region");
  out.StorageClass = res->Header.Get("X-Obx-Storage-Class");
  out.AzRedundancy = res->Header.Get("X-Obx-Az-Redundancy");
  out.ProjectName = res->Header.Get("X-Obx-Project-Name");
  out.BucketType = res->Header.Get("X-Obx-Bucket-Type");
  res->Close();
  return out;
}

Result<DeleteBucketOutput> DeleteBucket(ClientV2& c, const Ctx& ctx, const DeleteBucketInput& in) {
  if (Error err = ValidBucketName(in.Bucket, c.isCustomDomain)) return Fail(err);
  auto b = NewBuilder(c, in.Bucket, "");
  // Deletion is acknowledged with 204, not 200; the round tripper has to be told so.
  auto res = b.Send(ctx, "DELETE", nullptr, RoundTripper(c, 204));
  if (!res) return Fail(res.error());
  DeleteBucketOutput out{res->Info()};
  res->Close();
  return out;
}

// Existence is decided by the service's own error code, not by the HTTP status. Any other failure,
// such as a refused access or a broken connection, is returned as an error, so a false result
// means "absent" only when the error is empty.
std::pair<bool, Error> DoesBucketExist(ClientV2& c, const Ctx& ctx, const DoesBucketExistInput* in) {
  if (!in) return {false, errs::InputIsNil()};
  if (Error err = ValidBucketName(in->Bucket, c.isCustomDomain)) return {false, err};
  auto out = HeadBucket(c, ctx, HeadBucketInput{in->Bucket});
  if (out) return {true, {}};
  const auto* se = AsError<ObxServerError>(out.error());
  if (se && se->EC == kNoSuchBucketEC) return {false, {}};
  return {false, out.error()};
}

// The digest covers exactly the bytes in data, so callers must send that string unchanged;
// encoding the document again could give different bytes. The ordered document keeps keys in the
// order they were inserted.
MarshaledInput MarshalInput(const nlohmann::ordered_json& doc) {
  std::string data = jsonx::Marshal(doc);
  std::string md5 = digest::Base64Std(digest::Md5(data));
  return {std::move(data), std::move(md5)};
}

// Only builds the error from the answer's URL and headers; it neither reads nor closes the answer,
// which stays the caller's job.
Error OutputError(const Response& response, std::string message, bool full_info) {
  ObxServerError e;
  e.Base.Message = std::move(message);
  e.Base.RequestUrl = response.RequestUrl;
  e.Base.EcCode = response.Header.Get("X-Obx-Ec");
  e.Base.ReqID = response.Header.Get("X-Obx-Request-Id");
  if (full_info) {
    e.Info = response.Info();
  } else {
    // Without the full info, the request id is still copied, so it can be found through Info in
    // either form.
    e.Info.RequestID = e.Base.ReqID;
  }
  return NewServerError(std::move(e));
}

void WithGrantHeaders(RequestBuilder& b, const std::string& acl, const std::string& full_control,
                      const std::string& read, const std::string& read_acp, const std::string& write,
                      const std::string& write_acp) {
  b.WithHeader("X-Obx-Acl", acl)
      .WithHeader("X-Obx-Grant-Full-Control", full_control)
      .WithHeader("X-Obx-Grant-Read", read)
      .WithHeader("X-Obx-Grant-Read-Acp", read_acp)
      .WithHeader("X-Obx-Grant-Write", write)
      .WithHeader("X-Obx-Grant-Write-Acp", write_acp);
}

// Reads the body to its end, so it can be called once per answer, and leaves closing to the
// caller. A failed read, a blank body and invalid JSON all become server errors carrying the
// answer's request id.
Result<nlohmann::json> MarshalOutput(Response& response) {
  auto server_error = [&](std::string message) { return Fail(OutputError(response, std::move(message))); };
  std::string body;
  if (response.Body) {
    auto data = httpx::ReadAll(*response.Body);
    if (!data) return server_error("obx: read body err:" + data.error().Text());
    body = std::move(*data);
  }
  // A missing body and one of only whitespace, such as "\r\n", end up here alike, giving a clearer
  // message than a parse error would.
  if (body.find_first_not_of(" \t\r\n\v\f") == std::string::npos) return server_error("server returns empty result");
  auto doc = jsonx::Parse(body);
  if (!doc) return server_error(doc.error().Text());
  return *doc;
}

namespace {

// Lenient lookup: a missing key, a null or a value of another type gives an empty string, so
// {"Region":5} reads as "". A document that is not an object also gives "", because find then
// returns end().
std::string Str(const nlohmann::json& doc, const char* key) {
  auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Sends a bucket sub-resource request and hands back the open answer.
Result<Response> BucketCall(ClientV2& c, const Ctx& ctx, const std::string& bucket, const GenericInput& generic,
                            const char* marker, const std::string& method, int expected,
                            std::shared_ptr<httpx::Reader> body = nullptr,
                            std::function<void(RequestBuilder&)> more = {}) {
  // Checked here so that the sub-resource calls need no name check of their own.
  if (Error err = ValidBucketName(bucket, c.isCustomDomain)) return Fail(err);
  auto b = NewBuilder(c, bucket, "");
  b.SetGeneric(generic);
  // The sub-resource is chosen by a query key with an empty value, for example "policy".
  b.WithQuery(marker, "");
  // Runs after the generic settings and the marker are in place and before the send, so a caller's
  // hook can add headers to a nearly complete request. It finishes inside this call, which is why
  // the hooks below may capture locals by reference.
  if (more) more(b);
  // A request with a body gets an explicit retry setup, since a second attempt has to send the
  // body from its beginning again.
  if (body) b.WithRetry(OnRetryFromStart, std::make_shared<StatusCodeClassifier>());
  return b.Send(ctx, method, std::move(body), RoundTripper(c, expected));
}

// Reads first and closes afterwards, because the reader may still need the body; the close happens
// whether or not reading succeeded. A failed send has no answer to close. The reader must return
// values of its own, not references into the answer. Callers spell out T, since it cannot be
// deduced from a lambda.
template <typename T>
Result<T> Closed(Result<Response>& res, const std::function<Result<T>(Response&)>& read) {
  if (!res) return Fail(res.error());
  auto out = read(*res);
  res->Close();
  return out;
}

}  // namespace

// Addresses the service rather than one bucket, so it builds its request with an empty name
// instead of using BucketCall, which would check that name.
Result<ListBucketsOutput> ListBuckets(ClientV2& c, const Ctx& ctx, const ListBucketsInput& in) {
  auto b = NewBuilder(c, "", "");
  b.SetGeneric(in.Generic);
  b.WithHeader("X-Obx-Project-Name", in.ProjectName).WithHeader("X-Obx-Bucket-Type", in.BucketType);
  auto res = b.Send(ctx, "GET", nullptr, RoundTripper(c, 200));
  return Closed<ListBucketsOutput>(res, [](Response& r) -> Result<ListBucketsOutput> {
    auto doc = MarshalOutput(r);
    if (!doc) return Fail(doc.error());
    ListBucketsOutput out;
    out.Info = r.Info();
    // A missing or wrongly typed list gives an empty result rather than an error, and entries that
    // are not objects are skipped.
    if (auto it = doc->find("Buckets"); it != doc->end() && it->is_array()) {
      for (const auto& item : *it) {
        if (!item.is_object()) continue;
        // Filled by position: the order must match the fields of ListedBucket. All of them are
        // strings, so a swapped pair would still compile.
        out.Buckets.push_back({Str(item, "CreationDate"), Str(item, "Name"), Str(item, "Location"),
                               Str(item, "ExtranetEndpoint"), Str(item, "IntranetEndpoint"), Str(item, "ProjectName"),
                               Str(item, "BucketType")});
      }
    }
    if (auto it = doc->find("Owner"); it != doc->end() && it->is_object()) out.OwnerID = Str(*it, "ID");
    return out;
  });
}

Result<GetBucketLocationOutput> GetBucketLocation(ClientV2& c, const Ctx& ctx, const BucketInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  auto res = BucketCall(c, ctx, in->Bucket, in->Generic, "location", "GET", 200);
  return Closed<GetBucketLocationOutput>(res, [](Response& r) -> Result<GetBucketLocationOutput> {
    auto doc = MarshalOutput(r);
    if (!doc) return Fail(doc.error());
    // Also positional, with three strings in a row that the compiler cannot tell apart.
    return GetBucketLocationOutput{r.Info(), Str(*doc, "Region"), Str(*doc, "ExtranetEndpoint"),
                                   Str(*doc, "IntranetEndpoint")};
  });
}

Result<RequestInfo> PutBucketStorageClass(ClientV2& c, const Ctx& ctx, const PutBucketStorageClassInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  // BucketCall checks the name again; doing it here first makes a bad name win over a bad storage
  // class when both are wrong.
  if (Error err = ValidBucketName(in->Bucket, c.isCustomDomain)) return Fail(err);
  // CheckStorageClass accepts an empty value as "not given", but this call has nothing else to
  // send, so empty is refused separately.
  if (in->StorageClass.empty()) return Fail(errs::InvalidStorageClass());
  if (Error err = CheckStorageClass(in->StorageClass)) return Fail(err);
  auto res = BucketCall(c, ctx, in->Bucket, in->Generic, "storageClass", "PUT", 200, nullptr,
                        [&](RequestBuilder& b) { b.WithHeader("X-Obx-Storage-Class", in->StorageClass); });
  return Closed<RequestInfo>(res, [](Response& r) -> Result<RequestInfo> { return r.Info(); });
}

// The body is a single key, for example {"Status":"Enabled"}, sent with its digest. The status is
// not checked here, and the bucket name is checked only inside BucketCall, after the body has been
// built.
Result<RequestInfo> PutBucketVersioning(ClientV2& c, const Ctx& ctx, const PutBucketVersioningInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  nlohmann::ordered_json doc;
  doc["Status"] = in->Status;
  auto body = MarshalInput(doc);
  auto res = BucketCall(c, ctx, in->Bucket, in->Generic, "versioning", "PUT", 200,
                        std::make_shared<BytesReader>(body.data),
                        [&](RequestBuilder& b) { b.WithHeader("Content-MD5", body.md5); });
  return Closed<RequestInfo>(res, [](Response& r) -> Result<RequestInfo> { return r.Info(); });
}

Result<GetBucketVersioningOutput> GetBucketVersioning(ClientV2& c, const Ctx& ctx, const BucketInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  auto res = BucketCall(c, ctx, in->Bucket, in->Generic, "versioning", "GET", 200);
  return Closed<GetBucketVersioningOutput>(res, [](Response& r) -> Result<GetBucketVersioningOutput> {
    auto doc = MarshalOutput(r);
    if (!doc) return Fail(doc.error());
    return GetBucketVersioningOutput{r.Info(), Str(*doc, "Status")};
  });
}

// The policy text is sent exactly as given, without parsing and without a digest header. Success
// is 204, unlike the other PUT calls here.
Result<RequestInfo> PutBucketPolicyV2(ClientV2& c, const Ctx& ctx, const PutBucketPolicyV2Input* in) {
  if (!in) return Fail(errs::InputIsNil());
  auto res = BucketCall(c, ctx, in->Bucket, in->Generic, "policy", "PUT", 204,
                        std::make_shared<BytesReader>(in->Policy));
  return Closed<RequestInfo>(res, [](Response& r) -> Result<RequestInfo> { return r.Info(); });
}

// Returns the policy as raw text and so bypasses MarshalOutput: an empty body is a success with an
// empty Policy, and a failed read is passed on as it is rather than as a server error.
Result<GetBucketPolicyV2Output> GetBucketPolicyV2(ClientV2& c, const Ctx& ctx, const BucketInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  auto res = BucketCall(c, ctx, in->Bucket, in->Generic, "policy", "GET", 200);
  return Closed<GetBucketPolicyV2Output>(res, [](Response& r) -> Result<GetBucketPolicyV2Output> {
    std::string body;
    if (r.Body) {
      auto data = httpx::ReadAll(*r.Body);
      if (!data) return Fail(data.error());
      body = std::move(*data);
    }
    return GetBucketPolicyV2Output{r.Info(), std::move(body)};
  });
}

Result<RequestInfo> DeleteBucketPolicyV2(ClientV2& c, const Ctx& ctx, const BucketInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  auto res = BucketCall(c, ctx, in->Bucket, in->Generic, "policy", "DELETE", 204);
  return Closed<RequestInfo>(res, [](Response& r) -> Result<RequestInfo> { return r.Info(); });
}

// Answers from the cache while an entry is fresh, otherwise asks with HeadBucket. The lock is
// released during the request, so a slow server does not block lookups of other buckets; in
// exchange, callers that miss at the same moment may each send a request, and the last to finish
// sets the entry.
Result<std::string> ClientV2::getBucketType(const Ctx& ctx, const std::string& bucket) {
  auto now = std::chrono::system_clock::now();
  {
    std::lock_guard lock(bucket_types_mu_);
    auto it = bucket_types_.find(bucket);
    // The type is copied out while the lock is held. An entry whose expiry equals now already
    // counts as stale.
    if (it != bucket_types_.end() && now < it->second.expiresTime) return it->second.bucketType;
  }
  HeadBucketInput in;
  in.Bucket = bucket;
  auto out = HeadBucket(*this, ctx, in);
  // Failures are not stored, so the next call asks again.
  if (!out) return Fail(out.error());
  std::lock_guard lock(bucket_types_mu_);
  // The lifetime counts from the arrival of the answer, not from the start of the call: an answer
  // at 12:00 is reused until just before 12:15. A stale entry is overwritten in place.
  bucket_types_[bucket] = BucketTypeEntry{out->BucketType, std::chrono::system_clock::now() + kBucketTypeLifetime};
  return out->BucketType;
}

}  // namespace zarn::obx
