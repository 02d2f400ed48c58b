#include "obx/older.h"

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "base/jsonx/json.h"
#include "obx/errors.h"

namespace zarn::obx {

namespace {

// Closes an answer's body on every path.
struct Closing {
  Response& r;
  ~Closing() { r.Close(); }
};

}  // namespace

Result<obx::Bucket> Client::Bucket(const std::string& name) const {
  if (Error err = IsValidBucketName(name)) return Fail(err);
  return obx::Bucket(c_, name);
}

Result<std::string> Client::PreSignedURL(const std::string& method, const std::string& bucket, const std::string& key,
                                         std::chrono::nanoseconds ttl,
                                         const std::vector<BuilderOption>& options) const {
  return NewBuilder(c_, bucket, key, options).PreSignedURL(method, ttl);
}

Result<CreateBucketOutput> Client::CreateBucket(const Ctx& ctx, const CreateBucketInput& in) const {
  if (Error err = IsValidBucketName(in.Bucket)) return Fail(err);
  auto b = NewBuilder(c_, in.Bucket, "");
  WithGrantHeaders(b, in.ACL, in.GrantFullControl, in.GrantRead, in.GrantReadAcp, in.GrantWrite, in.GrantWriteAcp);
  auto res = b.Send(ctx, "PUT", nullptr, RoundTripper(c_, 200));
  if (!res) return Fail(res.error());
  Closing closing{*res};
  return CreateBucketOutput{res->Info(), res->Header.Get("Location")};
}

Result<HeadBucketOutput> Client::HeadBucket(const Ctx& ctx, const std::string& bucket,
                                            const std::vector<BuilderOption>& options) const {
  return obx::HeadBucket(c_, ctx, HeadBucketInput{bucket}, options);
}

Result<DeleteBucketOutput> Client::DeleteBucket(const Ctx& ctx, const std::string& bucket) const {
  return obx::DeleteBucket(c_, ctx, DeleteBucketInput{bucket});
}

Result<ListBucketsOutput> Client::ListBuckets(const Ctx& ctx, const ListBucketsInput&) const {
  return obx::ListBuckets(c_, ctx, ListBucketsInput{});
}

Result<GetBucketVersioningOutput> Client::GetBucketVersioning(const Ctx& ctx, const std::string& bucket) const {
  BucketInput in{bucket, {}};
  return obx::GetBucketVersioning(c_, ctx, &in);
}

Result<GetBucketPolicyV2Output> Client::GetBucketPolicy(const Ctx& ctx, const std::string& bucket) const {
  BucketInput in{bucket, {}};
  return obx::GetBucketPolicyV2(c_, ctx, &in);
}

Result<RequestInfo> Client::PutBucketPolicy(const Ctx& ctx, const std::string& bucket,
                                            const BucketPolicy& policy) const {
  PutBucketPolicyV2Input in{bucket, policy.Policy, {}};
  return obx::PutBucketPolicyV2(c_, ctx, &in);
}

Result<RequestInfo> Client::DeleteBucketPolicy(const Ctx& ctx, const std::string& bucket) const {
  BucketInput in{bucket, {}};
  return obx::DeleteBucketPolicyV2(c_, ctx, &in);
}

Result<GetBucketACLOutput> Client::GetBucketACL(const Ctx& ctx, const GetBucketACLInput* in,
                                                const std::vector<BuilderOption>& options) const {
  return obx::GetBucketACL(c_, ctx, in, options);
}

Result<RequestInfo> Client::PutBucketACL(const Ctx& ctx, const PutBucketACLInput* in,
                                         const std::vector<BuilderOption>& options) const {
  return obx::PutBucketACL(c_, ctx, in, options);
}

Result<GetObjectAclOutput> Bucket::GetObjectAcl(const Ctx& ctx, const std::string& key,
                                                const std::vector<BuilderOption>& options) const {
  if (key.empty()) return Fail(errs::InvalidObjectNameLength());
  auto b = NewBuilder(*client_, name_, key, options);
  b.WithQuery("acl", "");
  b.WithRetry(OnRetryFromStart, std::make_shared<StatusCodeClassifier>());
  auto res = b.Send(ctx, "GET", nullptr, RoundTripper(*client_, 200));
  if (!res) return Fail(res.error());
  Closing closing{*res};
  ObjectAclRules body;
  if (Error err = DecodeOutput(*res, body)) return Fail(err);
  GetObjectAclOutput out;
  out.Info = res->Info();
  out.VersionID = res->Header.Get("X-Obx-Version-Id");
  out.Owner = std::move(body.Owner);
  out.Grants = std::move(body.Grants);
  out.BucketOwnerEntrusted = body.BucketOwnerEntrusted;
  out.IsDefault = body.IsDefault;
  return out;
}

Result<RequestInfo> Bucket::PutObjectAcl(const Ctx& ctx, const PutObjectAclInput& in,
                                         const std::vector<BuilderOption>& options) const {
  if (in.Key.empty()) return Fail(errs::InvalidObjectNameLength());
  std::shared_ptr<httpx::Reader> body;
  if (in.AclRules) body = std::make_shared<BytesReader>(jsonx::Marshal(reflect::ToJSON(*in.AclRules)));
  auto b = NewBuilder(*client_, name_, in.Key, options);
  b.WithQuery("acl", "").WithQuery("versionId", in.VersionID);
  if (in.AclGrant) {
    b.WithHeader("X-Obx-Acl", in.AclGrant->ACL)
        .WithHeader("X-Obx-Grant-Full-Control", in.AclGrant->GrantFullControl)
        .WithHeader("X-Obx-Grant-Read", in.AclGrant->GrantRead)
        .WithHeader("X-Obx-Grant-Read-Acp", in.AclGrant->GrantReadAcp)
        .WithHeader("X-Obx-Grant-Write-Acp", in.AclGrant->GrantWriteAcp);
  }
  b.WithRetry(OnRetryFromStart, std::make_shared<StatusCodeClassifier>());
  auto res = b.Send(ctx, "PUT", body, RoundTripper(*client_, 200));
  if (!res) return Fail(res.error());
  Closing closing{*res};
  return res->Info();
}

Result<PutObjectOutput> Bucket::PutObject(const Ctx& ctx, const std::string& key,
                                          std::shared_ptr<httpx::Reader> content,
                                          const std::vector<BuilderOption>& options) const {
  if (key.empty()) return Fail(errs::InvalidObjectNameLength());
  auto hook = SeekBackHook(content.get());
  if (!hook) return Fail(hook.error());
  auto b = NewBuilder(*client_, name_, key, options);
  if (*hook) {
    b.WithRetry(std::move(*hook), std::make_shared<StatusCodeClassifier>());
  } else {
    b.WithRetry(nullptr, nullptr);
  }
  auto res = b.Send(ctx, "PUT", std::move(content), RoundTripper(*client_, 200));
  if (!res) return Fail(res.error());
  Closing closing{*res};
  const auto& h = res->Header;
  return PutObjectOutput{res->Info(), h.Get("ETag"), h.Get("X-Obx-Version-Id"),
                         h.Get("X-Obx-Server-Side-Encryption-Customer-Algorithm"),
                         h.Get("X-Obx-Server-Side-Encryption-Customer-Key-MD5")};
}

Result<AppendObjectOutput> Bucket::AppendObject(const Ctx& ctx, const std::string& key,
                                                std::shared_ptr<httpx::Reader> content, int64_t offset,
                                                const std::vector<BuilderOption>& options) const {
  if (key.empty()) return Fail(errs::InvalidObjectNameLength());
  auto b = NewBuilder(*client_, name_, key, options);
  b.WithQuery("append", "").WithQuery("offset", std::to_string(offset));
  b.WithRetry(nullptr, nullptr);
  auto res = b.Send(ctx, "POST", std::move(content), RoundTripper(*client_, 200, {}, true));
  if (!res) return Fail(res.error());
  Closing closing{*res};
  std::string next = res->Header.Get("X-Obx-Next-Append-Offset");
  auto parsed = ParseInt64(next);
  if (!parsed) {
    return Fail(Error::New("obx: server return unexpected Next-Append-Offset header " + gofmt::Quote(next)));
  }
  return AppendObjectOutput{res->Info(), res->Header.Get("ETag"), *parsed};
}

}  // namespace zarn::obx
