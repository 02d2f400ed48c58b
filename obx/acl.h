// Access-control lists of buckets and objects, and the bucket's information
// record: the records as the service writes them in JSON, and the calls that
// read and write them. The calls take builder options last (the older
// generation passes its own; the current one passes none).
#pragma once

#include <string>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "base/reflect/record.h"
#include "obx/bucket.h"
#include "obx/builder.h"
#include "obx/client.h"
#include "obx/request.h"

namespace zarn::obx {

struct Owner {
  std::string ID;
  std::string DisplayName;
};
ZARN_RECORD(Owner, ZARN_FIELD(ID, "ID", kOmitEmpty), ZARN_FIELD(DisplayName, "DisplayName", kOmitEmpty));

struct GranteeV2 {
  std::string ID;
  std::string DisplayName;
  std::string Type;    // "CanonicalUser" or "Group"
  std::string Canned;  // "AllUsers" or "AuthenticatedUsers"
};
ZARN_RECORD(GranteeV2, ZARN_FIELD(ID, "ID", kOmitEmpty), ZARN_FIELD(DisplayName, "DisplayName", kOmitEmpty),
            ZARN_FIELD(Type, "Type", kOmitEmpty), ZARN_FIELD(Canned, "Canned", kOmitEmpty));

struct GrantV2 {
  GranteeV2 Grantee;
  std::string Permission;
};
ZARN_RECORD(GrantV2, ZARN_FIELD(Grantee, "Grantee"), ZARN_FIELD(Permission, "Permission", kOmitEmpty));

// The older grant, whose canned group travels as "Canned" too.
struct Grantee {
  std::string ID;
  std::string DisplayName;
  std::string Type;
  std::string URI;
};
ZARN_RECORD(Grantee, ZARN_FIELD(ID, "ID", kOmitEmpty), ZARN_FIELD(DisplayName, "DisplayName", kOmitEmpty),
            ZARN_FIELD(Type, "Type", kOmitEmpty), ZARN_FIELD(URI, "Canned", kOmitEmpty));

struct Grant {
  obx::Grantee Grantee;
  std::string Permission;
};
ZARN_RECORD(Grant, ZARN_FIELD(Grantee, "Grantee"), ZARN_FIELD(Permission, "Permission", kOmitEmpty));

// The older object ACL sent as headers.
struct ObjectAclGrant {
  std::string ACL;
  std::string GrantFullControl;
  std::string GrantRead;
  std::string GrantReadAcp;
  std::string GrantWrite;
  std::string GrantWriteAcp;
};

// The older object ACL sent as a JSON body.
struct ObjectAclRules {
  obx::Owner Owner;
  std::vector<Grant> Grants;
  bool IsDefault = false;
  bool BucketOwnerEntrusted = false;
};
ZARN_RECORD(ObjectAclRules, ZARN_FIELD(Owner, "Owner"), ZARN_FIELD(Grants, "Grants", kOmitEmpty),
            ZARN_FIELD(IsDefault, "IsDefault", kOmitEmpty),
            ZARN_FIELD(BucketOwnerEntrusted, "BucketOwnerEntrusted", kOmitEmpty));

using GetBucketACLInput = BucketInput;
using GetBucketInfoInput = BucketInput;

struct GetBucketACLOutput {
  RequestInfo Info;
  obx::Owner Owner;
  std::vector<GrantV2> Grants;
  bool BucketAclDelivered = false;
};

struct PutBucketACLInput {
  std::string Bucket;
  std::string ACLType;
  std::string GrantFullControl;
  std::string GrantRead;
  std::string GrantReadAcp;
  std::string GrantWrite;
  std::string GrantWriteAcp;
  obx::Owner Owner;
  std::vector<GrantV2> Grants;
  bool BucketAclDelivered = false;
  GenericInput Generic;
};

struct GetObjectACLInput {
  std::string Bucket;
  std::string Key;
  std::string VersionID;
  GenericInput Generic;
};

struct GetObjectACLOutput {
  RequestInfo Info;
  std::string VersionID;
  obx::Owner Owner;
  std::vector<GrantV2> Grants;
  bool BucketOwnerEntrusted = false;
  bool IsDefault = false;
};

struct PutObjectACLInput {
  std::string Bucket;
  std::string Key;
  std::string VersionID;
  std::string ACL;
  std::string GrantFullControl;
  std::string GrantRead;
  std::string GrantReadAcp;
  std::string GrantWrite;
  std::string GrantWriteAcp;
  obx::Owner Owner;
  std::vector<GrantV2> Grants;
  bool BucketOwnerEntrusted = false;
  bool IsDefault = false;
  GenericInput Generic;
};

struct ApplyServerSideEncryptionByDefault {
  std::string SSEAlgorithm;
  std::string KMSMasterKeyID;
};
ZARN_RECORD(ApplyServerSideEncryptionByDefault, ZARN_FIELD(SSEAlgorithm), ZARN_FIELD(KMSMasterKeyID));

struct ServerSideEncryptionRule {
  obx::ApplyServerSideEncryptionByDefault ApplyServerSideEncryptionByDefault;
};
ZARN_RECORD(ServerSideEncryptionRule, ZARN_FIELD(ApplyServerSideEncryptionByDefault));

struct ServerSideEncryptionConfiguration {
  ServerSideEncryptionRule Rule;
};
ZARN_RECORD(ServerSideEncryptionConfiguration, ZARN_FIELD(Rule));

struct BucketInfo {
  std::string Name;
  std::string Owner;
  std::string CreationDate;  // RFC 3339, as the server writes it
  std::string StorageClass;
  std::string ProjectName;
  std::string Type;
  std::string Location;
  std::string AzRedundancy;
  std::string ExtranetEndpoint;
  std::string IntranetEndpoint;
  std::string ExtranetS3Endpoint;
  std::string IntranetS3Endpoint;
  std::string Versioning;
  std::string CrossRegionReplication;
  std::string TransferAcceleration;
  std::string AccessMonitor;
  obx::ServerSideEncryptionConfiguration ServerSideEncryptionConfiguration;
};
ZARN_RECORD(BucketInfo, ZARN_FIELD(Name), ZARN_FIELD(Owner), ZARN_FIELD(CreationDate), ZARN_FIELD(StorageClass),
            ZARN_FIELD(ProjectName), ZARN_FIELD(Type), ZARN_FIELD(Location), ZARN_FIELD(AzRedundancy),
            ZARN_FIELD(ExtranetEndpoint), ZARN_FIELD(IntranetEndpoint), ZARN_FIELD(ExtranetS3Endpoint),
            ZARN_FIELD(IntranetS3Endpoint), ZARN_FIELD(Versioning), ZARN_FIELD(CrossRegionReplication),
            ZARN_FIELD(TransferAcceleration), ZARN_FIELD(AccessMonitor), ZARN_FIELD(ServerSideEncryptionConfiguration));

struct GetBucketInfoOutput {
  RequestInfo Info;
  BucketInfo Bucket;
};

// The whole JSON body of an answer decoded into a record; failures are
// server errors with the answer's identity.
template <typename T>
Error DecodeOutput(Response& r, T& out) {
  auto doc = MarshalOutput(r);
  if (!doc) return doc.error();
  if (auto ok = reflect::FromJSON(*doc, out); !ok) return OutputError(r, ok.error().Text());
  return {};
}

Error CheckGranteeType(const std::string& type);
Error CheckCannedType(const std::string& canned);
Error CheckPermission(const std::string& permission);

Result<GetBucketInfoOutput> GetBucketInfo(ClientV2& c, const Ctx& ctx, const GetBucketInfoInput* in);

// The bucket ACL pair, shared by both generations.
Result<GetBucketACLOutput> GetBucketACL(ClientV2& c, const Ctx& ctx, const GetBucketACLInput* in,
                                        const std::vector<BuilderOption>& options = {});
// A body goes out when the owner has an id and there are grants, or when
// BucketAclDelivered is set; otherwise the headers alone.
Result<RequestInfo> PutBucketACL(ClientV2& c, const Ctx& ctx, const PutBucketACLInput* in,
                                 const std::vector<BuilderOption>& options = {});

Result<GetObjectACLOutput> GetObjectACL(ClientV2& c, const Ctx& ctx, const GetObjectACLInput& in);
// The bucket name is left to the server; the key is checked here. A body
// goes out when there are grants or IsDefault is set.
Result<RequestInfo> PutObjectACL(ClientV2& c, const Ctx& ctx, const PutObjectACLInput& in);

}  // namespace zarn::obx
