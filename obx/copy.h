// Copies on the service's side: a whole object, or a byte range of one into
// a part of a multipart upload. The request names its source in
// "X-Obx-Copy-Source"; a copy answered 200 may still have failed, so the
// answer's body is read before success is reported.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "base/reflect/record.h"
#include "obx/builder.h"
#include "obx/frame.h"
#include "obx/request.h"

namespace zarn::obx {

class ClientV2;

// The source's preconditions and customer key, and the destination's
// customer key and pace.
struct CopySourceConditions {
  std::string CopySourceIfMatch;
  Time CopySourceIfModifiedSince;
  std::string CopySourceIfNoneMatch;
  Time CopySourceIfUnmodifiedSince;
  std::string CopySourceSSECAlgorithm;
  std::string CopySourceSSECKey;
  std::string CopySourceSSECKeyMD5;
  std::string SSECKey;
  std::string SSECKeyMD5;
  std::string SSECAlgorithm;
  int64_t TrafficLimit = 0;
};
ZARN_RECORD(CopySourceConditions, ZARN_FIELD(CopySourceIfMatch, reflect::InHeader("X-Obx-Copy-Source-If-Match")),
            ZARN_FIELD(CopySourceIfModifiedSince, reflect::InHeader("X-Obx-Copy-Source-If-Modified-Since")),
            ZARN_FIELD(CopySourceIfNoneMatch, reflect::InHeader("X-Obx-Copy-Source-If-None-Match")),
            ZARN_FIELD(CopySourceIfUnmodifiedSince, reflect::InHeader("X-Obx-Copy-Source-If-Unmodified-Since")),
            ZARN_FIELD(CopySourceSSECAlgorithm,
                       reflect::InHeader("X-Obx-Copy-Source-Server-Side-Encryption-Customer-Algorithm")),
            ZARN_FIELD(CopySourceSSECKey, reflect::InHeader("X-Obx-Copy-Source-Server-Side-Encryption-Customer-Key")),
            ZARN_FIELD(CopySourceSSECKeyMD5,
                       reflect::InHeader("X-Obx-Copy-Source-Server-Side-Encryption-Customer-Key-MD5")),
            ZARN_FIELD(SSECKey, reflect::InHeader("X-Obx-Server-Side-Encryption-Customer-Key")),
            ZARN_FIELD(SSECKeyMD5, reflect::InHeader("X-Obx-Server-Side-Encryption-Customer-Key-MD5")),
            ZARN_FIELD(SSECAlgorithm, reflect::InHeader("X-Obx-Server-Side-Encryption-Customer-Algorithm")),
            ZARN_FIELD(TrafficLimit, reflect::InHeader("X-Obx-Traffic-Limit")));

struct CopyObjectInput {
  std::string Bucket;
  std::string Key;
  std::string SrcBucket;
  std::string SrcKey;
  std::string SrcVersionID;
  ObjectHeaders Headers;
  CopySourceConditions Conditions;
  std::string ServerSideEncryption;
  std::string ServerSideEncryptionKeyID;
  bool ForbidOverwrite = false;
  std::string IfMatch;
  std::string MetadataDirective;
  std::string Tagging;
  int64_t ObjectExpires = 0;
  std::string TaggingDirective;
  std::map<std::string, std::string> Meta;
  GenericInput Generic;
};
ZARN_RECORD(CopyObjectInput, ZARN_FIELD(SrcVersionID, reflect::InQuery("versionId")),
            ZARN_FIELD(Headers), ZARN_FIELD(Conditions),
            ZARN_FIELD(ServerSideEncryption, reflect::InHeader("X-Obx-Server-Side-Encryption")),
            ZARN_FIELD(ServerSideEncryptionKeyID, reflect::InHeader("X-Obx-Server-Side-Encryption-Kms-Key-Id")),
            ZARN_FIELD(ForbidOverwrite, reflect::InHeader("X-Obx-Forbid-Overwrite")),
            ZARN_FIELD(IfMatch, reflect::InHeader("X-Obx-If-Match")),
            ZARN_FIELD(MetadataDirective, reflect::InHeader("X-Obx-Metadata-Directive")),
            ZARN_FIELD(Tagging, reflect::InHeader("X-Obx-Tagging")),
            ZARN_FIELD(ObjectExpires, reflect::InHeader("X-Obx-Object-Expires")),
            ZARN_FIELD(TaggingDirective, reflect::InHeader("X-Obx-Tagging-Directive")),
            ZARN_FIELD(Meta, reflect::InHeaders("X-Obx-Meta-")));

struct CopyObjectOutput {
  RequestInfo Info;
  std::string VersionID;
  std::string SourceVersionID;
  std::string ETag;
  std::string LastModified;
  std::string SSECAlgorithm;
  std::string SSECKeyMD5;
  std::string ServerSideEncryption;
  std::string ServerSideEncryptionKeyID;
};

struct UploadPartCopyV2Input {
  std::string Bucket;
  std::string Key;
  std::string UploadID;
  int64_t PartNumber = 0;
  std::string SrcBucket;
  std::string SrcKey;
  std::string SrcVersionID;
  int64_t CopySourceRangeStart = 0;
  int64_t CopySourceRangeEnd = 0;
  std::string CopySourceRange;
  CopySourceConditions Conditions;
  GenericInput Generic;
};
ZARN_RECORD(UploadPartCopyV2Input, ZARN_FIELD(UploadID, reflect::InQuery("uploadId")),
            ZARN_FIELD(PartNumber, reflect::InQuery("partNumber")),
            ZARN_FIELD(SrcVersionID, reflect::InQuery("versionId")), ZARN_FIELD(Conditions));

struct UploadPartCopyV2Output {
  RequestInfo Info;
  int64_t PartNumber = 0;
  std::string ETag;
  Time LastModified;
  std::string CopySourceVersionID;
  std::string ServerSideEncryption;
  std::string ServerSideEncryptionKeyID;
  std::string SSECAlgorithm;
  std::string SSECKeyMD5;
};

// "bytes=<start>-<start+size-1>", "bytes=<start>-", "bytes=0-<size-1>",
// or "" (the whole source), by which of the two are given.
std::string CopyRange(std::optional<int64_t> start, std::optional<int64_t> size);
// "bytes=<start>-<end>", or "" when end is 0 or below start.
std::string CopyRangeV2(int64_t start, int64_t end);

// The error a 200 answer may carry in its body.
struct AnswerError {
  std::string Code;
  std::string Message;
  std::string RequestID;
  std::string HostID;
  std::string Resource;
  std::string EC;
};
ZARN_RECORD(AnswerError, ZARN_FIELD(Code, "Code"), ZARN_FIELD(Message, "Message"), ZARN_FIELD(RequestID, "RequestId"),
            ZARN_FIELD(HostID, "HostId"), ZARN_FIELD(Resource, "Resource"), ZARN_FIELD(EC, "EC"));
// The server error that `body` describes, with the answer's identity and `key`.
Error ErrorOfAnswer(const Response& answer, const AnswerError& body, const std::string& key);

// Sends the copy that `op` describes, from the source, with the copy rule
// (server errors only, no hook), and reads its answer: a 200 without an
// ETag is the failure its body describes (with `dest_key`), never retried.
struct CopyAnswered {
  std::string ETag;
  std::string LastModified;
  Response answer;  // for its headers
};
Result<CopyAnswered> SendCopy(Operation& op, const Ctx& ctx, const std::string& src_bucket,
                              const std::string& src_key, const std::string& dest_key);

// The output of a whole-object copy: the answer's JSON and headers (the
// encryption fields included, on both faces).
CopyObjectOutput CopyOutput(const CopyAnswered& a);

Result<CopyObjectOutput> CopyObject(ClientV2& c, const Ctx& ctx, const CopyObjectInput* in);
Result<UploadPartCopyV2Output> UploadPartCopyV2(ClientV2& c, const Ctx& ctx, const UploadPartCopyV2Input* in);

}  // namespace zarn::obx
