/*
 * Reads and replaces the access control lists of buckets and objects, and reads a bucket's
 * information. Each call checks its input, builds a request, sends it and hands the result to
 * ReadAndClose or InfoAndClose, which own the duty of closing the response. The structs in the
 * unnamed namespace are the JSON shapes of the bodies; the calls copy between them and the public
 * input and output types.
 */
#include "obx/acl.h"

#include "base/jsonx/json.h"
#include "base/reflect/record_codec.h"
#include "obx/errors.h"

namespace zarn::obx {

ZARN_RECORD_CODEC(Owner);
ZARN_RECORD_CODEC(GranteeV2);
ZARN_RECORD_CODEC(GrantV2);
ZARN_RECORD_CODEC(Grantee);
ZARN_RECORD_CODEC(Grant);
ZARN_RECORD_CODEC(ObjectAclRules);
ZARN_RECORD_CODEC(ApplyServerSideEncryptionByDefault);
ZARN_RECORD_CODEC(ServerSideEncryptionRule);
ZARN_RECORD_CODEC(ServerSideEncryptionConfiguration);
ZARN_RECORD_CODEC(BucketInfo);

namespace {

// The body of a bucket ACL, both ways.
struct BucketACLBody {
  // The type is qualified because the member bears the same name and would otherwise change what
  // Owner means inside the struct.
  obx::Owner Owner;
  std::vector<GrantV2> GrantList;
  bool BucketAclDelivered = false;
};
// GrantList travels as "Grants" and is left out when empty, while BucketAclDelivered is written
// even when false.
ZARN_RECORD(BucketACLBody, ZARN_FIELD(Owner, "Owner"), ZARN_FIELD(GrantList, "Grants", kOmitEmpty),
            ZARN_FIELD(BucketAclDelivered, "BucketAclDelivered"));
ZARN_RECORD_CODEC(BucketACLBody);

// The body of an object ACL.
struct AccessControlList {
  obx::Owner Owner;
  std::vector<GrantV2> Grants;
  bool BucketOwnerEntrusted = false;
  bool IsDefault = false;
};
// Unlike in the bucket body, both flags here are left out when false.
ZARN_RECORD(AccessControlList, ZARN_FIELD(Owner, "Owner"), ZARN_FIELD(Grants, "Grants", kOmitEmpty),
            ZARN_FIELD(BucketOwnerEntrusted, "BucketOwnerEntrusted", kOmitEmpty),
            ZARN_FIELD(IsDefault, "IsDefault", kOmitEmpty));
ZARN_RECORD_CODEC(AccessControlList);

struct BucketInfoBody {
  BucketInfo Bucket;
};
ZARN_RECORD(BucketInfoBody, ZARN_FIELD(Bucket, "Bucket"));
ZARN_RECORD_CODEC(BucketInfoBody);

// Needs a T with an Info member. A failed send is passed on at once, as there is no response to
// close. Otherwise the response is closed after `read` whether or not it succeeded, so `read` must
// neither close it nor keep a reference to its body. On a read error the partly filled output is
// dropped.
template <typename T>
Result<T> ReadAndClose(Result<Response>& res, const std::function<Error(Response&, T&)>& read) {
  if (!res) return Fail(res.error());
  T out;
  out.Info = res->Info();
  Error err = read(*res, out);
  res->Close();
  if (err) return Fail(err);
  return out;
}

// For calls whose answer matters only for its request information: that is taken before closing,
// and the body is not decoded.
Result<RequestInfo> InfoAndClose(Result<Response>& res) {
  if (!res) return Fail(res.error());
  RequestInfo info = res->Info();
  res->Close();
  return info;
}

}  // namespace

Error CheckGranteeType(const std::string& type) {
  // An empty type means that none was given and passes; the checks for canned groups and
  // permissions below treat empty the same way.
  if (type.empty() || OneOf(type, {"CanonicalUser", "Group"})) return {};
  return errs::InvalidGrantee();
}

Error CheckCannedType(const std::string& canned) {
  if (canned.empty() || OneOf(canned, {"AllUsers", "AuthenticatedUsers"})) return {};
  return errs::InvalidCanned();
}

Error CheckPermission(const std::string& permission) {
  if (permission.empty() ||
      OneOf(permission, {"READ", "READ_ACP", "WRITE_ACP", "WRITE", "FULL_CONTROL", "READ_NON_LIST"})) {
    return {};
  }
  return errs::InvalidPermission();
}

Result<GetBucketInfoOutput> GetBucketInfo(ClientV2& c, const Ctx& ctx, const GetBucketInfoInput* in) {
  if (!in) return Fail(errs::InputIsNil());
  if (Error err = ValidBucketName(in->Bucket, c.isCustomDomain)) return Fail(err);
  auto b = NewBuilder(c, in->Bucket, "");
  b.SetGeneric(in->Generic);
  b.WithQuery("bucketInfo", "");
  auto res = b.Send(ctx, "GET", nullptr, RoundTripper(c, 200));
  return ReadAndClose<GetBucketInfoOutput>(res, [](Response& r, GetBucketInfoOutput& out) {
    BucketInfoBody body;
    Error err = DecodeOutput(r, body);
    // Moved even when decoding failed, which does no harm: ReadAndClose returns the error and
    // discards the output.
    out.Bucket = std::move(body.Bucket);
    return err;
  });
}

Result<GetBucketACLOutput> GetBucketACL(ClientV2& c, const Ctx& ctx, const GetBucketACLInput* in,
                                        const std::vector<BuilderOption>& options) {
  if (!in) return Fail(errs::InputIsNil());
  if (Error err = ValidBucketName(in->Bucket, c.isCustomDomain)) return Fail(err);
  auto b = NewBuilder(c, in->Bucket, "", options);
  b.SetGeneric(in->Generic);
  b.WithQuery("acl", "");
  auto res = b.Send(ctx, "GET", nullptr, RoundTripper(c, 200));
  return ReadAndClose<GetBucketACLOutput>(res, [](Response& r, GetBucketACLOutput& out) {
    BucketACLBody body;
    if (Error err = DecodeOutput(r, body)) return err;
    out.Owner = std::move(body.Owner);
    out.Grants = std::move(body.GrantList);
    out.BucketAclDelivered = body.BucketAclDelivered;
    return Error();
  });
}

Result<RequestInfo> PutBucketACL(ClientV2& c, const Ctx& ctx, const PutBucketACLInput* in,
                                 const std::vector<BuilderOption>& options) {
  if (!in) return Fail(errs::InputIsNil());
  if (Error err = ValidBucketName(in->Bucket, c.isCustomDomain)) return Fail(err);
  std::shared_ptr<httpx::Reader> body;
  std::string md5;
  // A body goes out for an owner ID together with grants, or for BucketAclDelivered alone. With
  // grants but no owner ID and the flag false, body stays null and md5 empty, and the access is
  // described by the headers below.
  if ((!in->Owner.ID.empty() && !in->Grants.empty()) || in->BucketAclDelivered) {
    // The checksum comes from the same marshalled bytes that are sent; marshalling a second time
    // for either would risk a mismatch.
    auto input = MarshalInput(reflect::ToJSON(BucketACLBody{in->Owner, in->Grants, in->BucketAclDelivered}));
    md5 = std::move(input.md5);
    body = std::make_shared<BytesReader>(std::move(input.data));
  }
  auto b = NewBuilder(c, in->Bucket, "", options);
  b.SetGeneric(in->Generic);
  b.WithQuery("acl", "");
  // The arguments are positional strings, so a swapped pair would compile and grant the wrong
  // right.
  WithGrantHeaders(b, in->ACLType, in->GrantFullControl, in->GrantRead, in->GrantReadAcp, in->GrantWrite,
               in->GrantWriteAcp);
  b.WithHeader("Content-MD5", md5);
  b.WithRetry(OnRetryFromStart, std::make_shared<StatusCodeClassifier>());
  auto res = b.Send(ctx, "PUT", body, RoundTripper(c, 200));
  return InfoAndClose(res);
}

Result<GetObjectACLOutput> GetObjectACL(ClientV2& c, const Ctx& ctx, const GetObjectACLInput& in) {
  if (Error err = ValidNames(in.Bucket, in.Key, c.isCustomDomain)) return Fail(err);
  auto b = NewBuilder(c, in.Bucket, in.Key);
  b.SetGeneric(in.Generic);
  b.WithQuery("acl", "");
  if (!in.VersionID.empty()) b.WithQuery("versionId", in.VersionID);
  auto res = b.Send(ctx, "GET", nullptr, RoundTripper(c, 200));
  return ReadAndClose<GetObjectACLOutput>(res, [](Response& r, GetObjectACLOutput& out) {
    AccessControlList body;
    if (Error err = DecodeOutput(r, body)) return err;
    out.Owner = std::move(body.Owner);
    out.Grants = std::move(body.Grants);
    out.BucketOwnerEntrusted = body.BucketOwnerEntrusted;
    out.IsDefault = body.IsDefault;
    // The version comes from a response header, since the body's shape has no field for it.
    out.VersionID = r.Header.Get("X-Obx-Version-Id");
    return Error();
  });
}

Result<RequestInfo> PutObjectACL(ClientV2& c, const Ctx& ctx, const PutObjectACLInput& in) {
  if (in.Key.empty()) return Fail(errs::InvalidObjectNameLength());
  if (Error err = CheckAcl(in.ACL)) return Fail(err);
  std::shared_ptr<httpx::Reader> body;
  // Grants or IsDefault call for a body; an owner or BucketOwnerEntrusted on its own does not, and
  // is then not sent.
  if (!in.Grants.empty() || in.IsDefault) {
    // Every grant is checked before a request is built, and the first bad value ends the call, so
    // a list with one wrong permission changes nothing on the server.
    for (const auto& g : in.Grants) {
      if (Error err = CheckGranteeType(g.Grantee.Type)) return Fail(err);
      if (Error err = CheckCannedType(g.Grantee.Canned)) return Fail(err);
      if (Error err = CheckPermission(g.Permission)) return Fail(err);
    }
    body = std::make_shared<BytesReader>(
        jsonx::Marshal(reflect::ToJSON(AccessControlList{in.Owner, in.Grants, in.BucketOwnerEntrusted, in.IsDefault})));
  }
  auto b = NewBuilder(c, in.Bucket, in.Key);
  b.SetGeneric(in.Generic);
  b.WithQuery("acl", "");
  // Without a version ID the query names no version at all, rather than an empty one.
  if (!in.VersionID.empty()) b.WithQuery("versionId", in.VersionID);
  WithGrantHeaders(b, in.ACL, in.GrantFullControl, in.GrantRead, in.GrantReadAcp, in.GrantWrite, in.GrantWriteAcp);
  b.WithRetry(OnRetryFromStart, std::make_shared<StatusCodeClassifier>());
  auto res = b.Send(ctx, "PUT", body, RoundTripper(c, 200));
  return InfoAndClose(res);
}

}  // namespace zarn::obx
