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
#include "obx/copy.h"
#include "obx/fetch.h"
#include "obx/list.h"
#include "obx/object_change.h"
#include "obx/multipart.h"
#include "obx/object.h"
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

// The metadata of an object as the older face reports it.
struct ObjectMeta {
  int64_t ContentLength = 0;
  std::string ContentType;
  std::string ContentMD5;
  std::string ContentLanguage;
  std::string ContentEncoding;
  std::string ContentDisposition;
  std::string LastModified;
  std::string CacheControl;
  std::string Expires;
  std::string ETag;
  std::string VersionID;
  bool DeleteMarker = false;
  std::string ObjectType;
  std::string StorageClass;
  std::optional<obx::RestoreInfo> RestoreInfo;
  std::map<std::string, std::string> Metadata;
  std::string Tag;
  std::string SSECustomerAlgorithm;
  std::string SSECustomerKeyMD5;
  std::string CSType;
  bool IsDirectory = false;
};

struct GetObjectOutput {
  RequestInfo Info;
  std::string ContentRange;
  // The bare body: no CRC check, no progress.
  std::shared_ptr<httpx::Reader> Content;
  ObjectMeta Meta;
};

struct HeadObjectOutput {
  RequestInfo Info;
  std::string ContentRange;
  ObjectMeta Meta;
  int64_t SymlinkTargetSize = 0;
};

struct CreateMultipartUploadOutput {
  RequestInfo Info;
  std::string Bucket;
  std::string Key;
  std::string UploadID;
  std::string SSECustomerAlgorithm;
  std::string SSECustomerKeyMD5;
};

struct UploadPartInput {
  std::string Key;
  std::string UploadID;
  int64_t PartNumber = 0;
  std::shared_ptr<httpx::Reader> Content;
};

struct UploadPartOutput {
  RequestInfo Info;
  int64_t PartNumber = 0;
  std::string ETag;
  std::string SSECustomerAlgorithm;
  std::string SSECustomerKeyMD5;
};

// A finished part of any kind (an upload, a part copy, a listed part), as
// the completion takes it.
inline CompletedPart PartOf(const UploadPartOutput& p) { return {p.PartNumber, p.ETag}; }
inline CompletedPart PartOf(const UploadPartV2Output& p) { return {p.PartNumber, p.ETag}; }
inline CompletedPart PartOf(const UploadedPartV2& p) { return {p.PartNumber, p.ETag}; }
inline CompletedPart PartOf(const UploadPartCopyV2Output& p) { return {p.PartNumber, p.ETag}; }

struct CompleteMultipartUploadInput {
  std::string Key;
  std::string UploadID;
  std::vector<CompletedPart> UploadedParts;
};

struct CompleteMultipartUploadOutput {
  RequestInfo Info;
  std::string VersionID;
  std::string Bucket;
  std::string Key;
  std::string ETag;
  std::string Location;
  std::string ServerSideEncryption;
  std::string ServerSideEncryptionKeyID;
};

struct UploadPartCopyInput {
  std::string UploadID;
  std::string DestinationKey;
  std::string SourceBucket;
  std::string SourceKey;
  std::string SourceVersionID;
  std::optional<int64_t> StartOffset;
  std::optional<int64_t> PartSize;
  int64_t PartNumber = 0;
};

struct UploadPartCopyOutput {
  RequestInfo Info;
  std::string VersionID;
  std::string SourceVersionID;
  int64_t PartNumber = 0;
  std::string ETag;
  std::string LastModified;
};
inline CompletedPart PartOf(const UploadPartCopyOutput& p) { return {p.PartNumber, p.ETag}; }

struct ListUploadedPartsInput {
  std::string Key;
  std::string UploadID;
  int64_t MaxParts = 0;
  int64_t PartNumberMarker = 0;
};

struct UploadedPart {
  int32_t PartNumber = 0;
  std::string ETag;
  std::string LastModified;
  int64_t Size = 0;
};
ZARN_RECORD(UploadedPart, ZARN_FIELD(PartNumber, "PartNumber"), ZARN_FIELD(ETag, "ETag"),
            ZARN_FIELD(LastModified, "LastModified"), ZARN_FIELD(Size, "Size"));
inline CompletedPart PartOf(const UploadedPart& p) { return {p.PartNumber, p.ETag}; }

