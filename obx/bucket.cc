#include "obx/bucket.h"

#include <charconv>

#include "obx/errors.h"

namespace zarn::obx {

namespace {

bool OneOf(const std::string& v, std::initializer_list<const char*> list) {
  for (const char* x : list) {
    if (v == x) return true;
  }
  return false;
}

int64_t ParseInt(const std::string& s, int64_t fallback) {
  int64_t v = 0;
  if (s.empty() || std::from_chars(s.data(), s.data() + s.size(), v).ptr != s.data() + s.size()) return fallback;
  return v;
}

}  // namespace

Error CheckAcl(const std::string& acl) {
  if (acl.empty() || OneOf(acl, {"private", "public-read", "public-read-write", "authenticated-read",
                                 "bucket-owner-read", "bucket-owner-full-control", "log-delivery-write", "default",
                                 "bucket-owner-entrusted"})) {
    return {};
  }
  return errs::InvalidACL();
}

Error CheckStorageClass(const std::string& sc) {
  if (sc.empty() || OneOf(sc, {"IA", "STANDARD", "ARCHIVE_FR", "COLD_ARCHIVE", "INTELLIGENT_TIERING", "ARCHIVE",
                               "DEEP_COLD_ARCHIVE"})) {
    return {};
  }
  return errs::InvalidStorageClass();
}

Error CheckAzRedundancy(const std::string& az) {
  if (az.empty() || OneOf(az, {"single-az", "multi-az"})) return {};
  return errs::InvalidAzRedundancy();
}

Result<CreateBucketV2Output> CreateBucketV2(ClientV2& c, const Ctx& ctx, const CreateBucketV2Input& in) {
  if (Error err = ValidBucketName(in.Bucket, c.isCustomDomain)) return Fail(err);
  if (Error err = CheckAcl(in.ACL)) return Fail(err);
  if (Error err = CheckStorageClass(in.StorageClass)) return Fail(err);
  if (Error err = CheckAzRedundancy(in.AzRedundancy)) return Fail(err);
  auto b = NewBuilder(c, in.Bucket, "");
  b.WithHeader("X-Obx-Acl", in.ACL)
      .WithHeader("X-Obx-Grant-Full-Control", in.GrantFullControl)
      .WithHeader("X-Obx-Grant-Read", in.GrantRead)
      .WithHeader("X-Obx-Grant-Read-Acp", in.GrantReadAcp)
      .WithHeader("X-Obx-Grant-Write", in.GrantWrite)
      .WithHeader("X-Obx-Grant-Write-Acp", in.GrantWriteAcp)
      .WithHeader("X-Obx-Storage-Class", in.StorageClass)
      .WithHeader("X-Obx-Az-Redundancy", in.AzRedundancy)
      .WithHeader("X-Obx-Project-Name", in.ProjectName)
      .WithHeader("X-Obx-Bucket-Type", in.BucketType)
      .WithHeader("X-Obx-Tagging", in.Tagging);
  auto res = b.Send(ctx, "PUT", nullptr, RoundTripper(c, 200));
  if (!res) return Fail(res.error());
  CreateBucketV2Output out;
  out.Info = res->Info();
  out.Location = res->Header.Get("Location");
  res->Close();
  return out;
}

Result<HeadBucketOutput> HeadBucket(ClientV2& c, const Ctx& ctx, const HeadBucketInput& in) {
  if (Error err = ValidBucketName(in.Bucket, c.isCustomDomain)) return Fail(err);
  auto b = NewBuilder(c, in.Bucket, "");
  auto res = b.Send(ctx, "HEAD", nullptr, RoundTripper(c, 200));
  if (!res) return Fail(res.error());
  HeadBucketOutput out;
  out.Info = res->Info();
  out.Region = res->Header.Get("X-Obx-Bucket-Region");
  out.StorageClass = res->Header.Get("X-Obx-Storage-Class");
  out.AzRedundancy = res->Header.Get("X-Obx-Az-Redundancy");
  out.ProjectName = res->Header.Get("X-Obx-Project-Name");
  out.BucketType = res->Header.Get("X-Obx-Bucket-Type");
  res->Close();
  return out;
}

Result<DeleteBucketOutput> DeleteBucket(ClientV2& c, const Ctx& ctx, const DeleteBucketInput& in) {
  if (Error err = ValidBucketName(in.Bucket, c.isCustomDomain)) return Fail(err);
  auto b = NewBuilder(c, in.Bucket, "");
  auto res = b.Send(ctx, "DELETE", nullptr, RoundTripper(c, 204));
  if (!res) return Fail(res.error());
  DeleteBucketOutput out{res->Info()};
  res->Close();
  return out;
}

std::pair<bool, Error> DoesBucketExist(ClientV2& c, const Ctx& ctx, const DoesBucketExistInput* in) {
  if (!in) return {false, errs::InputIsNil()};
  if (Error err = ValidBucketName(in->Bucket, c.isCustomDomain)) return {false, err};
  auto out = HeadBucket(c, ctx, HeadBucketInput{in->Bucket});
  if (out) return {true, {}};
  const auto* se = AsError<ObxServerError>(out.error());
  if (se && se->EC == kNoSuchBucketEC) return {false, {}};
  return {false, out.error()};
}

Result<HeadObjectV2Output> HeadObjectV2(ClientV2& c, const Ctx& ctx, const HeadObjectV2Input& in) {
  if (Error err = ValidNames(in.Bucket, in.Key, c.isCustomDomain)) return Fail(err);
  auto b = NewBuilder(c, in.Bucket, in.Key);
  b.SetGeneric(in.Generic);
  int expected = b.Header.count("Range") ? 206 : 200;
  auto res = b.Send(ctx, "HEAD", nullptr, RoundTripper(c, expected));
  if (!res) return Fail(res.error());
  HeadObjectV2Output out;
  out.Info = res->Info();
  const auto& h = res->Header;
  std::string raw = h.Get("X-Obx-Raw-Content-Length");
  out.Meta.ContentLength = ParseInt(h.Has("X-Obx-Raw-Content-Length") ? raw : h.Get("Content-Length"), 0);
  out.Meta.ETag = h.Get("ETag");
  out.Meta.ContentType = h.Get("Content-Type");
  out.Meta.LastModified = h.Get("Last-Modified");
  out.Meta.HashCrc64ecma = h.Get("X-Obx-Hash-Crc64ecma");
  for (const auto& [k, v] : h.Fields()) {
    std::string canon = CanonicalName(k);
    if (canon.starts_with("X-Obx-Meta-")) out.Meta.Meta[canon.substr(11)] = v;
  }
  res->Close();
  return out;
}

}  // namespace zarn::obx
