// Multipart upload: start an upload, send its numbered parts (streamed,
// their CRC-64 computed as they are sent), complete it with the list of
// parts or abort it, and list the parts of an upload and the uploads in a
// bucket.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "base/reflect/record.h"
#include "obx/acl.h"
#include "obx/builder.h"
#include "obx/frame.h"
#include "obx/readers.h"
#include "obx/request.h"

namespace zarn::obx {

// Declared only, since the functions below take the client by reference; code that uses its
// members must include obx/client.h.
class ClientV2;

// A finished part: its number and the ETag the service gave it.
struct UploadedPartV2 {
  // A completion reads only PartNumber and ETag from this struct, so a caller may leave
  // LastModified and Size at their defaults.
  int64_t PartNumber = 0;
  std::string ETag;
  Time LastModified;
  int64_t Size = 0;
};
ZARN_RECORD(UploadedPartV2, ZARN_FIELD(PartNumber, "PartNumber"), ZARN_FIELD(ETag, "ETag"),
            ZARN_FIELD(LastModified, "LastModified"), ZARN_FIELD(Size, "Size"));

// One entry of a completion body.
struct CompletedPart {
  int64_t PartNumber = 0;
  std::string ETag;
};
ZARN_RECORD(CompletedPart, ZARN_FIELD(PartNumber, "PartNumber"), ZARN_FIELD(ETag, "ETag"));

// The body of a completion: the parts by ascending number.
struct PartsToComplete {
  std::vector<CompletedPart> Parts;
};
ZARN_RECORD(PartsToComplete, ZARN_FIELD(Parts, "Parts"));

// Bucket and Key are missing from the record below because they are given to the operation
// directly, as the target of the request. The record says where the other values go, in the query
// or in a header; Generic is handed over on its own as well.
struct CreateMultipartUploadV2Input {
  std::string Bucket;
  std::string Key;
  std::string EncodingType;
  ObjectHeaders Headers;
  std::string SSECAlgorithm;
  std::string SSECKey;
  std::string SSECKeyMD5;
  std::string ServerSideEncryption;
  std::string ServerSideEncryptionKeyID;
  bool ForbidOverwrite = false;
  std::string Tagging;
  int64_t ObjectExpires = 0;
  std::map<std::string, std::string> Meta;
  GenericInput Generic;
};
ZARN_RECORD(CreateMultipartUploadV2Input, ZARN_FIELD(EncodingType, reflect::InQuery("encoding-type")),
            ZARN_FIELD(Headers),
            ZARN_FIELD(SSECAlgorithm, reflect::InHeader("X-Obx-Server-Side-Encryption-Customer-Algorithm")),
            ZARN_FIELD(SSECKey, reflect::InHeader("X-Obx-Server-Side-Encryption-Customer-Key")),
            ZARN_FIELD(SSECKeyMD5, reflect::InHeader("X-Obx-Server-Side-Encryption-Customer-Key-MD5")),
            ZARN_FIELD(ServerSideEncryption, reflect::InHeader("X-Obx-Server-Side-Encryption")),
            ZARN_FIELD(ServerSideEncryptionKeyID, reflect::InHeader("X-Obx-Server-Side-Encryption-Kms-Key-Id")),
            ZARN_FIELD(ForbidOverwrite, reflect::InHeader("X-Obx-Forbid-Overwrite")),
            ZARN_FIELD(Tagging, reflect::InHeader("X-Obx-Tagging")),
            ZARN_FIELD(ObjectExpires, reflect::InHeader("X-Obx-Object-Expires")),
            ZARN_FIELD(Meta, reflect::InHeaders("X-Obx-Meta-")));

// Bucket, Key and UploadID come from the answer's body and the rest from its headers. UploadID
// ties the part uploads, the completion and the abort to this upload, so the caller must keep it.
struct CreateMultipartUploadV2Output {
  RequestInfo Info;
  std::string Bucket;
  std::string Key;
  std::string UploadID;
  std::string SSECAlgorithm;
  std::string SSECKeyMD5;
  std::string EncodingType;
  std::string ServerSideEncryption;
  std::string ServerSideEncryptionKeyID;
};

// Shared by the two ways to send a part, from a reader and from a file.
struct UploadPartBasicInput {
  std::string Bucket;
  std::string Key;
  std::string UploadID;
  // Must be set: 0, the default, is refused before sending.
  int64_t PartNumber = 0;
  // Setting it turns the trailer off for this part; left empty, the client's own setting decides.
  std::string ContentMD5;
  std::string SSECAlgorithm;
  std::string SSECKey;
  std::string SSECKeyMD5;
  std::string ServerSideEncryptionKeyID;
  int64_t TrafficLimit = 0;
  // Listener and Limiter act through the wrapper put around the content, so they have no place in
  // the record and no effect on a part without content.
  std::shared_ptr<DataTransferListener> Listener;
  std::shared_ptr<RateLimiter> Limiter;
  std::string ServerSideEncryption;
};
ZARN_RECORD(UploadPartBasicInput, ZARN_FIELD(UploadID, reflect::InQuery("uploadId")),
            ZARN_FIELD(PartNumber, reflect::InQuery("partNumber")),
            ZARN_FIELD(ContentMD5, reflect::InHeader("Content-MD5")),
            ZARN_FIELD(SSECAlgorithm, reflect::InHeader("X-Obx-Server-Side-Encryption-Customer-Algorithm")),
            ZARN_FIELD(SSECKey, reflect::InHeader("X-Obx-Server-Side-Encryption-Customer-Key")),
            ZARN_FIELD(SSECKeyMD5, reflect::InHeader("X-Obx-Server-Side-Encryption-Customer-Key-MD5")),
            ZARN_FIELD(ServerSideEncryptionKeyID, reflect::InHeader("X-Obx-Server-Side-Encryption-Kms-Key-Id")),
            ZARN_FIELD(TrafficLimit, reflect::InHeader("X-Obx-Traffic-Limit")));

struct UploadPartV2Input {
  UploadPartBasicInput Basic;
  std::shared_ptr<httpx::Reader> Content;
  int64_t ContentLength = 0;
  GenericInput Generic;
};
ZARN_RECORD(UploadPartV2Input, ZARN_FIELD(Basic), ZARN_FIELD(ContentLength, reflect::InHeader("Content-Length")));

// PartNumber repeats the input's, and together with ETag it is what the completion list needs from
// this part. HashCrc64ecma is 0 when the answer has no such header.
struct UploadPartV2Output {
  RequestInfo Info;
  int64_t PartNumber = 0;
  std::string ETag;
  std::string SSECAlgorithm;
  std::string SSECKeyMD5;
  uint64_t HashCrc64ecma = 0;
  std::string ServerSideEncryption;
  std::string ServerSideEncryptionKeyID;
};

struct UploadPartFromFileInput {
  UploadPartBasicInput Basic;
  std::string FilePath;
  uint64_t Offset = 0;
  int64_t PartSize = 0;
  GenericInput Generic;
};

struct CompleteMultipartUploadV2Input {
  std::string Bucket;
  std::string Key;
  bool CompleteAll = false;
  std::string UploadID;
  std::string Callback;
  std::string CallbackVar;
  bool ForbidOverwrite = false;
  // May be in any order, as the body is sorted by number before it is sent.
  std::vector<UploadedPartV2> Parts;
  GenericInput Generic;
};
// CompleteAll and Parts are left out because the completion handles them itself: the flag becomes
// the header X-Obx-Complete-All with the value yes, and the parts become the JSON body.
ZARN_RECORD(CompleteMultipartUploadV2Input, ZARN_FIELD(UploadID, reflect::InQuery("uploadId")),
            ZARN_FIELD(Callback, reflect::InHeader("X-Obx-Callback")),
            ZARN_FIELD(CallbackVar, reflect::InHeader("X-Obx-Callback-Var")),
            ZARN_FIELD(ForbidOverwrite, reflect::InHeader("X-Obx-Forbid-Overwrite")));

// Bucket, Key and CompletedParts can only come from a decoded body, so they stay empty when the
// input has a Callback; ETag and Location are then read from headers. The version, checksum and
// encryption values are looked up in the headers either way.
struct CompleteMultipartUploadV2Output {
  RequestInfo Info;
  std::string Bucket;
  std::string Key;
  std::string ETag;
  std::string Location;
  std::vector<UploadedPartV2> CompletedParts;
  std::string VersionID;
  uint64_t HashCrc64ecma = 0;
  std::string CallbackResult;
  std::string ServerSideEncryption;
  std::string ServerSideEncryptionKeyID;
};
ZARN_RECORD(CompleteMultipartUploadV2Output, ZARN_FIELD(Bucket), ZARN_FIELD(Key), ZARN_FIELD(ETag),
            ZARN_FIELD(Location), ZARN_FIELD(CompletedParts), ZARN_FIELD(VersionID), ZARN_FIELD(HashCrc64ecma),
            ZARN_FIELD(CallbackResult), ZARN_FIELD(ServerSideEncryption), ZARN_FIELD(ServerSideEncryptionKeyID));

// An empty UploadID is refused before sending, as nothing else in the input says which upload of
// the key to drop.
struct AbortMultipartUploadInput {
  std::string Bucket;
  std::string Key;
  std::string UploadID;
  GenericInput Generic;
};
ZARN_RECORD(AbortMultipartUploadInput, ZARN_FIELD(UploadID, reflect::InQuery("uploadId")));

struct ListPartsInput {
  std::string Bucket;
  std::string Key;
  std::string UploadID;
  // For the next page, set this to the NextPartNumberMarker of an answer whose IsTruncated is
  // true. If that answer gave 20, the next request carries part-number-marker=20.
  int64_t PartNumberMarker = 0;
  int64_t MaxParts = 0;
  std::string EncodingType;
  GenericInput Generic;
};
ZARN_RECORD(ListPartsInput, ZARN_FIELD(UploadID, reflect::InQuery("uploadId")),
            ZARN_FIELD(PartNumberMarker, reflect::InQuery("part-number-marker")),
            ZARN_FIELD(MaxParts, reflect::InQuery("max-parts")),
            ZARN_FIELD(EncodingType, reflect::InQuery("encoding-type")));

struct ListPartsOutput {
  RequestInfo Info;
  std::string Bucket;
  std::string Key;
  std::string UploadID;
  int64_t PartNumberMarker = 0;
  int64_t MaxParts = 0;
  bool IsTruncated = false;
  std::string EncodingType;
  int64_t NextPartNumberMarker = 0;
  std::string StorageClass;
  // The type needs its namespace here: the member has the same name, which would otherwise change
  // what Owner means inside the struct.
  obx::Owner Owner;
  std::vector<UploadedPartV2> Parts;
};
ZARN_RECORD(ListPartsOutput, ZARN_FIELD(Bucket), ZARN_FIELD(Key), ZARN_FIELD(UploadID), ZARN_FIELD(PartNumberMarker),
            ZARN_FIELD(MaxParts), ZARN_FIELD(IsTruncated), ZARN_FIELD(EncodingType),
            ZARN_FIELD(NextPartNumberMarker), ZARN_FIELD(StorageClass), ZARN_FIELD(Owner), ZARN_FIELD(Parts));

struct ListMultipartUploadsV2Input {
  std::string Bucket;
  std::string Prefix;
  std::string Delimiter;
  // Both markers are needed to go on after a page, because one key can have several uploads under
  // way: NextKeyMarker goes into KeyMarker and NextUploadIDMarker into UploadIDMarker.
  std::string KeyMarker;
  std::string UploadIDMarker;
  int64_t MaxUploads = 0;
  std::string EncodingType;
  GenericInput Generic;
};
ZARN_RECORD(ListMultipartUploadsV2Input, ZARN_FIELD(Prefix, reflect::InQuery("prefix")),
            ZARN_FIELD(Delimiter, reflect::InQuery("delimiter")), ZARN_FIELD(KeyMarker, reflect::InQuery("key-marker")),
            ZARN_FIELD(UploadIDMarker, reflect::InQuery("upload-id-marker")),
            ZARN_FIELD(MaxUploads, reflect::InQuery("max-uploads")),
            ZARN_FIELD(EncodingType, reflect::InQuery("encoding-type")));

struct ListedUpload {
  std::string Key;
  std::string UploadID;
  obx::Owner Owner;
  std::string StorageClass;
  Time Initiated;
};
ZARN_RECORD(ListedUpload, ZARN_FIELD(Key), ZARN_FIELD(UploadID), ZARN_FIELD(Owner), ZARN_FIELD(StorageClass),
            ZARN_FIELD(Initiated));

struct ListedCommonPrefix {
  std::string Prefix;
  // Optional, so that a prefix without a time can be told apart from one whose time happens to
  // equal the default.
  std::optional<Time> LastModified;
};
ZARN_RECORD(ListedCommonPrefix, ZARN_FIELD(Prefix, "Prefix"), ZARN_FIELD(LastModified, "LastModified"));

// One page of the listing; IsTruncated tells whether to ask again with the two Next markers. Info
// is not in the record below, as it is set from the answer itself and not from the decoded body.
struct ListMultipartUploadsV2Output {
  RequestInfo Info;
  std::string Bucket;
  std::string Prefix;
  std::string KeyMarker;
  std::string UploadIDMarker;
  int64_t MaxUploads = 0;
  std::string Delimiter;
  bool IsTruncated = false;
  std::string EncodingType;
  std::string NextKeyMarker;
  std::string NextUploadIDMarker;
  std::vector<ListedCommonPrefix> CommonPrefixes;
  std::vector<ListedUpload> Uploads;
};
ZARN_RECORD(ListMultipartUploadsV2Output, ZARN_FIELD(Bucket), ZARN_FIELD(Prefix), ZARN_FIELD(KeyMarker),
            ZARN_FIELD(UploadIDMarker), ZARN_FIELD(MaxUploads), ZARN_FIELD(Delimiter), ZARN_FIELD(IsTruncated),
            ZARN_FIELD(EncodingType), ZARN_FIELD(NextKeyMarker), ZARN_FIELD(NextUploadIDMarker),
            ZARN_FIELD(CommonPrefixes), ZARN_FIELD(Uploads));

// The completion body of `parts`, sorted by ascending part number.
MarshaledInput PartsBody(std::vector<CompletedPart> parts);

// Comes first in the order of calls, since the later ones need the UploadID it returns. A null
// `in` is returned as an error, and so is an empty key.
Result<CreateMultipartUploadV2Output> CreateMultipartUploadV2(ClientV2& c, const Ctx& ctx,
                                                              const CreateMultipartUploadV2Input* in);
// The body streams; a retry starts it again when the caller's reader can
// reset or seek, and a body that can do neither is sent once.
Result<UploadPartV2Output> UploadPartV2(ClientV2& c, const Ctx& ctx, const UploadPartV2Input* in);
// PartSize bytes of the file from Offset (to its end when PartSize is 0).
Result<UploadPartV2Output> UploadPartFromFile(ClientV2& c, const Ctx& ctx, const UploadPartFromFileInput* in);
// Comes after the part uploads, whose numbers and ETags it sends unless CompleteAll is set.
Result<CompleteMultipartUploadV2Output> CompleteMultipartUploadV2(ClientV2& c, const Ctx& ctx,
                                                                  const CompleteMultipartUploadV2Input* in);
Result<RequestInfo> AbortMultipartUpload(ClientV2& c, const Ctx& ctx, const AbortMultipartUploadInput* in);
// Returns one page per call and does not follow the marker itself; a caller who wants the whole
// list loops while IsTruncated is true.
Result<ListPartsOutput> ListParts(ClientV2& c, const Ctx& ctx, const ListPartsInput* in);
Result<ListMultipartUploadsV2Output> ListMultipartUploadsV2(ClientV2& c, const Ctx& ctx,
                                                            const ListMultipartUploadsV2Input* in);

}  // namespace zarn::obx