struct ListUploadedPartsOutput {
  RequestInfo Info;
  std::string Bucket;
  std::string Key;
  std::string UploadID;
  int64_t PartNumberMarker = 0;
  int64_t NextPartNumberMarker = 0;
  int64_t MaxParts = 0;
  bool IsTruncated = false;
  std::string StorageClass;
  obx::Owner Owner;
  std::vector<UploadedPart> UploadedParts;
};
ZARN_RECORD(ListUploadedPartsOutput, ZARN_FIELD(Bucket, "Bucket"), ZARN_FIELD(Key, "Key"),
            ZARN_FIELD(UploadID, "UploadId"), ZARN_FIELD(PartNumberMarker, "PartNumberMarker"),
            ZARN_FIELD(NextPartNumberMarker, "NextPartNumberMarker"), ZARN_FIELD(MaxParts, "MaxParts"),
            ZARN_FIELD(IsTruncated, "IsTruncated"), ZARN_FIELD(StorageClass, "StorageClass"),
            ZARN_FIELD(Owner, "Owner"), ZARN_FIELD(UploadedParts, "Parts"));

struct ListMultipartUploadsInput {
  std::string Prefix;
  std::string Delimiter;
  std::string KeyMarker;
  std::string UploadIDMarker;
  int64_t MaxUploads = 0;
};

struct UploadInfo {
  std::string Key;
  std::string UploadId;
  obx::Owner Owner;
  std::string StorageClass;
  std::string Initiated;
};
ZARN_RECORD(UploadInfo, ZARN_FIELD(Key, "Key"), ZARN_FIELD(UploadId, "UploadId"), ZARN_FIELD(Owner, "Owner"),
            ZARN_FIELD(StorageClass, "StorageClass"), ZARN_FIELD(Initiated, "Initiated"));

struct UploadCommonPrefix {
  std::string Prefix;
};
ZARN_RECORD(UploadCommonPrefix, ZARN_FIELD(Prefix, "Prefix"));

