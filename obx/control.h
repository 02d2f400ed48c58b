// Operations on an account rather than a bucket, sent to the account's
// control endpoint "<account id>.<control host>": access points and their
// accelerator bindings, multi-region access points, the account's QoS
// policy, and queries over a dataset's file index. Every request carries
// the account id header; names put into a path are escaped as one segment.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "base/reflect/record.h"
#include "obx/builder.h"
#include "obx/frame.h"
#include "obx/request.h"

namespace zarn::obx {

// A forward declaration is enough because the calls below take the client by reference; code that
// touches its members includes obx/client.h.
class ClientV2;

// The account id chooses the signed request's host: 1 to 63 letters,
// digits or hyphens.
Error CheckAccountID(const std::string& account_id);

struct AccessPointEndpoints {
  std::string IntranetEndpoint;
  std::string ExtranetEndpoint;
};
// A field named without a second argument uses its member name as the JSON key, so renaming such a
// member changes what is read or written.
ZARN_RECORD(AccessPointEndpoints, ZARN_FIELD(IntranetEndpoint), ZARN_FIELD(ExtranetEndpoint));

// One access point as the service describes it. It serves both as an element of
// ListAccessPointsOutput and as the base of GetAccessPointOutput.
struct AccessPoint {
  std::string AccessPointName;
  std::string Alias;
  std::string Bucket;
  std::string BucketAccountID;
  std::string NetworkOrigin;
  std::string AccessPointQrn;
  Time CreationDate;
  AccessPointEndpoints Endpoints;
  std::string VpcId;
};
// The list is a macro because it is registered twice, for AccessPoint and for the output derived
// from it. A member added to the struct has to be added here as well, and both records then pick
// it up.
#define ZARN_OBX_ACCESS_POINT_FIELDS                                                                          \
  ZARN_FIELD(AccessPointName, "Name"), ZARN_FIELD(Alias), ZARN_FIELD(Bucket), ZARN_FIELD(BucketAccountID),    \
      ZARN_FIELD(NetworkOrigin), ZARN_FIELD(AccessPointQrn), ZARN_FIELD(CreationDate), ZARN_FIELD(Endpoints), \
      ZARN_FIELD(VpcId)
ZARN_RECORD(AccessPoint, ZARN_OBX_ACCESS_POINT_FIELDS);
// Info stays out of the record below, so it takes no part in the JSON mapping of the answer.
struct GetAccessPointOutput : AccessPoint {
  RequestInfo Info;
};
ZARN_RECORD(GetAccessPointOutput, ZARN_OBX_ACCESS_POINT_FIELDS);
#undef ZARN_OBX_ACCESS_POINT_FIELDS

// The JSON body of CreateAccessPoint. Unset members are still written as empty strings: with only
// Bucket set to "bkt" the body also holds "BucketAccountID", "NetworkOrigin" and "VpcId", each as
// "".
struct AccessPointSettings {
  std::string Bucket;
  std::string BucketAccountID;
  std::string NetworkOrigin;
  std::string VpcId;
};
ZARN_RECORD(AccessPointSettings, ZARN_FIELD(Bucket), ZARN_FIELD(BucketAccountID), ZARN_FIELD(NetworkOrigin),
            ZARN_FIELD(VpcId));
// The body is a base of its own so that the account id, which goes into host and header, and the
// name, which goes into the path, are not written into the JSON.
struct CreateAccessPointInput : AccessPointSettings {
  std::string AccountID;
  std::string AccessPointName;
  GenericInput Generic;
};
struct CreateAccessPointOutput {
  RequestInfo Info;
  std::string AccessPointQrn;
  std::string Alias;
};
ZARN_RECORD(CreateAccessPointOutput, ZARN_FIELD(AccessPointQrn), ZARN_FIELD(Alias));

// The input of the calls on one access point.
struct AccessPointInput {
  // Callers fill this struct by position, as in {"acct-1", "ap1", {}}. The two strings are
  // neighbours, so changing their order would still compile and would swap account and name.
  std::string AccountID;
  std::string AccessPointName;
  GenericInput Generic;
};

// Nothing here goes into a body. Bucket, MaxResult and NextToken become query parameters, and zero
// or empty ones are left out: MaxResult 50 alone gives "?maxResult=50", and nothing set gives no
// query at all.
struct ListAccessPointsInput {
  std::string AccountID;
  std::string Bucket;
  int64_t MaxResult = 0;
  std::string NextToken;
  GenericInput Generic;
};
// The key is "maxResult" in the singular, while the multi-region list uses "maxResults"; the two
// spellings are not interchangeable.
ZARN_RECORD(ListAccessPointsInput, ZARN_FIELD(Bucket, reflect::InQuery("bucket")),
            ZARN_FIELD(MaxResult, reflect::InQuery("maxResult")), ZARN_FIELD(NextToken, reflect::InQuery("nextToken")));
struct ListAccessPointsOutput {
  RequestInfo Info;
  // Starts as false, so an answer of "{}" reads as a complete, empty list.
  bool IsTruncated = false;
  std::string NextToken;
  std::vector<AccessPoint> AccessPoints;
};
ZARN_RECORD(ListAccessPointsOutput, ZARN_FIELD(IsTruncated), ZARN_FIELD(NextToken), ZARN_FIELD(AccessPoints));

struct Accelerator {
  std::string AcceleratorID;
  std::string AcceleratorName;
  std::string AZ;
};
// The JSON keys are the short "Id" and "Name", so both have to be given explicitly.
ZARN_RECORD(Accelerator, ZARN_FIELD(AcceleratorID, "Id"), ZARN_FIELD(AcceleratorName, "Name"), ZARN_FIELD(AZ));
struct ListBindAcceleratorForAccessPointOutput {
  RequestInfo Info;
  std::vector<Accelerator> Accelerators;
};
ZARN_RECORD(ListBindAcceleratorForAccessPointOutput, ZARN_FIELD(Accelerators));

// The shorter form of an access point listed for an accelerator. It has no bucket, origin or
// creation date; GetAccessPoint returns those.
struct AccessPointSummary {
  std::string AccessPointName;
  std::string Alias;
  AccessPointEndpoints Endpoints;
};
ZARN_RECORD(AccessPointSummary, ZARN_FIELD(AccessPointName, "Name"), ZARN_FIELD(Alias), ZARN_FIELD(Endpoints));
struct ListBindAccessPointForAcceleratorInput {
  std::string AccountID;
  // Sent as one escaped path segment, so an id of "a/b" appears as "a%2Fb".
  std::string AcceleratorID;
  GenericInput Generic;
};
struct ListBindAccessPointForAcceleratorOutput {
  RequestInfo Info;
  std::vector<AccessPointSummary> AccessPoints;
};
ZARN_RECORD(ListBindAccessPointForAcceleratorOutput, ZARN_FIELD(AccessPoints));

// Binding and unbinding an accelerator.
struct AcceleratorBindingInput {
  // Three strings in a row that callers fill by position: account, access point, accelerator. With
  // "ap1" and "acc" the path becomes /accesspoint/ap1/accelerator/acc, both for binding and for
  // unbinding.
  std::string AccountID;
  std::string AccessPointName;
  std::string AcceleratorID;
  GenericInput Generic;
};

// Multi-region access points.
struct BucketAccount {
  std::string Bucket;
  std::string BucketAccountID;
};
// This part of the API spells the key "BucketAccountId", with a small d, whereas the plain access
// point records use "BucketAccountID". Without the explicit key the member name would be used and
// the value would not match.
ZARN_RECORD(BucketAccount, ZARN_FIELD(Bucket), ZARN_FIELD(BucketAccountID, "BucketAccountId"));
struct CreateMultiRegionAccessPointInput {
  std::string AccountID;
  // Sent twice, as the query parameter "name" and as "Name" in the body. An empty name is still
  // sent, as "?name=".
  std::string Name;
  // Unset is written as null, which keeps it distinct from a list that is set but empty.
  std::optional<std::vector<BucketAccount>> Regions;
};
struct MultiRegionAccessPointInput {
  std::string AccountID;
  // Travels in the query, as in "/mrap?name=m", and not in the path as an ordinary access point's
  // name does.
  std::string Name;
};
// The answer's counterpart of BucketAccount, which adds the region.
struct RegionBucket {
  std::string Bucket;
  std::string BucketAccountID;
  std::string Region;
};
ZARN_RECORD(RegionBucket, ZARN_FIELD(Bucket), ZARN_FIELD(BucketAccountID, "BucketAccountId"), ZARN_FIELD(Region));
struct MultiRegionAccessPoint {
  std::string Name;
  std::string Alias;
  std::string Status;
  // A plain integer in the JSON, unlike AccessPoint's CreationDate, which is a timestamp string
  // parsed into a Time.
  int64_t CreatedAt = 0;
  std::vector<RegionBucket> Regions;
};
// Shared by the two records below for the same reason as the access point list above: the derived
// output has to name the inherited fields again.
#define ZARN_OBX_MRAP_FIELDS \
  ZARN_FIELD(Name), ZARN_FIELD(Alias), ZARN_FIELD(Status), ZARN_FIELD(CreatedAt), ZARN_FIELD(Regions)
ZARN_RECORD(MultiRegionAccessPoint, ZARN_OBX_MRAP_FIELDS);
struct GetMultiRegionAccessPointOutput : MultiRegionAccessPoint {
  RequestInfo Info;
};
ZARN_RECORD(GetMultiRegionAccessPointOutput, ZARN_OBX_MRAP_FIELDS);
#undef ZARN_OBX_MRAP_FIELDS
// There is no record for this struct, so the call itself has to turn the members into query
// parameters. An empty token and a zero MaxResults are left out; "t" and 5 give
// "?maxResults=5&nextToken=t".
struct ListMultiRegionAccessPointsInput {
  std::string AccountID;
  std::string NextToken;
  int64_t MaxResults = 0;
};
struct ListMultiRegionAccessPointsOutput {
  RequestInfo Info;
  std::vector<MultiRegionAccessPoint> AccessPoints;
  // This answer has no IsTruncated flag, so the token is the only sign in it of a further page.
  std::string NextToken;
};
ZARN_RECORD(ListMultiRegionAccessPointsOutput, ZARN_FIELD(AccessPoints), ZARN_FIELD(NextToken));

// The QoS policy, a document the client never reads.
struct PutQosPolicyInput {
  std::string AccountID;
  std::string Policy;
  GenericInput Generic;
};
struct AccountInput {
  std::string AccountID;
  GenericInput Generic;
};
struct GetQosPolicyOutput {
  RequestInfo Info;
  // Holds the whole body and has no record, because the text is not decoded. An empty body is a
  // success with an empty Policy.
  std::string Policy;
};

// Dataset queries.
struct QueryRequest {
  // A node of a query tree. An operator such as "and" carries its operands in SubQueries and
  // leaves Field and Value empty, while a comparison such as "eq" on "Size" with "1" fills all
  // three strings and has no SubQueries.
  std::string Operation;
  std::string Field;
  std::string Value;
  // The vector is what lets the type contain itself, since std::vector may be declared with an
  // element type that is still incomplete. Unset is written as null, which is how a leaf ends the
  // recursion.
  std::optional<std::vector<QueryRequest>> SubQueries;
};
ZARN_RECORD(QueryRequest, ZARN_FIELD(Operation), ZARN_FIELD(Field), ZARN_FIELD(Value), ZARN_FIELD(SubQueries));
struct AggregationRequest {
  std::string Field;
  std::string Operation;
};
ZARN_RECORD(AggregationRequest, ZARN_FIELD(Field), ZARN_FIELD(Operation));
// The JSON body of SimpleQuery. Unset members are written too: strings as "", MaxResults as 0 and
// the optional ones as null.
struct SimpleQueryBody {
  std::string DatasetName;
  std::string Sort;
  std::string Order;
  int64_t MaxResults = 0;
  std::string NextToken;
  std::optional<std::vector<std::string>> WithFields;
  std::optional<QueryRequest> Query;
  std::optional<std::vector<AggregationRequest>> Aggregations;
};
ZARN_RECORD(SimpleQueryBody, ZARN_FIELD(DatasetName), ZARN_FIELD(Sort), ZARN_FIELD(Order), ZARN_FIELD(MaxResults),
            ZARN_FIELD(NextToken), ZARN_FIELD(WithFields), ZARN_FIELD(Query), ZARN_FIELD(Aggregations));
// Adds what must stay out of the JSON body to the base that is serialised.
struct SimpleQueryInput : SimpleQueryBody {
  std::string AccountID;
  GenericInput Generic;
};
// QueryText is the query itself, under the JSON key "SemanticQueryInput".
struct SemanticQueryBody {
  std::string DatasetName;
  std::string QueryText;
  std::string SemanticQueryType;
  int64_t MaxResults = 0;
  std::optional<std::vector<std::string>> WithFields;
  std::optional<QueryRequest> Query;
};
// QueryText needs its explicit key because the service's name for it differs from the member's.
ZARN_RECORD(SemanticQueryBody, ZARN_FIELD(DatasetName), ZARN_FIELD(QueryText, "SemanticQueryInput"), ZARN_FIELD(SemanticQueryType),
            ZARN_FIELD(MaxResults), ZARN_FIELD(WithFields), ZARN_FIELD(Query));
struct SemanticQueryInput : SemanticQueryBody {
  std::string AccountID;
  GenericInput Generic;
};

struct GroupResponse {
  std::string Value;
  int64_t Count = 0;
};
ZARN_RECORD(GroupResponse, ZARN_FIELD(Value), ZARN_FIELD(Count));
struct AggregationResponse {
  std::string Field;
  std::string Operation;
  // Starts at 0, so a 0 can also mean that the answer carried only Groups for this aggregation.
  double Value = 0;
  std::vector<GroupResponse> Groups;
};
ZARN_RECORD(AggregationResponse, ZARN_FIELD(Field), ZARN_FIELD(Operation), ZARN_FIELD(Value), ZARN_FIELD(Groups));
struct FileResponse {
  std::string OBXBucketName;
  std::string FileName;
  std::string ETag;
  std::string OBXStorageClass;
  // Kept as text, so a full unsigned 64-bit checksum loses no digits on its way through a JSON
  // number.
  std::string OBXCRC64;
  std::string ServerSideEncryption;
  std::string ServerSideEncryptionCustomerAlgorithm;
  Time FileModifiedTime;
  int64_t Size = 0;
  float Score = 0;
  int64_t OBXTaggingCount = 0;
  std::map<std::string, std::string> OBXTagging;
  std::map<std::string, std::string> OBXUserMeta;
  std::string OBXVersionID;
  std::string OBXObjectType;
  std::string ContentType;
  std::string OBXReplicationStatus;
  bool OBXIsDeleteMarker = false;
  std::string AccountID;
  Time CreateTime;
  std::string Caption;
  std::string Description;
};
// A new member of FileResponse is only filled once it is listed here; both query outputs share
// this record.
ZARN_RECORD(FileResponse, ZARN_FIELD(OBXBucketName), ZARN_FIELD(FileName), ZARN_FIELD(ETag),
            ZARN_FIELD(OBXStorageClass), ZARN_FIELD(OBXCRC64), ZARN_FIELD(ServerSideEncryption),
            ZARN_FIELD(ServerSideEncryptionCustomerAlgorithm), ZARN_FIELD(FileModifiedTime), ZARN_FIELD(Size),
            ZARN_FIELD(Score), ZARN_FIELD(OBXTaggingCount), ZARN_FIELD(OBXTagging), ZARN_FIELD(OBXUserMeta),
            ZARN_FIELD(OBXVersionID), ZARN_FIELD(OBXObjectType), ZARN_FIELD(ContentType),
            ZARN_FIELD(OBXReplicationStatus), ZARN_FIELD(OBXIsDeleteMarker), ZARN_FIELD(AccountID),
            ZARN_FIELD(CreateTime), ZARN_FIELD(Caption), ZARN_FIELD(Description));
struct SimpleQueryOutput {
  RequestInfo Info;
  std::vector<AggregationResponse> Aggregations;
  std::vector<FileResponse> Files;
  std::string NextToken;
};
ZARN_RECORD(SimpleQueryOutput, ZARN_FIELD(Aggregations), ZARN_FIELD(Files), ZARN_FIELD(NextToken));
// Neither this output nor SemanticQueryBody has a token, so a semantic query cannot be continued
// page by page; MaxResults is its only size control.
struct SemanticQueryOutput {
  RequestInfo Info;
  std::vector<FileResponse> Files;
};
ZARN_RECORD(SemanticQueryOutput, ZARN_FIELD(Files));

// Sends PUT with the AccessPointSettings part of the input as JSON and the body's MD5 in
// Content-MD5.
Result<CreateAccessPointOutput> CreateAccessPoint(ClientV2& c, const Ctx& ctx, const CreateAccessPointInput* in);
// A null input comes back as an error before anything is sent.
Result<GetAccessPointOutput> GetAccessPoint(ClientV2& c, const Ctx& ctx, const AccessPointInput* in);
Result<ListAccessPointsOutput> ListAccessPoints(ClientV2& c, const Ctx& ctx, const ListAccessPointsInput* in);
Result<RequestInfo> DeleteAccessPoint(ClientV2& c, const Ctx& ctx, const AccessPointInput* in);
Result<ListBindAcceleratorForAccessPointOutput> ListBindAcceleratorForAccessPoint(ClientV2& c, const Ctx& ctx,
                                                                                  const AccessPointInput* in);
Result<ListBindAccessPointForAcceleratorOutput> ListBindAccessPointForAccelerator(
    ClientV2& c, const Ctx& ctx, const ListBindAccessPointForAcceleratorInput* in);
Result<RequestInfo> BindAcceleratorWithAccessPoint(ClientV2& c, const Ctx& ctx, const AcceleratorBindingInput* in);
Result<RequestInfo> UnbindAcceleratorWithAccessPoint(ClientV2& c, const Ctx& ctx, const AcceleratorBindingInput* in);
// Sends POST with a JSON body and its MD5, and returns only the RequestInfo; the alias and status
// have to be fetched with GetMultiRegionAccessPoint.
Result<RequestInfo> CreateMultiRegionAccessPoint(ClientV2& c, const Ctx& ctx,
                                                 const CreateMultiRegionAccessPointInput* in);
Result<GetMultiRegionAccessPointOutput> GetMultiRegionAccessPoint(ClientV2& c, const Ctx& ctx,
                                                                  const MultiRegionAccessPointInput* in);
Result<RequestInfo> DeleteMultiRegionAccessPoint(ClientV2& c, const Ctx& ctx, const MultiRegionAccessPointInput* in);
Result<ListMultiRegionAccessPointsOutput> ListMultiRegionAccessPoints(ClientV2& c, const Ctx& ctx,
                                                                      const ListMultiRegionAccessPointsInput* in);
// The policy goes byte for byte, without its MD5; 204 only.
Result<RequestInfo> PutQosPolicy(ClientV2& c, const Ctx& ctx, const PutQosPolicyInput* in);
// The answer's body as it is.
Result<GetQosPolicyOutput> GetQosPolicy(ClientV2& c, const Ctx& ctx, const AccountInput* in);
Result<RequestInfo> DeleteQosPolicy(ClientV2& c, const Ctx& ctx, const AccountInput* in);
// Both queries POST to /datasetquery and differ in the "mode" parameter, "SimpleQuery" here and
// "SemanticQuery" below.
Result<SimpleQueryOutput> SimpleQuery(ClientV2& c, const Ctx& ctx, const SimpleQueryInput* in);
Result<SemanticQueryOutput> SemanticQuery(ClientV2& c, const Ctx& ctx, const SemanticQueryInput* in);

}  // namespace zarn::obx
