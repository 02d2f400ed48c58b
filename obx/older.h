// The older generation of the client: `Client`, whose calls take plain
// arguments (a bucket name, a key, a policy) and sometimes builder options,
// and the per-bucket handle `Bucket` it makes. Both are views of a ClientV2
// and share its request pipeline; they keep no state of their own.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "obx/acl.h"
#include "obx/bucket.h"
#include "obx/builder.h"
#include "obx/client.h"
#include "obx/object_write.h"

namespace zarn::obx {

struct CreateBucketInput {
  std::string Bucket;
  std::string ACL;
  std::string GrantFullControl;
  std::string GrantRead;
  std::string GrantReadAcp;
  std::string GrantWrite;
  std::string GrantWriteAcp;
};

struct CreateBucketOutput {
  RequestInfo Info;
  std::string Location;
};

struct BucketPolicy {
  std::string Policy;
};

struct GetObjectAclOutput {
  RequestInfo Info;
  std::string VersionID;
  obx::Owner Owner;
  std::vector<Grant> Grants;
  bool BucketOwnerEntrusted = false;
  bool IsDefault = false;
};

struct PutObjectAclInput {
  std::string Key;
  std::string VersionID;
  std::optional<ObjectAclGrant> AclGrant;
  std::optional<ObjectAclRules> AclRules;
};

struct PutObjectOutput {
  RequestInfo Info;
  std::string ETag;
  std::string VersionID;
  std::string SSECustomerAlgorithm;
  std::string SSECustomerKeyMD5;
};

struct AppendObjectOutput {
  RequestInfo Info;
  std::string ETag;
  int64_t NextAppendOffset = 0;
};

class Client;

// The older per-bucket handle; its name was checked when it was made.
class Bucket {
 public:
  const std::string& name() const { return name_; }

  // The bucket and key's ACL, decoded; the version id from the answer's header.
  Result<GetObjectAclOutput> GetObjectAcl(const Ctx& ctx, const std::string& key,
                                          const std::vector<BuilderOption>& options = {}) const;
  // The rules go as a JSON body, the grant as headers (its GrantWrite is not
  // sent); "versionId" is always in the query.
  Result<RequestInfo> PutObjectAcl(const Ctx& ctx, const PutObjectAclInput& in,
                                   const std::vector<BuilderOption>& options = {}) const;
  // One PUT of the content as it is: no CRC, no framing, no Expect. A
  // content that can seek is sought back to where it stood on a retry;
  // any other is sent once.
  Result<PutObjectOutput> PutObject(const Ctx& ctx, const std::string& key, std::shared_ptr<httpx::Reader> content,
                                    const std::vector<BuilderOption>& options = {}) const;
  // One POST at `offset`, never repeated, with no CRC check.
  Result<AppendObjectOutput> AppendObject(const Ctx& ctx, const std::string& key,
                                          std::shared_ptr<httpx::Reader> content, int64_t offset,
                                          const std::vector<BuilderOption>& options = {}) const;

 private:
  friend class Client;
  Bucket(ClientV2& client, std::string name) : client_(&client), name_(std::move(name)) {}
  ClientV2* client_;
  std::string name_;
};

class Client {
 public:
  explicit Client(ClientV2& client) : c_(client) {}

  // The handle of a bucket; the name is checked even on a custom domain.
  Result<obx::Bucket> Bucket(const std::string& name) const;

  Result<CreateBucketOutput> CreateBucket(const Ctx& ctx, const CreateBucketInput& in) const;
  Result<HeadBucketOutput> HeadBucket(const Ctx& ctx, const std::string& bucket,
                                      const std::vector<BuilderOption>& options = {}) const;
  Result<DeleteBucketOutput> DeleteBucket(const Ctx& ctx, const std::string& bucket) const;
  // The input's filters are not sent.
  Result<ListBucketsOutput> ListBuckets(const Ctx& ctx, const ListBucketsInput& in) const;
  Result<GetBucketVersioningOutput> GetBucketVersioning(const Ctx& ctx, const std::string& bucket) const;
  Result<GetBucketPolicyV2Output> GetBucketPolicy(const Ctx& ctx, const std::string& bucket) const;
  Result<RequestInfo> PutBucketPolicy(const Ctx& ctx, const std::string& bucket, const BucketPolicy& policy) const;
  Result<RequestInfo> DeleteBucketPolicy(const Ctx& ctx, const std::string& bucket) const;
  Result<GetBucketACLOutput> GetBucketACL(const Ctx& ctx, const GetBucketACLInput* in,
                                          const std::vector<BuilderOption>& options = {}) const;
  Result<RequestInfo> PutBucketACL(const Ctx& ctx, const PutBucketACLInput* in,
                                   const std::vector<BuilderOption>& options = {}) const;
  // The object's URL signed in its query for `ttl` (whole seconds, no
  // default); unsigned when the client has no credentials.
  Result<std::string> PreSignedURL(const std::string& method, const std::string& bucket, const std::string& key,
                                   std::chrono::nanoseconds ttl, const std::vector<BuilderOption>& options = {}) const;

 private:
  ClientV2& c_;
};

}  // namespace zarn::obx