struct ListMultipartUploadsOutput {
  RequestInfo Info;
  std::string Bucket;
  std::string KeyMarker;
  std::string UploadIdMarker;
  std::string NextKeyMarker;
  std::string NextUploadIdMarker;
  std::string Delimiter;
  std::string Prefix;
  int32_t MaxUploads = 0;
  bool IsTruncated = false;
  std::vector<UploadInfo> Upload;
  std::vector<UploadCommonPrefix> CommonPrefixes;
};
ZARN_RECORD(ListMultipartUploadsOutput, ZARN_FIELD(Bucket, "Bucket"), ZARN_FIELD(KeyMarker, "KeyMarker"),
            ZARN_FIELD(UploadIdMarker, "UploadIdMarker"), ZARN_FIELD(NextKeyMarker, "NextKeyMarker"),
            ZARN_FIELD(NextUploadIdMarker, "NextUploadIdMarker"), ZARN_FIELD(Delimiter, "Delimiter"),
            ZARN_FIELD(Prefix, "Prefix"), ZARN_FIELD(MaxUploads, "MaxUploads"), ZARN_FIELD(IsTruncated, "IsTruncated"),
            ZARN_FIELD(Upload, "Uploads"), ZARN_FIELD(CommonPrefixes, "CommonPrefixes"));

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
  // The object's bare body; a "Range" set by an option makes it a ranged read.
  Result<GetObjectOutput> GetObject(const Ctx& ctx, const std::string& key,
                                    const std::vector<BuilderOption>& options = {}) const;
  Result<HeadObjectOutput> HeadObject(const Ctx& ctx, const std::string& key,
                                      const std::vector<BuilderOption>& options = {}) const;

  Result<CreateMultipartUploadOutput> CreateMultipartUpload(const Ctx& ctx, const std::string& key,
                                                            const std::vector<BuilderOption>& options = {}) const;
  // The part as it is: no CRC, no progress; a content that can seek is
  // sought back on a retry, any other is sent once.
  Result<UploadPartOutput> UploadPart(const Ctx& ctx, const UploadPartInput& in,
                                      const std::vector<BuilderOption>& options = {}) const;
  // An empty list is sent as {"Parts":[]}.
  Result<CompleteMultipartUploadOutput> CompleteMultipartUpload(const Ctx& ctx, const CompleteMultipartUploadInput& in,
                                                                const std::vector<BuilderOption>& options = {}) const;
  Result<RequestInfo> AbortMultipartUpload(const Ctx& ctx, const std::string& key, const std::string& upload_id,
                                           const std::vector<BuilderOption>& options = {}) const;

  // One page each; every query pair is sent, empty or 0 when not given.
  Result<ListUploadedPartsOutput> ListUploadedParts(const Ctx& ctx, const ListUploadedPartsInput& in,
                                                    const std::vector<BuilderOption>& options = {}) const;
  Result<ListMultipartUploadsOutput> ListMultipartUploads(const Ctx& ctx, const ListMultipartUploadsInput& in,
                                                          const std::vector<BuilderOption>& options = {}) const;

  // One page each; every query pair is sent, empty or 0 when not given.
  Result<ListObjectsOutput> ListObjects(const Ctx& ctx, const ListObjectsInput& in,
                                        const std::vector<BuilderOption>& options = {}) const {
    return ListObjectsOf(*client_, ctx, name_, in, options);
  }
  Result<ListObjectVersionsOutput> ListObjectVersions(const Ctx& ctx, const ListObjectVersionsInput& in,
                                                      const std::vector<BuilderOption>& options = {}) const {
    return ListObjectVersionsOf(*client_, ctx, name_, in, options);
  }

  Result<DeleteObjectOutput> DeleteObject(const Ctx& ctx, const std::string& key,
                                          const std::vector<BuilderOption>& options = {}) const {
    return DeleteObjectOf(*client_, ctx, name_, key, options);
  }
  // The input's Bucket and Recursive are not used; an empty list is sent.
  Result<DeleteMultiObjectsOutput> DeleteMultiObjects(const Ctx& ctx, const DeleteMultiObjectsInput& in,
                                                      const std::vector<BuilderOption>& options = {}) const {
    return DeleteMultiObjectsOf(*client_, ctx, name_, in, options);
  }
  // The new metadata comes from the options' headers.
  Result<RequestInfo> SetObjectMeta(const Ctx& ctx, const std::string& key,
                                    const std::vector<BuilderOption>& options = {}) const {
    return SetObjectMetaOf(*client_, ctx, name_, key, options);
  }
  // The tagging and restore forms use the input's bucket as given.
  Result<PutObjectTaggingOutput> PutObjectTagging(const Ctx& ctx, const PutObjectTaggingInput* in,
                                                  const std::vector<BuilderOption>& options = {}) const {
    return obx::PutObjectTagging(*client_, ctx, in, options);
  }
  Result<GetObjectTaggingOutput> GetObjectTagging(const Ctx& ctx, const GetObjectTaggingInput* in,
                                                  const std::vector<BuilderOption>& options = {}) const {
    return obx::GetObjectTagging(*client_, ctx, in, options);
  }
  Result<DeleteObjectTaggingOutput> DeleteObjectTagging(const Ctx& ctx, const DeleteObjectTaggingInput* in,
                                                        const std::vector<BuilderOption>& options = {}) const {
    return obx::DeleteObjectTagging(*client_, ctx, in, options);
  }
  Result<RequestInfo> RestoreObject(const Ctx& ctx, const RestoreObjectInput* in,
                                    const std::vector<BuilderOption>& options = {}) const {
    return obx::RestoreObject(*client_, ctx, in, options);
  }
  // An empty input bucket becomes the handle's, in the caller's input.
  Result<PutSymlinkOutput> PutSymlink(const Ctx& ctx, PutSymlinkInput* in,
                                      const std::vector<BuilderOption>& options = {}) const {
    if (in && in->Bucket.empty()) in->Bucket = name_;
    return obx::PutSymlink(*client_, ctx, in, options);
  }
  Result<GetSymlinkOutput> GetSymlink(const Ctx& ctx, GetSymlinkInput* in,
                                      const std::vector<BuilderOption>& options = {}) const {
    if (in && in->Bucket.empty()) in->Bucket = name_;
    return obx::GetSymlink(*client_, ctx, in, options);
  }

  // Fetches from a URL into the handle's bucket, at once or as a task.
  Result<FetchObjectOutput> FetchObject(const Ctx& ctx, const FetchObjectInput& in,
                                        const std::vector<BuilderOption>& options = {}) const {
    return FetchObjectOf(*client_, ctx, name_, in, options);
  }
  Result<PutFetchTaskOutput> PutFetchTask(const Ctx& ctx, const PutFetchTaskInput& in,
                                          const std::vector<BuilderOption>& options = {}) const {
    return PutFetchTaskOf(*client_, ctx, name_, in, options);
  }
  Result<GetFetchTaskOutput> GetFetchTask(const Ctx& ctx, const GetFetchTaskInput& in,
                                          const std::vector<BuilderOption>& options = {}) const {
    return GetFetchTaskOf(*client_, ctx, name_, in, options);
  }

  // Copies within the handle's bucket, to another bucket, from another bucket.
  Result<CopyObjectOutput> CopyObject(const Ctx& ctx, const std::string& src_key, const std::string& dst_key,
                                      const std::vector<BuilderOption>& options = {}) const;
  Result<CopyObjectOutput> CopyObjectTo(const Ctx& ctx, const std::string& dst_bucket, const std::string& dst_key,
                                        const std::string& src_key, const std::vector<BuilderOption>& options = {}) const;
  Result<CopyObjectOutput> CopyObjectFrom(const Ctx& ctx, const std::string& src_bucket, const std::string& src_key,
                                          const std::string& dst_key,
                                          const std::vector<BuilderOption>& options = {}) const;
  Result<UploadPartCopyOutput> UploadPartCopy(const Ctx& ctx, const UploadPartCopyInput& in,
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
