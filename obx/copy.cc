/*
 * Asks the service to copy an object, or a range of one as an upload part, without the data
 * passing through the client. CopyObject and UploadPartCopyV2 check their input, prepare an
 * Operation and hand it to SendCopy, which sends it and decides from the body whether the copy
 * worked. On success the body's values and the whole response travel back in a CopyAnswered, and
 * the outputs are filled from its headers. On failure ErrorOfAnswer turns the body into a server
 * error.
 */
#include "obx/copy.h"

#include "base/reflect/record_codec.h"
#include "obx/client.h"
#include "obx/errors.h"

namespace zarn::obx {

ZARN_RECORD_CODEC(AnswerError);

namespace {

// The answer of a copy or a part copy.
struct CopyAnswer {
  // Decides the outcome: a filled ETag means the copy was made, an empty one means that Error
  // describes the failure.
  std::string ETag;
  std::string LastModified;
  AnswerError Error;
};
ZARN_RECORD(CopyAnswer, ZARN_FIELD(ETag, "ETag"), ZARN_FIELD(LastModified, "LastModified"),
            ZARN_FIELD(Error, "Error"));
ZARN_RECORD_CODEC(CopyAnswer);

}  // namespace

// The caller must have set its parameters and headers on op already, because this function sends
// it.
Result<CopyAnswered> SendCopy(Operation& op, const Ctx& ctx, const std::string& src_bucket,
                              const std::string& src_key, const std::string& dest_key) {
  op.builder().WithCopySource(src_bucket, src_key);
  op.Retry(nullptr, ServerErrorRule());
  auto res = op.Send(ctx, "PUT", 200);
  if (!res) return Fail(res.error());
  Response& answer = *res;
  CopyAnswer body;
  if (Error err = DecodeInto(answer, body)) return Fail(err);
  // Status 200 alone does not prove success, since the body may carry an error instead of an ETag.
  // The response is moved out only on this path, so the error path below can still read it.
  if (!body.ETag.empty()) return CopyAnswered{body.ETag, body.LastModified, std::move(answer)};
  return Fail(ErrorOfAnswer(answer, body.Error, dest_key));
}

// Combines two sources: code, message and resource come from the body, the request id and URL from
// the response. The key is passed in by the caller; SendCopy gives the destination key.
Error ErrorOfAnswer(const Response& answer, const AnswerError& body, const std::string& key) {
  ObxServerError e;
  e.Base.Message = body.Message;
  e.Base.RequestUrl = answer.RequestUrl;
  e.Base.EcCode = body.EC;
  e.Base.ReqID = answer.Header.Get("X-Obx-Request-Id");
  e.Info = answer.Info();
  e.Code = body.Code;
  e.HostID = body.HostID;
  e.Resource = body.Resource;
  e.EC = body.EC;
  e.Key = key;
  return NewServerError(std::move(e));
}


// HTTP ranges include their last byte, hence the minus one: start 100 and size 50 give
// "bytes=100-149". A start alone runs to the end of the object, a size of 50 alone gives
// "bytes=0-49", and neither gives an empty string.
std::string CopyRange(std::optional<int64_t> start, std::optional<int64_t> size) {
  if (start && size) return "bytes=" + std::to_string(*start) + "-" + std::to_string(*start + *size - 1);
  if (start) return "bytes=" + std::to_string(*start) + "-";
  if (size) return "bytes=0-" + std::to_string(*size - 1);
  return "";
}

// Here end is itself the last byte, so 0 and 9 give "bytes=0-9". An end of 0 counts as unset, and
// an end before the start also yields no range.
std::string CopyRangeV2(int64_t start, int64_t end) {
  if (end == 0 || end < start) return "";
  return "bytes=" + std::to_string(start) + "-" + std::to_string(end);
}

CopyObjectOutput CopyOutput(const CopyAnswered& a) {
  const auto& h = a.answer.Header;
  CopyObjectOutput out;
  out.Info = a.answer.Info();
  out.ETag = a.ETag;
  out.LastModified = a.LastModified;
  out.VersionID = h.Get("X-Obx-Version-Id");
  out.SourceVersionID = h.Get("X-Obx-Copy-Source-Version-Id");
  out.SSECAlgorithm = h.Get("X-Obx-Server-Side-Encryption-Customer-Algorithm");
  out.SSECKeyMD5 = h.Get("X-Obx-Server-Side-Encryption-Customer-Key-MD5");
  out.ServerSideEncryption = h.Get("X-Obx-Server-Side-Encryption");
  out.ServerSideEncryptionKeyID = h.Get("X-Obx-Server-Side-Encryption-Kms-Key-Id");
  return out;
}

Result<CopyObjectOutput> CopyObject(ClientV2& c, const Ctx& ctx, const CopyObjectInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  // The source is named in a header, so its name is checked even on a
  // custom domain.
  if (Error err = IsValidBucketName(in->SrcBucket)) return Fail(err);
  // The destination check is told about the custom domain, unlike the source check above.
  if (Error err = ValidBucketName(in->Bucket, c.isCustomDomain)) return Fail(err);
  if (in->Key.empty() || in->SrcKey.empty()) return Fail(errs::InvalidObjectNameLength());
  if (Error err = CheckMetadataDirective(in->MetadataDirective)) return Fail(err);
  // Built only after the checks have passed, so refused input never gets as far as a request.
  Operation op(c, in->Bucket, in->Key);
  op.Generic(in->Generic).Params(*in);
  auto body = SendCopy(op, ctx, in->SrcBucket, in->SrcKey, in->Key);
  if (!body) return Fail(body.error());
  return CopyOutput(*body);
}

Result<UploadPartCopyV2Output> UploadPartCopyV2(ClientV2& c, const Ctx& ctx, const UploadPartCopyV2Input* in) {
  if (!in) return Fail(errs::InputIsNil());
  if (Error err = ValidBucketName(in->Bucket, c.isCustomDomain)) return Fail(err);
  if (Error err = IsValidBucketName(in->SrcBucket)) return Fail(err);
  if (in->SrcKey.empty() || in->Key.empty()) return Fail(errs::InvalidObjectNameLength());
  if (in->UploadID.empty()) return Fail(errs::InvalidUploadID());
  Operation op(c, in->Bucket, in->Key);
  op.Generic(in->Generic).Params(*in);
  // A range given as text wins and is used unchanged; the numeric start and end count only when it
  // is empty.
  std::string range =
      in->CopySourceRange.empty() ? CopyRangeV2(in->CopySourceRangeStart, in->CopySourceRangeEnd) : in->CopySourceRange;
  op.builder().WithHeader("X-Obx-Copy-Source-Range", range);
  auto body = SendCopy(op, ctx, in->SrcBucket, in->SrcKey, in->Key);
  if (!body) return Fail(body.error());
  const auto& h = body->answer.Header;
  UploadPartCopyV2Output out;
  out.Info = body->answer.Info();
  // Echoed from the input, so the caller can pair the ETag with its part.
  out.PartNumber = in->PartNumber;
  out.ETag = body->ETag;
  // Taken from the response header and parsed into a time, whereas CopyOutput keeps the body's
  // text.
  out.LastModified = ParseHttpDate(h.Get("Last-Modified"));
  out.CopySourceVersionID = h.Get("X-Obx-Copy-Source-Version-Id");
  out.ServerSideEncryption = h.Get("X-Obx-Server-Side-Encryption");
  out.ServerSideEncryptionKeyID = h.Get("X-Obx-Server-Side-Encryption-Kms-Key-Id");
  out.SSECAlgorithm = h.Get("X-Obx-Server-Side-Encryption-Customer-Algorithm");
  out.SSECKeyMD5 = h.Get("X-Obx-Server-Side-Encryption-Customer-Key-MD5");
  return out;
}

}  // namespace zarn::obx
