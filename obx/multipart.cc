/*
 * Sends the requests of a multipart upload and turns the answers into output structs. A call
 * checks its input before sending, builds an Operation from client, bucket and key, lets Params
 * read the input's record, picks a retry rule and names the one status that counts as success.
 * Results come from the answer's headers, its body or both. Nothing is kept here between calls:
 * the caller carries the upload ID from the creation to the later calls, and the part numbers and
 * ETags from the part uploads to the completion.
 */
#include "obx/multipart.h"

#include <algorithm>

#include "base/reflect/record_codec.h"
#include "obx/client.h"
#include "obx/errors.h"

namespace zarn::obx {

// The outputs listed here are filled by DecodeInto, while CompletedPart and PartsToComplete are
// written as the completion body. A type from this list that another one holds stands above its
// holder.
ZARN_RECORD_CODEC(UploadedPartV2);
ZARN_RECORD_CODEC(CompletedPart);
ZARN_RECORD_CODEC(PartsToComplete);
ZARN_RECORD_CODEC(CompleteMultipartUploadV2Output);
ZARN_RECORD_CODEC(ListPartsOutput);
ZARN_RECORD_CODEC(ListedUpload);
ZARN_RECORD_CODEC(ListedCommonPrefix);
ZARN_RECORD_CODEC(ListMultipartUploadsV2Output);

namespace {

// The answer of a creation.
struct MultipartUpload {
  std::string Bucket;
  std::string Key;
  std::string UploadID;
};
// The answer's name for the ID is "UploadId", which differs from the member in the case of its
// last letter, so the spelling must stay as given.
ZARN_RECORD(MultipartUpload, ZARN_FIELD(Bucket, "Bucket"), ZARN_FIELD(Key, "Key"), ZARN_FIELD(UploadID, "UploadId"));
ZARN_RECORD_CODEC(MultipartUpload);

}  // namespace

MarshaledInput PartsBody(std::vector<CompletedPart> parts) {
  // The list is this function's own copy, so sorting leaves the caller's order alone. Numbers 3,
  // 1, 2 come out as 1, 2, 3. Entries with equal numbers are all kept, in no fixed order among
  // themselves, as std::sort is not stable.
  std::sort(parts.begin(), parts.end(),
            [](const CompletedPart& a, const CompletedPart& b) { return a.PartNumber < b.PartNumber; });
  return MarshalInput(reflect::ToJSON(PartsToComplete{std::move(parts)}));
}

Result<CreateMultipartUploadV2Output> CreateMultipartUploadV2(ClientV2& c, const Ctx& ctx,
                                                              const CreateMultipartUploadV2Input* in) {
  if (!in) return Fail(errs::InputIsNil());
  if (Error err = ValidBucketName(in->Bucket, c.isCustomDomain)) return Fail(err);
  if (in->Key.empty()) return Fail(errs::InvalidObjectNameLength());
  if (Error err = CheckSSECAlgorithm(in->SSECAlgorithm)) return Fail(err);
  if (Error err = CheckAcl(in->Headers.ACL)) return Fail(err);
  if (Error err = CheckStorageClass(in->Headers.StorageClass)) return Fail(err);
  Operation op(c, in->Bucket, in->Key);
  // The creation has no body, so there is nothing to rewind before another try and the retry hook
  // is null.
  op.Generic(in->Generic).Sub("uploads").Params(*in).Retry(nullptr, PartServerErrorRule());
  auto res = op.Send(ctx, "POST", 200);
  if (!res) return Fail(res.error());
  MultipartUpload answer;
  if (Error err = DecodeInto(*res, answer)) return Fail(err);
  const auto& h = res->Header;
  CreateMultipartUploadV2Output out;
  out.Info = res->Info();
  out.Bucket = answer.Bucket;
  out.Key = answer.Key;
  out.UploadID = answer.UploadID;
  out.SSECAlgorithm = h.Get("X-Obx-Server-Side-Encryption-Customer-Algorithm");
  out.SSECKeyMD5 = h.Get("X-Obx-Server-Side-Encryption-Customer-Key-MD5");
  out.EncodingType = h.Get("Content-Encoding");
  out.ServerSideEncryption = h.Get("X-Obx-Server-Side-Encryption");
  out.ServerSideEncryptionKeyID = h.Get("X-Obx-Server-Side-Encryption-Kms-Key-Id");
  return out;
}

Result<UploadPartV2Output> UploadPartV2(ClientV2& c, const Ctx& ctx, const UploadPartV2Input* in) {
  if (!in) return Fail(errs::InvalidInputData());
  const auto& basic = in->Basic;
  if (Error err = ValidNames(basic.Bucket, basic.Key, c.isCustomDomain)) return Fail(err);
  if (Error err = CheckSSECAlgorithm(basic.SSECAlgorithm)) return Fail(err);
  if (basic.PartNumber == 0) return Fail(errs::InvalidPartNumber());
  if (basic.UploadID.empty()) return Fail(errs::InvalidUploadID());

  // 0 means the caller gave no length, and the reader is asked for it. A length that is negative
  // after that is unknown, and no content length is set on the builder further down.
  int64_t length = in->ContentLength != 0 ? in->ContentLength : TryResolveLength(in->Content.get());
  std::shared_ptr<CrcReader> crc;
  std::shared_ptr<httpx::Reader> body;
  BodyRetry rule;
  if (in->Content) {
    body = WrapReader(in->Content, length, basic.Listener, basic.Limiter, &crc, 0, c.enableCRC);
    // The rule is chosen from the caller's own reader, not from the wrapper around it, because
    // that reader is what has to go back to its start before another try. Without content the rule
    // stays empty.
    auto chosen = BodyRetryRule(in->Content.get(), PartServerErrorRule());
    if (!chosen) return Fail(chosen.error());
    rule = std::move(*chosen);
  }

  Operation op(c, basic.Bucket, basic.Key);
  op.Generic(in->Generic).Params(*in).Retry(rule.hook, rule.classifier).Body(body);
  auto& b = op.builder();
  if (length >= 0) b.WithContentLength(length);
  b.WithEnableTrailer(basic.ContentMD5.empty() && !c.disableTrailerHeader);
  SetExpectHeader(c, b, length);
  auto res = op.Send(ctx, "PUT", 200, {}, true);
  if (!res) return Fail(res.error());
  // Status 200 is not enough: the checksum gathered while the body streamed is held against the
  // answer, which is possible only after the send. An error here fails the call although the
  // service answered with success.
  if (Error err = CheckCrc64(*res, crc.get())) return Fail(err);
  const auto& h = res->Header;
  UploadPartV2Output out;
  out.Info = res->Info();
  out.PartNumber = basic.PartNumber;
  out.ETag = h.Get("ETag");
  out.SSECAlgorithm = h.Get("X-Obx-Server-Side-Encryption-Customer-Algorithm");
  out.SSECKeyMD5 = h.Get("X-Obx-Server-Side-Encryption-Customer-Key-MD5");
  out.HashCrc64ecma = HeaderUint(h, "X-Obx-Hash-Crc64ecma").value_or(0);
  out.ServerSideEncryption = h.Get("X-Obx-Server-Side-Encryption");
  out.ServerSideEncryptionKeyID = h.Get("X-Obx-Server-Side-Encryption-Kms-Key-Id");
  return out;
}

Result<UploadPartV2Output> UploadPartFromFile(ClientV2& c, const Ctx& ctx, const UploadPartFromFileInput* in) {
  if (!in) return Fail(errs::InvalidInputData());
  auto file = FileReader::Open(in->FilePath);
  if (!file) return Fail(file.error());
  std::shared_ptr<httpx::Reader> body = *file;
  if (in->PartSize > 0) body = std::make_shared<WindowReader>(*file, in->PartSize);
  auto moved = (*file)->Seek(static_cast<int64_t>(in->Offset), Whence::kStart);
  if (!moved) return Fail(moved.error());
  UploadPartV2Input part;
  part.Basic = in->Basic;
  part.Content = std::move(body);
  // A PartSize of 0 is passed on as a length not given, which makes UploadPartV2 ask the reader.
  // Names, part number and upload ID are checked there too, after the file has been opened.
  part.ContentLength = in->PartSize;
  part.Generic = in->Generic;
  return UploadPartV2(c, ctx, &part);
}

Result<CompleteMultipartUploadV2Output> CompleteMultipartUploadV2(ClientV2& c, const Ctx& ctx,
                                                                  const CompleteMultipartUploadV2Input* in) {
  if (!in) return Fail(errs::InputIsNil());
  if (Error err = ValidNames(in->Bucket, in->Key, c.isCustomDomain)) return Fail(err);
  Operation op(c, in->Bucket, in->Key);
  op.Generic(in->Generic).Params(*in);
  // The two ways exclude each other: either a header asks for completion with all parts and no
  // list is sent, or the caller lists the parts. Giving both, or neither, fails before sending.
  if (in->CompleteAll) {
    if (!in->Parts.empty()) return Fail(errs::CompleteAllAndParts());
    op.builder().Header["X-Obx-Complete-All"] = {"yes"};
    op.Retry(nullptr, ServerErrorRule());
  } else {
    if (in->Parts.empty()) return Fail(errs::AtLeastOnePart());
    std::vector<CompletedPart> parts;
    for (const auto& p : in->Parts) parts.push_back({p.PartNumber, p.ETag});
    // This request has a body, so a retry needs the hook that starts it over; the branch above
    // sends none and passes null.
    op.Json(PartsBody(std::move(parts)), false).Retry(OnRetryFromStart, ServerErrorRule());
  }
  auto res = op.Send(ctx, "POST", 200);
  if (!res) return Fail(res.error());
  const auto& h = res->Header;
  CompleteMultipartUploadV2Output out;
  out.HashCrc64ecma = HeaderUint(h, "X-Obx-Hash-Crc64ecma").value_or(0);
  out.VersionID = h.Get("X-Obx-Version-Id");
  // With a callback the body is the callback's answer, handed on as raw text and read up to a size
  // limit. A failed read is returned as an error even though the status was 200.
  if (!in->Callback.empty()) {
    if (res->Body) {
      auto data = httpx::ReadAll(*res->Body, httpx::kMaxAnswerBytes);
      if (!data) return Fail(OutputError(*res, "obx: read callback result err:" + data.error().Text(), true));
      out.CallbackResult = std::move(*data);
    }
    out.ETag = h.Get("ETag");
    out.Location = h.Get("Location");
  } else if (Error err = DecodeInto(*res, out)) {
    return Fail(err);
  }
  out.Info = res->Info();
  out.ServerSideEncryption = h.Get("X-Obx-Server-Side-Encryption");
  out.ServerSideEncryptionKeyID = h.Get("X-Obx-Server-Side-Encryption-Kms-Key-Id");
  return out;
}

Result<RequestInfo> AbortMultipartUpload(ClientV2& c, const Ctx& ctx, const AbortMultipartUploadInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  if (Error err = ValidNames(in->Bucket, in->Key, c.isCustomDomain)) return Fail(err);
  if (in->UploadID.empty()) return Fail(errs::InvalidUploadID());
  Operation op(c, in->Bucket, in->Key);
  op.Generic(in->Generic).Params(*in).Retry(nullptr, ServerErrorRule());
  // Success is 204 here, not the 200 of the other calls, because there is no body to return.
  auto res = op.Send(ctx, "DELETE", 204);
  if (!res) return Fail(res.error());
  return res->Info();
}

Result<ListPartsOutput> ListParts(ClientV2& c, const Ctx& ctx, const ListPartsInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  if (Error err = ValidNames(in->Bucket, in->Key, c.isCustomDomain)) return Fail(err);
  Operation op(c, in->Bucket, in->Key);
  op.Generic(in->Generic).Params(*in).Retry(nullptr, StatusCodeRule());
  auto res = op.Send(ctx, "GET", 200);
  if (!res) return Fail(res.error());
  ListPartsOutput out;
  out.Info = res->Info();
  if (Error err = DecodeInto(*res, out)) return Fail(err);
  return out;
}

Result<ListMultipartUploadsV2Output> ListMultipartUploadsV2(ClientV2& c, const Ctx& ctx,
                                                            const ListMultipartUploadsV2Input* in) {
  if (!in) return Fail(errs::InputIsNil());
  if (Error err = ValidBucketName(in->Bucket, c.isCustomDomain)) return Fail(err);
  // The listing covers a whole bucket, so the key is empty and only the bucket name is checked.
  Operation op(c, in->Bucket, "");
  op.Generic(in->Generic).Sub("uploads").Params(*in).Retry(nullptr, StatusCodeRule());
  auto res = op.Send(ctx, "GET", 200);
  if (!res) return Fail(res.error());
  ListMultipartUploadsV2Output out;
  out.Info = res->Info();
  if (Error err = DecodeInto(*res, out)) return Fail(err);
  return out;
}

}  // namespace zarn::obx
