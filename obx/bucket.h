// Bucket operations of the client, and the head request of one object.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "base/core/json_library.h"
#include "obx/builder.h"
#include "obx/request.h"

namespace zarn::obx {

class ClientV2;

struct CreateBucketV2Input {
  std::string Bucket;
  std::string ACL;
  std::string GrantFullControl;
  std::string GrantRead;
  std::string GrantReadAcp;
  std::string GrantWrite;
  std::string GrantWriteAcp;
  std::string StorageClass;
  std::string AzRedundancy;
  std::string ProjectName;
  std::string BucketType;
  std::string Tagging;
};

struct CreateBucketV2Output {
  RequestInfo Info;
  std::string Location;
};

struct HeadBucketInput {
  std::string Bucket;
};

struct HeadBucketOutput {
  RequestInfo Info;
  std::string Region;
  std::string StorageClass;
  std::string AzRedundancy;
  std::string ProjectName;
  std::string BucketType;
};

struct DeleteBucketInput {
  std::string Bucket;
};

struct DeleteBucketOutput {
  RequestInfo Info;
};

struct DoesBucketExistInput {
  GenericInput Generic;
  std::string Bucket;
};

struct ListBucketsInput {
  std::string ProjectName;
  std::string BucketType;
  GenericInput Generic;
};

struct ListedBucket {
  std::string CreationDate;
  std::string Name;
  std::string Location;
  std::string ExtranetEndpoint;
  std::string IntranetEndpoint;
  std::string ProjectName;
  std::string BucketType;
};

struct ListBucketsOutput {
  RequestInfo Info;
  std::vector<ListedBucket> Buckets;
  std::string OwnerID;
};

struct BucketInput {
  std::string Bucket;
  GenericInput Generic;
};

struct GetBucketLocationOutput {
  RequestInfo Info;
  std::string Region;
  std::string ExtranetEndpoint;
  std::string IntranetEndpoint;
};

struct PutBucketPolicyV2Input {
  std::string Bucket;
  std::string Policy;
  GenericInput Generic;
};

struct GetBucketPolicyV2Output {
  RequestInfo Info;
  std::string Policy;
};

struct PutBucketStorageClassInput {
  std::string Bucket;
  std::string StorageClass;
  GenericInput Generic;
};

struct PutBucketVersioningInput {
  std::string Bucket;
  std::string Status;
  GenericInput Generic;
};

struct GetBucketVersioningOutput {
  RequestInfo Info;
  std::string Status;
};

// The server's code for a bucket that does not exist.
inline constexpr const char* kNoSuchBucketEC = "0006-00000001";

Error CheckAcl(const std::string& acl);
Error CheckStorageClass(const std::string& storage_class);
Error CheckAzRedundancy(const std::string& az);

Result<CreateBucketV2Output> CreateBucketV2(ClientV2& c, const Ctx& ctx, const CreateBucketV2Input& in);
Result<HeadBucketOutput> HeadBucket(ClientV2& c, const Ctx& ctx, const HeadBucketInput& in,
                                    const std::vector<BuilderOption>& options = {});
Result<DeleteBucketOutput> DeleteBucket(ClientV2& c, const Ctx& ctx, const DeleteBucketInput& in);
// True for 200; false without an error when the bucket does not exist;
// false with the error otherwise.
std::pair<bool, Error> DoesBucketExist(ClientV2& c, const Ctx& ctx, const DoesBucketExistInput* in);
Result<ListBucketsOutput> ListBuckets(ClientV2& c, const Ctx& ctx, const ListBucketsInput& in);
Result<GetBucketLocationOutput> GetBucketLocation(ClientV2& c, const Ctx& ctx, const BucketInput* in);
Result<RequestInfo> PutBucketStorageClass(ClientV2& c, const Ctx& ctx, const PutBucketStorageClassInput* in);
Result<RequestInfo> PutBucketVersioning(ClientV2& c, const Ctx& ctx, const PutBucketVersioningInput* in);
Result<GetBucketVersioningOutput> GetBucketVersioning(ClientV2& c, const Ctx& ctx, const BucketInput* in);
Result<RequestInfo> PutBucketPolicyV2(ClientV2& c, const Ctx& ctx, const PutBucketPolicyV2Input* in);
Result<GetBucketPolicyV2Output> GetBucketPolicyV2(ClientV2& c, const Ctx& ctx, const BucketInput* in);
Result<RequestInfo> DeleteBucketPolicyV2(ClientV2& c, const Ctx& ctx, const BucketInput* in);

// A JSON request body: its compact encoding and the Base64 of its MD5, the
// value of its "Content-MD5" header.
struct MarshaledInput {
  std::string data;
  std::string md5;
};
MarshaledInput MarshalInput(const nlohmann::ordered_json& doc);

// The whole JSON body of an answer ("server returns empty result" when it is
// blank); failures are server errors with the answer's identity.
Result<nlohmann::json> MarshalOutput(Response& response);
// The server error of an answer that a call could not use: the URL, the
// service's code and request id, and with `full_info` the whole RequestInfo.
Error OutputError(const Response& response, std::string message, bool full_info = false);

// The canned ACL and the five grant headers, each when non-empty.
void WithGrantHeaders(RequestBuilder& b, const std::string& acl, const std::string& full_control,
                      const std::string& read, const std::string& read_acp, const std::string& write,
                      const std::string& write_acp);

}  // namespace zarn::obx
