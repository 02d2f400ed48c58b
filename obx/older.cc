/*
 * Turns the older calls into requests on the ClientV2 that both handles refer to. Most bucket
 * calls wrap their arguments in an input struct and forward to a free function, while most object
 * calls refuse an empty key, build a request with NewBuilder or Operation, choose a retry rule,
 * send it with an expected status and copy headers or decoded JSON into the output. The retry rule
 * depends on whether the body can be sent again, so any seek-back hook has to be made before the
 * content is read. An error is returned at once, before the answer is used. Answers to requests
 * sent through a builder here are closed by a scope guard, whereas GetObject passes its open body
 * on to the caller.
 */
#include "obx/older.h"

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "base/jsonx/json.h"
#include "base/reflect/record_codec.h"
#include "base/url/url.h"
#include "obx/errors.h"

namespace zarn::obx {

namespace {

// Closes an answer's body on every path.
struct Closing {
  // Only a reference is held, so the answer must outlive the guard. Each use declares the guard
  // after the result it refers to, and locals are destroyed in reverse order, so Close runs while
  // the answer still exists.
  Response& r;
  ~Closing() { r.Close(); }
};

}  // namespace

Result<obx::Bucket> Client::Bucket(const std::string& name) const {
  // This check is what lets the handle's own methods use name_ without checking it again. The
  // handle points at the ClientV2, not at this Client, so it may outlive this object but not the
  // ClientV2.
  if (Error err = IsValidBucketName(name)) return Fail(err);
  return obx::Bucket(c_, name);
}

Result<std::string> Client::PreSignedURL(const std::string& method, const std::string& bucket, const std::string& key,
                                         std::chrono::nanoseconds ttl,
                                         const std::vector<BuilderOption>& options) const {
  // Only builds and signs: Send is not called here, and neither the bucket name nor the key is
  // checked in this method.
  return NewBuilder(c_, bucket, key, options).PreSignedURL(method, ttl);
}

Result<CreateBucketOutput> Client::CreateBucket(const Ctx& ctx, const CreateBucketInput& in) const {
  if (Error err = IsValidBucketName(in.Bucket)) return Fail(err);
  // The empty key makes the request address the bucket itself.
  auto b = NewBuilder(c_, in.Bucket, "");
  WithGrantHeaders(b, in.ACL, in.GrantFullControl, in.GrantRead, in.GrantReadAcp, in.GrantWrite, in.GrantWriteAcp);
  auto res = b.Send(ctx, "PUT", nullptr, RoundTripper(c_, 200));
  if (!res) return Fail(res.error());
  // The guard comes after the error check because there is an answer to close only on success. The
  // output in the return statement is built before the guard's destructor runs, so the header is
  // still there to read.
  Closing closing{*res};
  return CreateBucketOutput{res->Info(), res->Header.Get("Location")};
}

Result<HeadBucketOutput> Client::HeadBucket(const Ctx& ctx, const std::string& bucket,
                                            const std::vector<BuilderOption>& options) const {
  // The obx:: prefix is needed here and in the calls below: inside the class the plain name finds
  // the member, which hides the free function of the same name.
  return obx::HeadBucket(c_, ctx, HeadBucketInput{bucket}, options);
}

Result<DeleteBucketOutput> Client::DeleteBucket(const Ctx& ctx, const std::string& bucket) const {
  return obx::DeleteBucket(c_, ctx, DeleteBucketInput{bucket});
}

Result<ListBucketsOutput> Client::ListBuckets(const Ctx& ctx, const ListBucketsInput&) const {
  return obx::ListBuckets(c_, ctx, ListBucketsInput{});
}

Result<GetBucketVersioningOutput> Client::GetBucketVersioning(const Ctx& ctx, const std::string& bucket) const {
  // The input lives on this stack frame and is passed by address, which is enough because the call
  // returns its result before the frame ends.
  BucketInput in{bucket, {}};
  return obx::GetBucketVersioning(c_, ctx, &in);
}

Result<GetBucketPolicyV2Output> Client::GetBucketPolicy(const Ctx& ctx, const std::string& bucket) const {
  BucketInput in{bucket, {}};
  return obx::GetBucketPolicyV2(c_, ctx, &in);
}

Result<RequestInfo> Client::PutBucketPolicy(const Ctx& ctx, const std::string& bucket,
                                            const BucketPolicy& policy) const {
  // The policy text goes on as the caller wrote it; it is neither parsed nor reformatted here.
  PutBucketPolicyV2Input in{bucket, policy.Policy, {}};
  return obx::PutBucketPolicyV2(c_, ctx, &in);
}

Result<RequestInfo> Client::DeleteBucketPolicy(const Ctx& ctx, const std::string& bucket) const {
  BucketInput in{bucket, {}};
  return obx::DeleteBucketPolicyV2(c_, ctx, &in);
}

Result<GetBucketACLOutput> Client::GetBucketACL(const Ctx& ctx, const GetBucketACLInput* in,
                                                const std::vector<BuilderOption>& options) const {
  return obx::GetBucketACL(c_, ctx, in, options);
}

Result<RequestInfo> Client::PutBucketACL(const Ctx& ctx, const PutBucketACLInput* in,
                                         const std::vector<BuilderOption>& options) const {
  return obx::PutBucketACL(c_, ctx, in, options);
}

Result<GetObjectAclOutput> Bucket::GetObjectAcl(const Ctx& ctx, const std::string& key,
                                                const std::vector<BuilderOption>& options) const {
  // An empty key must be refused before the builder is made, since CreateBucket uses an empty key
  // to address the bucket itself and the request would no longer name an object.
  if (key.empty()) return Fail(errs::InvalidObjectNameLength());
  auto b = NewBuilder(*client_, name_, key, options);
  b.WithQuery("acl", "");
  b.WithRetry(OnRetryFromStart, std::make_shared<StatusCodeClassifier>());
  auto res = b.Send(ctx, "GET", nullptr, RoundTripper(*client_, 200));
  if (!res) return Fail(res.error());
  Closing closing{*res};
  // The JSON is decoded into its own record and then moved into the output, because the output
  // also carries values that come from the answer and its headers rather than from the body.
  ObjectAclRules body;
  if (Error err = DecodeOutput(*res, body)) return Fail(err);
  GetObjectAclOutput out;
  out.Info = res->Info();
  out.VersionID = res->Header.Get("X-Obx-Version-Id");
  out.Owner = std::move(body.Owner);
  out.Grants = std::move(body.Grants);
  out.BucketOwnerEntrusted = body.BucketOwnerEntrusted;
  out.IsDefault = body.IsDefault;
  return out;
}

Result<RequestInfo> Bucket::PutObjectAcl(const Ctx& ctx, const PutObjectAclInput& in,
                                         const std::vector<BuilderOption>& options) const {
  if (in.Key.empty()) return Fail(errs::InvalidObjectNameLength());
  std::shared_ptr<httpx::Reader> body;
  // With no rules the body stays null and the request has none. Rules and grant are tested
  // separately, so when both are given both are sent, and this method does not choose between
  // them.
  if (in.AclRules) body = std::make_shared<BytesReader>(jsonx::Marshal(reflect::ToJSON(*in.AclRules)));
  auto b = NewBuilder(*client_, name_, in.Key, options);
  b.WithQuery("acl", "").WithQuery("versionId", in.VersionID);
  if (in.AclGrant) {
    b.WithHeader("X-Obx-Acl", in.AclGrant->ACL)
        .WithHeader("X-Obx-Grant-Full-Control", in.AclGrant->GrantFullControl)
        .WithHeader("X-Obx-Grant-Read", in.AclGrant->GrantRead)
        .WithHeader("X-Obx-Grant-Read-Acp", in.AclGrant->GrantReadAcp)
        .WithHeader("X-Obx-Grant-Write-Acp", in.AclGrant->GrantWriteAcp);
  }
  // The body, if there is one, was just built in memory and is unread, so its beginning is the
  // right place to repeat from. PutObject cannot assume that, as its content may arrive partly
  // read.
  b.WithRetry(OnRetryFromStart, std::make_shared<StatusCodeClassifier>());
  auto res = b.Send(ctx, "PUT", body, RoundTripper(*client_, 200));
  if (!res) return Fail(res.error());
  Closing closing{*res};
  return res->Info();
}

Result<PutObjectOutput> Bucket::PutObject(const Ctx& ctx, const std::string& key,
                                          std::shared_ptr<httpx::Reader> content,
                                          const std::vector<BuilderOption>& options) const {
  if (key.empty()) return Fail(errs::InvalidObjectNameLength());
  // Must run before Send, while the content still stands where the caller left it. There are three
  // outcomes: an error ends the call, a hook allows retries, and an empty hook means the content
  // cannot be sought back. A reader handed over at byte 100 is returned to 100 on a retry, not to
  // 0.
  auto hook = SeekBackHook(content.get());
  if (!hook) return Fail(hook.error());
  auto b = NewBuilder(*client_, name_, key, options);
  if (*hook) {
    b.WithRetry(std::move(*hook), std::make_shared<StatusCodeClassifier>());
  } else {
    // Passing null for both turns retries off: after a failed attempt part of the content may be
    // consumed, and a second attempt would send only the rest.
    b.WithRetry(nullptr, nullptr);
  }
  // The hook was made from the raw pointer, so the reader must stay alive for as long as Send may
  // retry; ownership is moved into the call only after the hook exists.
  auto res = b.Send(ctx, "PUT", std::move(content), RoundTripper(*client_, 200));
  if (!res) return Fail(res.error());
  Closing closing{*res};
  const auto& h = res->Header;
  // The values are matched to PutObjectOutput's fields by position, and four of them are
  // neighbouring strings, so reordering the struct would still compile and silently mix them up.
  return PutObjectOutput{res->Info(), h.Get("ETag"), h.Get("X-Obx-Version-Id"),
                         h.Get("X-Obx-Server-Side-Encryption-Customer-Algorithm"),
                         h.Get("X-Obx-Server-Side-Encryption-Customer-Key-MD5")};
}

Result<AppendObjectOutput> Bucket::AppendObject(const Ctx& ctx, const std::string& key,
                                                std::shared_ptr<httpx::Reader> content, int64_t offset,
                                                const std::vector<BuilderOption>& options) const {
  if (key.empty()) return Fail(errs::InvalidObjectNameLength());
  auto b = NewBuilder(*client_, name_, key, options);
  b.WithQuery("append", "").WithQuery("offset", std::to_string(offset));
  // Never repeated, even if the content could seek: when an answer is lost, the caller cannot tell
  // whether the bytes were already added, and a second POST would carry the same, possibly
  // outdated, offset.
  b.WithRetry(nullptr, nullptr);
  auto res = b.Send(ctx, "POST", std::move(content), RoundTripper(*client_, 200, {}, true));
  if (!res) return Fail(res.error());
  Closing closing{*res};
  std::string next = res->Header.Get("X-Obx-Next-Append-Offset");
  auto parsed = ParseInt64(next);
  // By now the status was the expected 200, so this error does not mean that nothing was appended.
  // A caller should find out the object's length before trying again.
  if (!parsed) {
    return Fail(Error::New("obx: server return unexpected Next-Append-Offset header " + gofmt::Quote(next)));
  }
  return AppendObjectOutput{res->Info(), res->Header.Get("ETag"), *parsed};
}

namespace {

// Shared by GetObject and HeadObject so that both report metadata alike. Dates stay as the text
// the service sent. The flag turns off decoding for the disposition and is passed on for the user
// metadata, so one client setting governs both.
ObjectMeta ReadObjectMeta(const Response& r, bool encoding_off) {
  const auto& h = r.Header;
  ObjectMeta m;
  m.ContentLength = r.ContentLength;
  m.ContentType = h.Get("Content-Type");
  m.ContentMD5 = h.Get("Content-MD5");
  m.ContentLanguage = h.Get("Content-Language");
  m.ContentEncoding = h.Get("Content-Encoding");
  std::string disposition = h.Get("Content-Disposition");
  auto decoded = url::QueryUnescape(disposition);
  // The raw text is kept when decoding is switched off and also when it fails, so a malformed
  // value does not fail the read. For example, "a%20b.txt" becomes "a b.txt", while a value ending
  // in a lone "%" is returned unchanged.
  m.ContentDisposition = encoding_off || !decoded ? disposition : *decoded;
  m.LastModified = h.Get("Last-Modified");
  m.CacheControl = h.Get("Cache-Control");
  m.Expires = h.Get("Expires");
  m.ETag = h.Get("ETag");
  m.VersionID = h.Get("X-Obx-Version-Id");
  // Only the exact text "true" counts; a missing header or any other spelling gives false.
  // IsDirectory below follows the same rule.
  m.DeleteMarker = h.Get("X-Obx-Delete-Marker") == "true";
  m.ObjectType = h.Get("X-Obx-Object-Type");
  m.StorageClass = h.Get("X-Obx-Storage-Class");
  m.RestoreInfo = ReadRestoreInfo(h);
  m.Metadata = ReadUserMeta(h, encoding_off).Map();
  m.Tag = h.Get("X-Obx-Tag");
  m.SSECustomerAlgorithm = h.Get("X-Obx-Server-Side-Encryption-Customer-Algorithm");
  m.SSECustomerKeyMD5 = h.Get("X-Obx-Server-Side-Encryption-Customer-Key-MD5");
  m.CSType = h.Get("X-Obx-Cs-Type");
  m.IsDirectory = h.Get("X-Obx-Directory") == "true";
  return m;
}

// The answer of an older-face creation.
struct CreatedUpload {
  std::string Bucket;
  std::string Key;
  std::string UploadID;
};
// The second argument is the name used in the JSON, which can differ from the member's: UploadID
// is read from "UploadId".
ZARN_RECORD(CreatedUpload, ZARN_FIELD(Bucket, "Bucket"), ZARN_FIELD(Key, "Key"), ZARN_FIELD(UploadID, "UploadId"));
ZARN_RECORD_CODEC(CreatedUpload);

struct CompletedUpload {
  std::string VersionID;
  std::string Bucket;
  std::string Key;
  std::string ETag;
  std::string Location;
};
// VersionID is also filled from a header before decoding; see CompleteMultipartUpload.
ZARN_RECORD(CompletedUpload, ZARN_FIELD(VersionID, "VersionId"), ZARN_FIELD(Bucket), ZARN_FIELD(Key),
            ZARN_FIELD(ETag), ZARN_FIELD(Location));
ZARN_RECORD_CODEC(CompletedUpload);

}  // namespace

Result<GetObjectOutput> Bucket::GetObject(const Ctx& ctx, const std::string& key,
                                          const std::vector<BuilderOption>& options) const {
  if (key.empty()) return Fail(errs::InvalidObjectNameLength());
  Operation op(*client_, name_, key, options);
  // A null hook beside a real rule still allows retries: there is no request body to rewind. This
  // differs from two nulls, which mean a single attempt.
  op.Retry(nullptr, StatusCodeRule());
  // The expected status is worked out from the builder because an option may have set a Range, and
  // HTTP answers a range with 206 where a full read gets 200.
  auto res = op.Send(ctx, "GET", ExpectedCode(op.builder()));
  if (!res) return Fail(res.error());
  GetObjectOutput out;
  out.Info = res->Info();
  out.ContentRange = res->Header.Get("Content-Range");
  out.Meta = ReadObjectMeta(*res, client_->disableEncodingMeta);
  // Moved out last, once the other fields have been read from the answer. No closing guard may be
  // added here: the caller reads the stream after this method returns and would get a closed body.
  out.Content = std::shared_ptr<httpx::Reader>(std::move(res->Body));
  return out;
}

Result<HeadObjectOutput> Bucket::HeadObject(const Ctx& ctx, const std::string& key,
                                            const std::vector<BuilderOption>& options) const {
  if (key.empty()) return Fail(errs::InvalidObjectNameLength());
  Operation op(*client_, name_, key, options);
  op.Retry(nullptr, StatusCodeRule());
  auto res = op.Send(ctx, "HEAD", ExpectedCode(op.builder()));
  if (!res) return Fail(res.error());
  HeadObjectOutput out;
  out.Info = res->Info();
  out.ContentRange = res->Header.Get("Content-Range");
  out.Meta = ReadObjectMeta(*res, client_->disableEncodingMeta);
  // Without a usable header this is 0, so 0 does not tell an empty target from an object that
  // reports no target size.
  out.SymlinkTargetSize = HeaderInt(res->Header, "X-Obx-Symlink-Target-Size").value_or(0);
  return out;
}

Result<CreateMultipartUploadOutput> Bucket::CreateMultipartUpload(const Ctx& ctx, const std::string& key,
                                                                  const std::vector<BuilderOption>& options) const {
  if (key.empty()) return Fail(errs::InvalidObjectNameLength());
  Operation op(*client_, name_, key, options);
  // A repeated POST can open another upload with an id of its own, so this call uses
  // ServerErrorRule and not the StatusCodeRule of the reads. The id returned is the one from the
  // last answer.
  op.Sub("uploads").Retry(nullptr, ServerErrorRule());
  auto res = op.Send(ctx, "POST", 200);
  if (!res) return Fail(res.error());
  CreatedUpload answer;
  if (Error err = DecodeInto(*res, answer)) return Fail(err);
  return CreateMultipartUploadOutput{res->Info(), answer.Bucket, answer.Key, answer.UploadID,
                                     res->Header.Get("X-Obx-Server-Side-Encryption-Customer-Algorithm"),
                                     res->Header.Get("X-Obx-Server-Side-Encryption-Customer-Key-MD5")};
}

Result<UploadPartOutput> Bucket::UploadPart(const Ctx& ctx, const UploadPartInput& in,
                                            const std::vector<BuilderOption>& options) const {
  if (in.Key.empty()) return Fail(errs::InvalidObjectNameLength());
  // As in PutObject, the position is taken before the content is handed to the operation, and
  // content that cannot seek gets one attempt.
  auto hook = SeekBackHook(in.Content.get());
  if (!hook) return Fail(hook.error());
  Operation op(*client_, name_, in.Key, options);
  op.Sub("uploadId", in.UploadID).Sub("partNumber", std::to_string(in.PartNumber)).Body(in.Content);
  if (*hook) {
    op.Retry(std::move(*hook), StatusCodeRule());
  } else {
    op.Retry(nullptr, nullptr);
  }
  auto res = op.Send(ctx, "PUT", 200);
  if (!res) return Fail(res.error());
  const auto& h = res->Header;
  // The part number is echoed from the input, not read from the answer. It lets PartOf build the
  // completion entry from this output alone: part 3 with its ETag becomes {3, ETag}.
  return UploadPartOutput{res->Info(), in.PartNumber, h.Get("ETag"),
                          h.Get("X-Obx-Server-Side-Encryption-Customer-Algorithm"),
                          h.Get("X-Obx-Server-Side-Encryption-Customer-Key-MD5")};
}

Result<CompleteMultipartUploadOutput> Bucket::CompleteMultipartUpload(const Ctx& ctx,
                                                                      const CompleteMultipartUploadInput& in,
                                                                      const std::vector<BuilderOption>& options) const {
  if (in.Key.empty()) return Fail(errs::InvalidObjectNameLength());
  Operation op(*client_, name_, in.Key, options);
  // The part list is serialized here in the caller's order, without sorting. As the JSON is built
  // for this call, a retry can send it again from its beginning.
  op.Sub("uploadId", in.UploadID).Json(PartsBody(in.UploadedParts), false).Retry(OnRetryFromStart,
                                                                                 PartServerErrorRule());
  auto res = op.Send(ctx, "POST", 200);
  if (!res) return Fail(res.error());
  CompletedUpload body;
  // Set before decoding, so a VersionId in the JSON replaces the header's value. Swapping the two
  // steps would let the header win.
  body.VersionID = res->Header.Get("X-Obx-Version-Id");
  if (Error err = DecodeInto(*res, body)) return Fail(err);
  const auto& h = res->Header;
  return CompleteMultipartUploadOutput{res->Info(), body.VersionID, body.Bucket, body.Key, body.ETag, body.Location,
                                       h.Get("X-Obx-Server-Side-Encryption"),
                                       h.Get("X-Obx-Server-Side-Encryption-Kms-Key-Id")};
}

Result<RequestInfo> Bucket::AbortMultipartUpload(const Ctx& ctx, const std::string& key, const std::string& upload_id,
                                                 const std::vector<BuilderOption>& options) const {
  if (key.empty()) return Fail(errs::InvalidObjectNameLength());
  Operation op(*client_, name_, key, options);
  op.Sub("uploadId", upload_id).Retry(nullptr, ServerErrorRule());
  // Success here is 204, an answer without content, so there is nothing to decode and only the
  // request info is returned.
  auto res = op.Send(ctx, "DELETE", 204);
  if (!res) return Fail(res.error());
  return res->Info();
}

// The field lists of these types stand in the header beside the structs; their codecs are made
// here, outside the unnamed namespace, because the types are public.
ZARN_RECORD_CODEC(UploadedPart);
ZARN_RECORD_CODEC(ListUploadedPartsOutput);
ZARN_RECORD_CODEC(UploadInfo);
ZARN_RECORD_CODEC(UploadCommonPrefix);
ZARN_RECORD_CODEC(ListMultipartUploadsOutput);

Result<ListUploadedPartsOutput> Bucket::ListUploadedParts(const Ctx& ctx, const ListUploadedPartsInput& in,
                                                          const std::vector<BuilderOption>& options) const {
  if (in.Key.empty()) return Fail(errs::InvalidObjectNameLength());
  Operation op(*client_, name_, in.Key, options);
  op.Sub("uploadId", in.UploadID)
      .Sub("max-parts", std::to_string(in.MaxParts))
      .Sub("part-number-marker", std::to_string(in.PartNumberMarker))
      .Retry(nullptr, StatusCodeRule());
  auto res = op.Send(ctx, "GET", 200);
  if (!res) return Fail(res.error());
  ListUploadedPartsOutput out;
  // Info is not among the record's listed fields, so it has to be filled by hand; the decoding
  // below supplies the rest from the JSON.
  out.Info = res->Info();
  if (Error err = DecodeInto(*res, out)) return Fail(err);
  return out;
}

Result<ListMultipartUploadsOutput> Bucket::ListMultipartUploads(const Ctx& ctx, const ListMultipartUploadsInput& in,
                                                                const std::vector<BuilderOption>& options) const {
  // The empty key aims the request at the bucket. "uploads" with GET lists the open uploads,
  // whereas CreateMultipartUpload sends the same word with POST on a key to start one.
  Operation op(*client_, name_, "", options);
  op.Sub("uploads")
      .Sub("prefix", in.Prefix)
      .Sub("delimiter", in.Delimiter)
      .Sub("key-marker", in.KeyMarker)
      .Sub("upload-id-marker", in.UploadIDMarker)
      .Sub("max-uploads", std::to_string(in.MaxUploads))
      .Retry(nullptr, StatusCodeRule());
  auto res = op.Send(ctx, "GET", 200);
  if (!res) return Fail(res.error());
  ListMultipartUploadsOutput out;
  out.Info = res->Info();
  if (Error err = DecodeInto(*res, out)) return Fail(err);
  return out;
}

namespace {

// The common end of the three object copies, which differ only in their checks and in which side
// is the handle's bucket. It checks nothing itself, so callers must validate names and keys first.
Result<CopyObjectOutput> OlderCopy(ClientV2& c, const Ctx& ctx, const std::string& dst_bucket,
                                   const std::string& dst_key, const std::string& src_bucket,
                                   const std::string& src_key, const std::vector<BuilderOption>& options) {
  // The request is addressed to the destination, and the caller's options apply to it; the source
  // is only passed along to SendCopy.
  Operation op(c, dst_bucket, dst_key, options);
  auto body = SendCopy(op, ctx, src_bucket, src_key, dst_key);
  if (!body) return Fail(body.error());
  return CopyOutput(*body);
}

}  // namespace

Result<CopyObjectOutput> Bucket::CopyObject(const Ctx& ctx, const std::string& src_key, const std::string& dst_key,
                                            const std::vector<BuilderOption>& options) const {
  if (dst_key.empty() || src_key.empty()) return Fail(errs::InvalidObjectNameLength());
  // The destination comes first here, while the public method takes the source key first. All four
  // are strings, so a swap would compile: CopyObject(ctx, "a", "b") must pass "b" as the
  // destination key and "a" as the source key.
  return OlderCopy(*client_, ctx, name_, dst_key, name_, src_key, options);
}

Result<CopyObjectOutput> Bucket::CopyObjectTo(const Ctx& ctx, const std::string& dst_bucket,
                                              const std::string& dst_key, const std::string& src_key,
                                              const std::vector<BuilderOption>& options) const {
  // Only the other bucket needs checking, since name_ was checked when the handle was made.
  if (Error err = IsValidBucketName(dst_bucket)) return Fail(err);
  if (dst_key.empty() || src_key.empty()) return Fail(errs::InvalidObjectNameLength());
  return OlderCopy(*client_, ctx, dst_bucket, dst_key, name_, src_key, options);
}

Result<CopyObjectOutput> Bucket::CopyObjectFrom(const Ctx& ctx, const std::string& src_bucket,
                                                const std::string& src_key, const std::string& dst_key,
                                                const std::vector<BuilderOption>& options) const {
  if (Error err = IsValidBucketName(src_bucket)) return Fail(err);
  if (src_key.empty() || dst_key.empty()) return Fail(errs::InvalidObjectNameLength());
  // Here the handle's bucket is the destination, the reverse of CopyObjectTo, so the request goes
  // to name_ and src_bucket only names the source.
  return OlderCopy(*client_, ctx, name_, dst_key, src_bucket, src_key, options);
}

Result<UploadPartCopyOutput> Bucket::UploadPartCopy(const Ctx& ctx, const UploadPartCopyInput& in,
                                                    const std::vector<BuilderOption>& options) const {
  if (Error err = IsValidBucketName(in.SourceBucket)) return Fail(err);
  if (in.DestinationKey.empty()) return Fail(errs::InvalidObjectNameLength());
  Operation op(*client_, name_, in.DestinationKey, options);
  op.Sub("partNumber", std::to_string(in.PartNumber)).Sub("uploadId", in.UploadID).Sub("versionId", in.SourceVersionID);
  // Both bounds are optional, so an unset start can be told apart from a start of 0; CopyRange
  // receives them as they are and forms the header value.
  op.builder().WithHeader("X-Obx-Copy-Source-Range", CopyRange(in.StartOffset, in.PartSize));
  auto body = SendCopy(op, ctx, in.SourceBucket, in.SourceKey, in.DestinationKey);
  if (!body) return Fail(body.error());
  // Refers into the result held by body, so it must not be used once body is gone.
  const auto& h = body->answer.Header;
  // The output has three origins: the version ids come from headers, the part number from the
  // input, and the ETag and date from the result of SendCopy. PartOf accepts this output too, so
  // copied and uploaded parts can be completed in one list.
  return UploadPartCopyOutput{body->answer.Info(), h.Get("X-Obx-Version-Id"), h.Get("X-Obx-Copy-Source-Version-Id"),
                              in.PartNumber, body->ETag, body->LastModified};
}

}  // namespace zarn::obx
