/*
 * Uploads whole objects and adds data to objects at an offset. An upload is validated, its body
 * wrapped for checksumming and progress, then sent, and the checksum compared before the answer is
 * unpacked. An append first looks up the bucket type: "hns" buckets take a route that may create
 * the object through the upload path or else sends a "modify", and other buckets get a plain
 * "append". Both kinds of append request go through one sender and differ in marker, answer header
 * and the optional headers they carry.
 */
#include "obx/object_write.h"

#include "base/gofmt/gofmt.h"
#include "obx/bucket.h"
#include "obx/errors.h"
#include "obx/frame.h"
#include "obx/object.h"

namespace zarn::obx {

namespace {

// Zero counts as not set and gives an empty string, so a limit of 800 becomes "800" and a limit of
// 0 becomes "".
std::string Decimal(int64_t v) { return v == 0 ? "" : std::to_string(v); }


// Stores straight into the header map, replacing what is there. If two keys end up with the same
// canonical name, the one later in map order wins.
void ApplyMeta(RequestBuilder& b, const std::map<std::string, std::string>& meta) {
  for (const auto& [k, v] : meta) {
    std::string key = b.DisableEncodingMeta ? k : EscapeHeader(k, false);
    std::string value = b.DisableEncodingMeta ? v : EscapeHeader(v, false);
    b.Header[CanonicalName("X-Obx-Meta-" + key)] = {value};
  }
}

std::string Disposition(const RequestBuilder& b, const std::string& v) {
  return b.DisableEncodingMeta ? v : EncodeContentDisposition(v);
}

// Shared by uploads and full appends. The length header comes from the caller's own field, and a
// length worked out from the stream is set separately by the sender. X-Obx-Forbid-Overwrite is
// given a value even when the switch is off, which is why the append path erases it afterwards.
void ApplyBasic(RequestBuilder& b, const PutObjectBasicInput& in) {
  b.WithHeader("Content-Length", Decimal(in.ContentLength))
      .WithHeader("Content-MD5", in.ContentMD5)
      .WithHeader("X-Obx-Content-Sha256", in.ContentSHA256)
      .WithHeader("Cache-Control", in.CacheControl)
      .WithHeader("Content-Disposition", Disposition(b, in.ContentDisposition))
      .WithHeader("Content-Encoding", in.ContentEncoding)
      .WithHeader("Content-Language", in.ContentLanguage)
      .WithHeader("Content-Type", in.ContentType)
      .WithHeader("Expires", in.Expires ? HttpDate(*in.Expires) : "")
      .WithHeader("X-Obx-Acl", in.ACL)
      .WithHeader("X-Obx-Grant-Full-Control", in.GrantFullControl)
      .WithHeader("X-Obx-Grant-Read", in.GrantRead)
      .WithHeader("X-Obx-Grant-Read-Acp", in.GrantReadAcp)
      .WithHeader("X-Obx-Grant-Write-Acp", in.GrantWriteAcp)
      .WithHeader("X-Obx-Callback", in.Callback)
      .WithHeader("X-Obx-Callback-Var", in.CallbackVar)
      .WithHeader("X-Obx-Website-Redirect-Location", in.WebsiteRedirectLocation)
      .WithHeader("X-Obx-Storage-Class", in.StorageClass)
      .WithHeader("X-Obx-Server-Side-Encryption-Customer-Algorithm", in.SSECAlgorithm)
      .WithHeader("X-Obx-Server-Side-Encryption-Customer-Key", in.SSECKey)
      .WithHeader("X-Obx-Server-Side-Encryption-Customer-Key-MD5", in.SSECKeyMD5)
      .WithHeader("X-Obx-Server-Side-Encryption", in.ServerSideEncryption)
      .WithHeader("X-Obx-Server-Side-Encryption-Kms-Key-Id", in.ServerSideEncryptionKeyID)
      .WithHeader("X-Obx-Traffic-Limit", Decimal(in.TrafficLimit))
      .WithHeader("X-Obx-Forbid-Overwrite", in.ForbidOverwrite ? "true" : "false")
      .WithHeader("X-Obx-If-Match", in.IfMatch)
      .WithHeader("X-Obx-Tagging", in.Tagging)
      .WithHeader("X-Obx-Object-Expires", Decimal(in.ObjectExpires))
      .WithHeader("X-Obx-Video-Operations", in.VideoOperations);
  ApplyMeta(b, in.Meta);
}


// A positive length from the caller wins without consulting the stream. Zero or less means "not
// given", and the stream is asked instead. The result can be negative, which callers treat as
// unknown.
int64_t BodyLength(int64_t given, const httpx::Reader* content) {
  return given > 0 ? given : TryResolveLength(content);
}

}  // namespace

// The name, algorithm, ACL and storage class checks all come before the body is wrapped, so bad
// input fails with the stream untouched. Content may be null: body and checksum reader then both
// stay null.
Result<PutObjectV2Output> PutObjectV2(ClientV2& c, const Ctx& ctx, const PutObjectV2Input& in) {
  const auto& basic = in.Basic;
  if (Error err = ValidNames(basic.Bucket, basic.Key, c.isCustomDomain)) return Fail(err);
  // An empty algorithm is allowed, and the comparison is case-sensitive, so "aes256" is refused.
  if (!basic.SSECAlgorithm.empty() && basic.SSECAlgorithm != "AES256" && basic.SSECAlgorithm != "kms") {
    return Fail(errs::InvalidSSECAlgorithm());
  }
  if (Error err = CheckAcl(basic.ACL)) return Fail(err);
  if (Error err = CheckStorageClass(basic.StorageClass)) return Fail(err);

  int64_t length = BodyLength(basic.ContentLength, in.Content.get());
  std::shared_ptr<CrcReader> crc;
  std::shared_ptr<httpx::Reader> body;
  if (in.Content) {
    body = WrapReader(in.Content, length, basic.Listener, basic.Limiter, &crc, 0, c.enableCRC);
  }

  // The retry rule follows what the caller's stream can do.
  auto rule = BodyRetryRule(in.Content.get(), StatusCodeRule());
  if (!rule) return Fail(rule.error());
  auto [on_retry, classifier] = std::move(*rule);

  auto b = NewBuilder(c, basic.Bucket, basic.Key);
  b.SetGeneric(in.Generic);
  // An unknown length is not set on the request at all. A length of 0 is known and is set.
  if (length >= 0) b.WithContentLength(length);
  ApplyBasic(b, basic);
  b.WithRetry(on_retry, classifier);
  // A trailer is enabled only if the caller gave no Content-MD5 and the client has not switched
  // trailers off.
  b.WithEnableTrailer(basic.ContentMD5.empty() && !c.disableTrailerHeader);
  SetExpectHeader(c, b, length);

  auto res = b.Send(ctx, "PUT", body, RoundTripper(c, 200, {}, true));
  if (!res) return Fail(res.error());
  // Closes the response on every return from here on, including the error returns. It must be
  // declared after the failure check above, since it needs a valid response.
  struct Closer {
    Response& r;
    ~Closer() { r.Close(); }
  } closer{*res};
  // A mismatch fails the call even though the server has already answered with success, so an
  // error here does not prove that nothing was stored.
  if (Error err = CheckCrc64(*res, crc.get())) return Fail(err);
  PutObjectV2Output out;
  out.Info = res->Info();
  // The body is read only if a callback was requested. A failed read turns the whole call into an
  // error.
  if (!basic.Callback.empty() && res->Body) {
    auto data = httpx::ReadAll(*res->Body);
    if (!data) return Fail(OutputError(*res, "obx: read callback result err:" + data.error().Text(), true));
    out.CallbackResult = *data;
  }
  const auto& h = res->Header;
  out.ETag = h.Get("ETag");
  out.SSECAlgorithm = h.Get("X-Obx-Server-Side-Encryption-Customer-Algorithm");
  out.SSECKeyMD5 = h.Get("X-Obx-Server-Side-Encryption-Customer-Key-MD5");
  out.VersionID = h.Get("X-Obx-Version-Id");
  // A missing value becomes 0, so callers cannot tell it from a checksum that really is 0.
  out.HashCrc64ecma = HeaderUint(h, "X-Obx-Hash-Crc64ecma").value_or(0);
  out.ServerSideEncryption = h.Get("X-Obx-Server-Side-Encryption");
  out.ServerSideEncryptionKeyID = h.Get("X-Obx-Server-Side-Encryption-Kms-Key-Id");
  return out;
}

// A file that cannot be opened fails before any request. If the caller gave no length, PutObjectV2
// asks the opened reader for it.
Result<PutObjectV2Output> PutObjectFromFile(ClientV2& c, const Ctx& ctx, const PutObjectFromFileInput& in) {
  auto file = FileReader::Open(in.FilePath);
  if (!file) return Fail(file.error());
  PutObjectV2Input put{in.Basic, *file, in.Generic};
  return PutObjectV2(c, ctx, put);
}

namespace {

// The header fields an append shares with an upload.
PutObjectBasicInput AppendHeaders(const AppendObjectV2Input& in) {
  // Bucket, key, length, listener and limiter are not copied. Whoever uses the result for a real
  // upload must fill them in, as HnsAppendObject does.
  PutObjectBasicInput h;
  h.ContentMD5 = in.ContentMD5;
  h.ContentSHA256 = in.ContentSHA256;
  h.CacheControl = in.CacheControl;
  h.ContentDisposition = in.ContentDisposition;
  h.ContentEncoding = in.ContentEncoding;
  h.ContentLanguage = in.ContentLanguage;
  h.ContentType = in.ContentType;
  h.Expires = in.Expires;
  h.ACL = in.ACL;
  h.GrantFullControl = in.GrantFullControl;
  h.GrantRead = in.GrantRead;
  h.GrantReadAcp = in.GrantReadAcp;
  h.GrantWriteAcp = in.GrantWriteAcp;
  h.WebsiteRedirectLocation = in.WebsiteRedirectLocation;
  h.StorageClass = in.StorageClass;
  h.TrafficLimit = in.TrafficLimit;
  h.IfMatch = in.IfMatch;
  h.ObjectExpires = in.ObjectExpires;
  h.Meta = in.Meta;
  return h;
}

// Holds the strings that differ between the two append requests. For "modify", the next offset is
// read from X-Obx-Next-Modify-Offset.
struct AppendRoad {
  const char* marker;         // "append" or "modify"
  const char* offset_header;  // the answer's next-offset header
  const char* offset_name;    // as the error text names it
};

Result<AppendObjectV2Output> SendAppend(ClientV2& c, const Ctx& ctx, const AppendObjectV2Input& in, int64_t length,
                                        const AppendRoad& road, bool full_headers) {
  std::shared_ptr<CrcReader> crc;
  std::shared_ptr<httpx::Reader> body;
  if (in.Content) {
    // The running checksum starts from the caller's value for the earlier data, where an upload
    // starts from 0.
    body = WrapReader(in.Content, length, in.Listener, in.Limiter, &crc, in.PreHashCrc64ecma, c.enableCRC);
  }
  auto b = NewBuilder(c, in.Bucket, in.Key);
  b.SetGeneric(in.Generic);
  b.WithQuery(road.marker, "");
  b.WithQuery("offset", std::to_string(in.Offset));
  if (full_headers) {
    PutObjectBasicInput h = AppendHeaders(in);
    h.ContentLength = in.ContentLength;
    ApplyBasic(b, h);
    // The upload-only switch is not part of an append.
    b.Header.erase("X-Obx-Forbid-Overwrite");
  } else {
    // A modify carries just the traffic limit from the optional fields. ACL, metadata, content
    // type and the rest are not sent on this route.
    b.WithHeader("X-Obx-Traffic-Limit", Decimal(in.TrafficLimit));
  }
  if (length >= 0) b.WithContentLength(length);
  // Both retry hooks are null here, while PutObjectV2 derives them from what the stream can do.
  b.WithRetry(nullptr, nullptr);
  SetExpectHeader(c, b, length);
  auto res = b.Send(ctx, "POST", body, RoundTripper(c, 200, {}, true));
  if (!res) return Fail(res.error());
  struct Closer {
    Response& r;
    ~Closer() { r.Close(); }
  } closer{*res};
  // The raw text is kept for the error message, where an absent header shows as a quoted empty
  // string.
  std::string next = res->Header.Get(road.offset_header);
  auto offset = HeaderInt(res->Header, road.offset_header);
  // Without a readable next offset the caller could not continue, so the call fails even after a
  // successful status. This comes before the checksum comparison.
  if (!offset) {
    return Fail(OutputError(
        *res, std::string("obx: server return unexpected ") + road.offset_name + " header " + gofmt::Quote(next), true));
  }
  if (Error err = CheckCrc64(*res, crc.get())) return Fail(err);
  AppendObjectV2Output out;
  out.Info = res->Info();
  if (full_headers) out.VersionID = res->Header.Get("X-Obx-Version-Id");
  out.NextAppendOffset = *offset;
  out.HashCrc64ecma = HeaderUint(res->Header, "X-Obx-Hash-Crc64ecma").value_or(0);
  return out;
}

constexpr AppendRoad kAppend{"append", "X-Obx-Next-Append-Offset", "Next-Append-Offset"};
constexpr AppendRoad kModify{"modify", "X-Obx-Next-Modify-Offset", "Next-Modify-Offset"};
constexpr const char* kNoSuchObjectEC = "0017-00000003";

// Decides between creating and modifying. A missing object is uploaded whole, and otherwise the
// data is sent as a modify at the given offset.
Result<AppendObjectV2Output> HnsAppendObject(ClientV2& c, const Ctx& ctx, const AppendObjectV2Input& in) {
  int64_t length = BodyLength(in.ContentLength, in.Content.get());
  // Only a start at offset 0 can mean a new object, so other offsets skip the HEAD. An unknown
  // length skips it too, because the create branch reports the length as the next offset.
  if (in.Offset == 0 && length >= 0) {
    HeadObjectV2Input head_in;
    head_in.Bucket = in.Bucket;
    head_in.Key = in.Key;
    head_in.Generic = in.Generic;
    auto head = HeadObjectV2(c, ctx, &head_in);
    if (head) {
      // An object that already has data does not end at offset 0, so the call stops before sending
      // the body. An existing empty object goes on to the modify.
      if (head->Meta.ContentLength > 0) return Fail(NewClientError("obx: The object offset of this modify not matched."));
    } else {
      const auto* se = AsError<ObxServerError>(head.error());
      if (!se) return Fail(head.error());
      // Both the status and the code must match. Another server error, such as a 403, falls
      // through to the modify, whose own answer then decides.
      if (se->Info.StatusCode == 404 && se->Info.EcCode == kNoSuchObjectEC) {
        // The object does not exist yet: it is created, never overwritten.
        PutObjectV2Input put;
        auto& p = put.Basic;
        // This replaces the whole struct, so it must come before the single fields are set below.
        p = AppendHeaders(in);
        // The create carries neither the append's precondition nor its expiry.
        p.IfMatch.clear();
        p.ObjectExpires = 0;
        p.Bucket = in.Bucket;
        p.Key = in.Key;
        p.Listener = in.Listener;
        p.Limiter = in.Limiter;
        // Covers the gap between the HEAD and this upload: if another writer creates the object
        // meanwhile, the server is asked not to replace it.
        p.ForbidOverwrite = true;
        p.ContentLength = length;
        put.Content = in.Content;
        put.Generic = in.Generic;
        auto up = PutObjectV2(c, ctx, put);
        if (!up) return Fail(up.error());
        AppendObjectV2Output out;
        out.Info = up->Info;
        // The data started at offset 0, so the next offset equals the length: after 5 bytes it is
        // 5.
        out.NextAppendOffset = length;
        out.HashCrc64ecma = up->HashCrc64ecma;
        return out;
      }
    }
  }
  // Works on a copy because the caller's input is const.
  AppendObjectV2Input modify = in;
  modify.ContentLength = length;
  auto out = SendAppend(c, ctx, modify, length, kModify, false);
  return out;
}

}  // namespace

// Names are checked before the bucket type is looked up. That lookup can fail by itself, and its
// error ends the call with no data sent.
Result<AppendObjectV2Output> AppendObjectV2(ClientV2& c, const Ctx& ctx, const AppendObjectV2Input& in) {
  if (Error err = ValidNames(in.Bucket, in.Key, c.isCustomDomain)) return Fail(err);
  auto type = c.getBucketType(ctx, in.Bucket);
  if (!type) return Fail(type.error());
  if (*type == "hns") return HnsAppendObject(c, ctx, in);
  // No HEAD is made on this route, even at offset 0. The offset goes out as given and the server
  // judges it.
  return SendAppend(c, ctx, in, BodyLength(in.ContentLength, in.Content.get()), kAppend, true);
}

}  // namespace zarn::obx
