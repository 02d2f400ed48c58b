/*
 * Uploads objects to the storage service, whole or in parts, with one of two ways of signing. Put
 * goes through an SDK client built from session credentials when a loader is configured, and turns
 * to a pre-signed URL if the credentials or the client cannot be had; the multipart calls use
 * pre-signed URLs throughout. A pre-signed call builds the object's URL, has it signed, checks the
 * result against the target, sends it and reads the answer. Multipart runs from init through the
 * parts to complete or abort, and the handle the caller passes along holds its state. What calls
 * share is the cached SDK client, under a mutex.
 */
#include "internal/service/obx/obx.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "base/core/json_library.h"
#include "base/core/strings.h"
#include "base/hosts/hosts.h"
#include "base/jsonx/json.h"
#include "base/url/url.h"
#include "base/xmlx/xmlx.h"
#include "obx/bucket.h"
#include "obx/client.h"
#include "obx/errors.h"
#include "obx/object_write.h"
#include "obx/readers.h"

namespace zarn::obxupload {
namespace {

using namespace std::chrono_literals;
using apiclient::types::OBXPreSigner;
using StringLists = std::map<std::string, std::vector<std::string>>;

// Used for a blank region on the way through the SDK client. The pre-signed way has no such
// default: BuildObjectURL refuses a blank region.
constexpr std::string_view kDefaultRegion = "cn-beijing";
// Stands in the checksum header when the caller gives no SHA-256 of the body.
constexpr std::string_view kUnsignedPayload = "UNSIGNED-PAYLOAD";
constexpr std::string_view kShaHeader = "X-Obx-Content-Sha256";
// Both ends are allowed. UploadPart and CompleteMultipart check against the same two limits, so a
// part that could be uploaded can also be listed.
constexpr int kMinPart = 1;
constexpr int kMaxPart = 10000;
// The query keys that name what a request does to an object; a signed URL
// that lost one of them would address something else.
constexpr std::string_view kSubresources[] = {"uploads", "uploadId", "partNumber", "delete", "acl", "tagging"};

std::string Trimmed(std::string_view s) { return std::string(TrimSpace(s)); }

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Keeps an error message readable when the answer is long. The limit is in bytes: a body of 800 is
// shown whole, one of 801 loses its last byte and gets the marker.
std::string Truncate(std::string_view body) {
  constexpr size_t kShown = 800;
  if (body.size() <= kShown) return std::string(body);
  return std::string(body.substr(0, kShown)) + "...(truncated)";
}

// Takes off all quotes at both ends and leaves those inside, so "\"abc\"" gives abc. A text of
// nothing but quotes gives an empty string.
std::string WithoutQuotes(std::string_view etag) {
  while (!etag.empty() && etag.front() == '"') etag.remove_prefix(1);
  while (!etag.empty() && etag.back() == '"') etag.remove_suffix(1);
  return std::string(etag);
}

// What the storage service said, by the text of the error or by the code
// of its answer.
bool Says(const Error& err, std::initializer_list<std::string_view> words) {
  // Null when the error holds no answer from the server, for example after a failed connection;
  // then the text alone decides. A word may match any part of the text but must equal the whole
  // code.
  const auto* server = AsError<obx::ObxServerError>(err);
  for (auto w : words) {
    if (Contains(err.Text(), w) || (server && server->Code == w)) return true;
  }
  return false;
}

std::string ObjectName(const ObjectRef& o) { return o.Bucket + "/" + o.Key; }

// The caller's body handed to the HTTP layer without giving it away.
class BorrowedReader final : public httpx::Reader {
 public:
  // The request body wants a reader it owns, while the caller's is shared. This wrapper holds a
  // share, so the reader lives as long as the request, and reading through it moves the caller's
  // own position.
  explicit BorrowedReader(std::shared_ptr<httpx::Reader> r) : r_(std::move(r)) {}
  Result<size_t> Read(std::span<char> buf) override { return r_->Read(buf); }

 private:
  std::shared_ptr<httpx::Reader> r_;
};

// A loopback host, counting the names under "localhost" that resolvers
// keep on the machine itself.
bool IsLoopbackName(std::string_view host) {
  // Host names ignore case, so the name is lowered before the suffix test. "api.LocalHost" passes
  // as a name under localhost; "mylocalhost" fails the suffix test for want of the dot.
  std::string h = LowerASCII(host);
  return hosts::IsLoopbackHost(h) || h.ends_with(".localhost");
}

// Serves when the options bring no make_client. The credentials are fixed in the client for its
// lifetime, which is why STSClient compares them before it hands out a cached one.
Result<std::shared_ptr<obx::ClientV2>> DefaultClient(const ClientParams& params) {
  auto creds = std::make_shared<obx::StaticCredentials>(
      obx::Credential{params.sts.AccessKey, params.sts.SecretKey, params.sts.SessionToken});
  auto c = obx::NewClientV2(params.endpoint, {obx::WithRegion(params.region), obx::WithCredentials(std::move(creds)),
                                            obx::WithRequestTimeout(300s), obx::WithConnectionTimeout(30s)});
  if (!c) return Fail(c.error());
  return std::shared_ptr<obx::ClientV2>(std::move(*c));
}

// The fields of a flat answer, from JSON or from XML whose root is `root`.
using Fields = std::map<std::string, std::string>;

// Takes the string members of one flat object. Numbers, null and nested values are dropped without
// an error, so Field later reports them as empty.
Result<Fields> TryJSON(std::string_view body) {
  if (body.empty()) return Fail("empty body");
  auto v = jsonx::Parse(body);
  if (!v) return Fail(v.error());
  if (!v->is_object()) return Fail("json: cannot unmarshal " + std::string(v->type_name()) + " into an object");
  Fields out;
  for (const auto& [k, val] : v->items()) {
    if (val.is_string()) out[k] = val.get<std::string>();
  }
  return out;
}

// The service may answer in either format, so the first character picks what is tried first. A
// text that opens like JSON but does not parse still gets its chance as XML.
Result<Fields> ParseJSONOrXML(std::string_view raw, std::string_view root) {
  std::string_view body = TrimSpace(raw);
  if (body.empty()) return Fail("empty body");
  if (body.front() == '{' || body.front() == '[') {
    if (auto j = TryJSON(body)) return j;
  }
  // The root's name must match, so a well-formed document of another kind, such as an error
  // report, is not mistaken for the expected answer. If a child occurs twice, the first one
  // counts.
  if (auto x = xmlx::ReadRoot(body); x && x->name == root) {
    Fields out;
    for (const auto& [k, v] : x->children) out.emplace(k, v);
    return out;
  }
  // Neither format fitted. Parsing as JSON here serves to give the caller that parser's error.
  return TryJSON(body);
}

// A field by its exact name, else by the name without regard to case.
std::string Field(const Fields& f, std::string_view name) {
  // The exact name goes first, so "UploadId" wins over an "uploadid" beside it. An absent field
  // and an empty one both come back as "", and callers treat them alike.
  if (auto it = f.find(std::string(name)); it != f.end()) return it->second;
  for (const auto& [k, v] : f) {
    if (EqualFoldASCII(k, name)) return v;
  }
  return "";
}

// Prefers the service's own fields: status 403 with Code "Denied", Message "no" and RequestId "r1"
// reads "obx: HTTP 403 Denied: no (RequestId=r1)". Without a Code, or when the body is no JSON
// object, the start of the raw body is shown.
Error FormatOBXError(int status, const std::string& body) {
  auto doc = jsonx::Parse(TrimSpace(body));
  if (doc && doc->is_object()) {
    auto text = [&](const char* key) {
      auto it = doc->find(key);
      return it != doc->end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    if (std::string code = text("Code"); !code.empty()) {
      return Error::New("obx: HTTP " + std::to_string(status) + " " + code + ": " + text("Message") +
                        " (RequestId=" + text("RequestId") + ")");
    }
  }
  return Error::New("obx: HTTP " + std::to_string(status) + ": " + Truncate(body));
}

// A response whose body has been read into memory, so it can be parsed after the connection is
// done with.
struct Answer {
  int status = 0;
  httpx::Header header;
  std::string body;
};

class ServiceImpl final : public Service {
 public:
  // http_ is set up from opts_, not from the parameter, which has been moved from by then. That
  // makes the order of the fields matter: opts_ must stay declared before http_.
  ServiceImpl(std::shared_ptr<OBXPreSigner> pre_signer, Options opts)
      : pre_signer_(std::move(pre_signer)),
        opts_(std::move(opts)),
        http_(httpx::ClientOptions{.transport = opts_.transport, .timeout = opts_.timeout}) {
    if (!opts_.make_client) opts_.make_client = DefaultClient;
    if (!opts_.endpoint_for_region) {
      // Captures a copy of the environment, so the function does not depend on where opts_ lives.
      opts_.endpoint_for_region = [env = opts_.env](const std::string& region) {
        return hosts::ForRegion(hosts::kObjectStorage, region, env);
      };
    }
  }

  Result<PutResult> Put(const Ctx& ctx, const PutInput& in) override {
    if (opts_.load_sts) {
      auto r = PutViaSTS(ctx, in);
      // A success and most errors are final. The fallback covers the two failures that come before
      // the body is read; once a write has begun, the reader may have moved and a second way would
      // send a shortened body.
      if (r || !ShouldFallBack(r.error())) return r;
    }
    return PutViaPreSign(ctx, in);
  }

  Result<UploadHandle> InitMultipart(const Ctx& ctx, const InitMultipartInput& in) override {
    auto target = BuildObjectURL(in.Object);
    if (!target) return Fail(target.error());
    // The bare "uploads" key turns a POST on the object into the start of a multipart upload. The
    // null reader means no body, and the length of -1 is then not looked at.
    auto req = PreSignAndPrepare(ctx, "POST", *target, {{"uploads", {""}}}, Signed(""), in.ExpireMinutes,
                                 in.Object.Region, nullptr, -1);
    if (!req) return Fail(req.error());
    // Set after signing, so the signer is not told of this header.
    if (std::string ct = Trimmed(in.ContentType); !ct.empty()) req->header.Set("Content-Type", ct);
    auto ans = DoOBX(ctx, std::move(*req));
    if (!ans) return Fail(ans.error());
    auto fields = ParseJSONOrXML(ans->body, "InitiateMultipartUploadResult");
    if (!fields) {
      return Fail(Error::WithCause("obx: init-mpu: parse response: " + fields.error().Text() + "\nraw=" + ans->body,
                                   fields.error()));
    }
    std::string id = Trimmed(Field(*fields, "UploadId"));
    // An upload without an id cannot be continued or aborted: the later calls refuse a handle
    // whose UploadId is blank.
    if (id.empty()) return Fail("obx: init-mpu: empty UploadId in response; raw=" + Truncate(ans->body));
    // The object goes into the handle as it was given, so the later calls build their URL from the
    // same bucket, key and region.
    return UploadHandle{in.Object, id};
  }

  Result<PartETag> UploadPart(const Ctx& ctx, const UploadPartInput& in) override {
    // The checks need no network and come before signing, so bad input costs no request and leaves
    // the reader untouched.
    if (in.PartNumber < kMinPart || in.PartNumber > kMaxPart) {
      return Fail("obx: upload-part: PartNumber must be between " + std::to_string(kMinPart) + " and " +
                  std::to_string(kMaxPart) + ", got " + std::to_string(in.PartNumber));
    }
    if (IsBlank(in.Handle.UploadId)) return Fail("obx: upload-part: UploadHandle.UploadId is required");
    if (!in.Body) return Fail("obx: upload-part: Body is required");
    // Zero is allowed: an empty part is left to the storage service to judge.
    if (in.Size < 0) return Fail("obx: upload-part: Size must be >= 0, got " + std::to_string(in.Size));
    auto target = BuildObjectURL(in.Handle.Object);
    if (!target) return Fail(target.error());
    StringLists query{{"partNumber", {std::to_string(in.PartNumber)}}, {"uploadId", {in.Handle.UploadId}}};
    auto req = PreSignAndPrepare(ctx, "PUT", *target, query, Signed(in.ContentSHA256), in.ExpireMinutes,
                                 in.Handle.Object.Region, in.Body, in.Size);
    if (!req) return Fail(req.error());
    auto ans = DoOBX(ctx, std::move(*req));
    if (!ans) return Fail(ans.error());
    // Kept just as sent, quotes included, because CompleteMultipart has to give the same text
    // back.
    std::string etag = ans->header.Get("ETag");
    if (etag.empty()) {
      return Fail("obx: upload-part: OBX returned no ETag for part " + std::to_string(in.PartNumber));
    }
    return PartETag{in.PartNumber, etag};
  }

  Result<PutResult> CompleteMultipart(const Ctx& ctx, const CompleteMultipartInput& in) override {
    if (IsBlank(in.Handle.UploadId)) return Fail("obx: complete-mpu: UploadHandle.UploadId is required");
    if (in.Parts.empty()) return Fail("obx: complete-mpu: Parts must not be empty");
    auto target = BuildObjectURL(in.Handle.Object);
    if (!target) return Fail(target.error());
    // Runs before the sort, so the number in a message is the part's place in the caller's list,
    // counted from zero.
    for (size_t i = 0; i < in.Parts.size(); ++i) {
      const auto& p = in.Parts[i];
      if (p.PartNumber < kMinPart || p.PartNumber > kMaxPart) {
        return Fail("obx: complete-mpu: Part #" + std::to_string(i) + ": PartNumber out of range");
      }
      if (IsBlank(p.ETag)) return Fail("obx: complete-mpu: Part #" + std::to_string(i) + ": ETag is required");
    }
    // The input is const, so a copy is sorted. Parts may have been uploaded in any order: 3, 1, 2
    // is listed as 1, 2, 3. Entries with the same number keep their order and are both sent.
    std::vector<PartETag> parts = in.Parts;
    std::stable_sort(parts.begin(), parts.end(),
                     [](const PartETag& a, const PartETag& b) { return a.PartNumber < b.PartNumber; });
    // The ordered kind of JSON keeps PartNumber before ETag in the text; the default kind would
    // sort the names.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& p : parts) list.push_back({{"PartNumber", p.PartNumber}, {"ETag", p.ETag}});
    auto body = jsonx::Encode(nlohmann::ordered_json{{"Parts", list}}, {.indent = 0, .trailing_newline = false});
    if (!body) return Fail(Wrap("obx: complete-mpu: marshal body", body.error()));
    // Taken now because the call below moves the body away, and the order in which its arguments
    // are evaluated is not fixed.
    const auto length = static_cast<int64_t>(body->size());
    auto req = PreSignAndPrepare(ctx, "POST", *target, {{"uploadId", {in.Handle.UploadId}}}, Signed(""),
                                 in.ExpireMinutes, in.Handle.Object.Region,
                                 std::make_shared<obx::BytesReader>(std::move(*body)), length);
    if (!req) return Fail(req.error());
    req->header.Set("Content-Type", "application/json");
    auto ans = DoOBX(ctx, std::move(*req));
    if (!ans) return Fail(ans.error());
    // The headers give the first values. An ETag in the body, when there is one, takes the place
    // of the header's.
    PutResult out{ans->header.Get("ETag"), ans->header.Get("X-Obx-Request-Id"), ans->status};
    if (auto fields = ParseJSONOrXML(ans->body, "CompleteMultipartUploadResult")) {
      if (std::string etag = Field(*fields, "ETag"); !etag.empty()) out.ETag = etag;
    }
    return out;
  }

  // Returns an empty Error on success, since there is nothing else to report. The DELETE carries
  // the upload id in the query, and that makes it address the upload and not the object.
  Error AbortMultipart(const Ctx& ctx, const AbortMultipartInput& in) override {
    if (IsBlank(in.Handle.UploadId)) return Error::New("obx: abort-mpu: UploadHandle.UploadId is required");
    auto target = BuildObjectURL(in.Handle.Object);
    if (!target) return target.error();
    auto req = PreSignAndPrepare(ctx, "DELETE", *target, {{"uploadId", {in.Handle.UploadId}}}, Signed(""),
                                 in.ExpireMinutes, in.Handle.Object.Region, nullptr, -1);
    if (!req) return req.error();
    auto ans = DoOBX(ctx, std::move(*req));
    return ans ? Error() : ans.error();
  }

 private:
  // The header list that goes both to the signer and onto the request. The two must agree, since
  // the signature is made over what the signer was shown.
  static StringLists Signed(std::string_view sha256) {
    std::string v = Trimmed(sha256);
    return {{std::string(kShaHeader), {v.empty() ? std::string(kUnsignedPayload) : v}}};
  }

  // Recognises the two failures by the words that STSClient wraps around them. Rewording either
  // one there without doing so here would end the fallback without a compile error.
  static bool ShouldFallBack(const Error& err) {
    return Contains(err.Text(), "load STS for OBX") || Contains(err.Text(), "build OBX SDK client");
  }

  static std::string RegionOr(std::string_view region) {
    std::string r = Trimmed(region);
    return r.empty() ? std::string(kDefaultRegion) : r;
  }

  // One cached client, for the last credentials, region and endpoint asked
  // for. The credentials are fetched before the lock, so a slow refresh never
  // holds up another write's lookup; the build happens under it, so two
  // writes never build two clients.
  Result<std::shared_ptr<obx::ClientV2>> STSClient(std::string_view region) {
    // Called without a check for an empty function: Put comes this way just when load_sts is set.
    auto sts = opts_.load_sts();
    if (!sts) return Fail(Wrap("load STS for OBX", sts.error()));
    ClientParams params;
    params.region = RegionOr(region);
    params.endpoint = opts_.endpoint_for_region(params.region);
    params.sts = std::move(*sts);
    std::lock_guard lock(cache_.mu);
    // All five values have to match. Refreshed credentials therefore lead to a new client, and so
    // does going back to an earlier region, because one entry is kept.
    if (cache_.client && cache_.params.sts.AccessKey == params.sts.AccessKey &&
        cache_.params.sts.SecretKey == params.sts.SecretKey && cache_.params.sts.SessionToken == params.sts.SessionToken &&
        cache_.params.region == params.region && cache_.params.endpoint == params.endpoint) {
      return cache_.client;
    }
    auto c = opts_.make_client(params);
    // Returns before the cache is touched, so a failed build leaves the former client and its
    // parameters together.
    if (!c) return Fail(Wrap("build OBX SDK client", c.error()));
    // A write still using the former client holds its own share of it, so replacing the entry does
    // not cut that write short.
    cache_.client = *c;
    cache_.params = std::move(params);
    return cache_.client;
  }

  // One attempt, with the body read from wherever it stands. The first try and the retry both come
  // through here and so send the same settings.
  static Result<obx::PutObjectV2Output> Write(obx::ClientV2& c, const Ctx& ctx, const PutInput& in,
                                              const std::string& content_type) {
    obx::PutObjectV2Input p;
    p.Basic.Bucket = in.Object.Bucket;
    p.Basic.Key = in.Object.Key;
    p.Basic.ContentType = content_type;
    p.Basic.ContentLength = in.Size;
    p.Content = in.Body;
    return obx::PutObjectV2(c, ctx, p);
  }

  // Writes once and, if the answer is that the bucket is missing, creates the bucket, rewinds the
  // body and writes a second and last time.
  Result<PutResult> PutViaSTS(const Ctx& ctx, const PutInput& in) {
    if (!in.Body) return Fail("obx: PutInput.Body is required");
    if (in.Size < 0) return Fail("obx: PutInput.Size must be >= 0, got " + std::to_string(in.Size));
    // Bucket and key are checked here because this way does not go through BuildObjectURL. A blank
    // region passes and takes the default.
    if (IsBlank(in.Object.Bucket) || IsBlank(in.Object.Key)) {
      return Fail("obx: Object.Bucket and Object.Key are required");
    }
    auto client = STSClient(in.Object.Region);
    if (!client) return Fail(client.error());
    std::string ct = Trimmed(in.ContentType);
    if (ct.empty()) ct = "application/octet-stream";
    const std::string name = ObjectName(in.Object);

    auto out = Write(**client, ctx, in, ct);
    if (!out) {
      const Error first = out.error();
      const std::string& text = first.Text();
      if (!Says(first, {"The specified bucket does not exist", "NoSuchBucket"})) {
        return Fail(Wrap("obx: PutObject " + name, first));
      }
      // The first try may have consumed part of the body, so a retry needs a reader that can go
      // back. This is settled before the bucket is created, so no bucket is made for a write that
      // could not be repeated.
      auto* seeker = dynamic_cast<obx::Seeker*>(in.Body.get());
      if (seeker == nullptr) {
        return Fail("obx: PutObject " + name + ": bucket missing and reader is not seekable; create the bucket up front");
      }
      auto made = obx::CreateBucketV2(**client, ctx, obx::CreateBucketV2Input{.Bucket = in.Object.Bucket});
      // Another upload may have created the bucket in the meantime. That serves just as well, so
      // these two answers let the retry go ahead.
      if (!made && !Says(made.error(), {"BucketAlreadyExists", "BucketAlreadyOwnedByYou"})) {
        // Both failures are told, the creation's first and the original write's after "orig"; the
        // creation's is the one kept as the cause.
        return Fail(Error::WithCause("obx: PutObject " + name + " (bucket missing, create failed): " +
                                         made.error().Text() + "; orig: " + text,
                                     made.error()));
      }
      // Goes to the very start of the reader, not to where it stood when Put was called, so the
      // body is expected to begin at offset 0.
      if (auto pos = seeker->Seek(0, obx::Whence::kStart); !pos) {
        return Fail(Wrap("obx: PutObject " + name + " (rewind for retry)", pos.error()));
      }
      out = Write(**client, ctx, in, ct);
      if (!out) return Fail(Wrap("obx: PutObject " + name + " (after create)", out.error()));
    }
    return PutResult{WithoutQuotes(out->ETag), out->Info.RequestID, out->Info.StatusCode};
  }

  // Repeats the checks on body and size, because Put comes straight here when no credential loader
  // is set.
  Result<PutResult> PutViaPreSign(const Ctx& ctx, const PutInput& in) {
    if (!in.Body) return Fail("obx: PutInput.Body is required");
    if (in.Size < 0) return Fail("obx: PutInput.Size must be >= 0, got " + std::to_string(in.Size));
    auto target = BuildObjectURL(in.Object);
    if (!target) return Fail(target.error());
    auto req = PreSignAndPrepare(ctx, "PUT", *target, {}, Signed(in.ContentSHA256), in.ExpireMinutes,
                                 in.Object.Region, in.Body, in.Size);
    if (!req) return Fail(req.error());
    std::string ct = Trimmed(in.ContentType);
    req->header.Set("Content-Type", ct.empty() ? "application/octet-stream" : ct);
    auto ans = DoOBX(ctx, std::move(*req));
    if (!ans) return Fail(ans.error());
    return PutResult{ans->header.Get("ETag"), ans->header.Get("X-Obx-Request-Id"), ans->status};
  }

  Result<std::string> BuildObjectURL(const ObjectRef& o) const {
    std::string bucket = Trimmed(o.Bucket);
    std::string key = Trimmed(o.Key);
    std::string region = Trimmed(o.Region);
    if (bucket.empty()) return Fail("obx: ObjectRef.Bucket is required");
    if (key.empty()) return Fail("obx: ObjectRef.Key is required");
    if (region.empty()) return Fail("obx: ObjectRef.Region is required (no fallback configured)");
    // Leading slashes are cut and one is put back below, so "//a/b" and "a/b" both give the path
    // "/a/b".
    size_t slashes = key.find_first_not_of('/');
    key.erase(0, slashes == std::string::npos ? key.size() : slashes);
    url::URL u;
    u.Scheme = "https";
    // The bucket becomes the first label of the host, so endpoint_for_region has to return a bare
    // host without a scheme.
    u.Host = bucket + "." + opts_.endpoint_for_region(region);
    u.Path = "/" + key;
    return u.String();
  }

  // Adds the sub-resource keys of `query` that the signed URL lacks.
  static std::string AppendMissingSubresources(const std::string& signed_url, const StringLists& query) {
    if (query.empty()) return signed_url;
    // A URL that does not parse is passed on as it is; CheckSignedURL, which runs next, refuses
    // it.
    auto u = url::ParseURL(signed_url);
    if (!u) return signed_url;
    auto have = url::ParseQuery(u->RawQuery).values;
    bool added = false;
    for (auto key : kSubresources) {
      const std::string k(key);
      auto it = query.find(k);
      // What the signer already put in stays as signed. Keys of the query that are not in
      // kSubresources are not added.
      if (it == query.end() || have.Has(k)) continue;
      if (it->second.empty()) have.Add(k, "");
      for (const auto& v : it->second) have.Add(k, v);
      added = true;
    }
    // Returns the signer's own text and not a re-encoded one, which might spell or order the query
    // differently from what was signed.
    if (!added) return signed_url;
    u->RawQuery = have.Encode();
    return u->String();
  }

  // A signed URL is followed only to the host it was asked for, and only
  // over https (plain http is left to loopback peers).
  static Error CheckSignedURL(const std::string& signed_url, const std::string& target) {
    auto u = url::ParseURL(signed_url);
    auto t = url::ParseURL(target);
    bool https = u && u->Scheme == "https";
    bool loopback_http = u && u->Scheme == "http" && IsLoopbackName(u->Hostname());
    if (!https && !loopback_http) return Error::New("obx: pre-sign returned a URL that is not https");
    // One of the two scheme tests has passed by now, so u is known to hold a URL. The comparison
    // takes in the port and ignores case.
    if (!t || !EqualFoldASCII(u->Host, t->Host)) return Error::New("obx: pre-sign returned a URL for another host");
    return {};
  }

  Result<httpx::Request> PreSignAndPrepare(const Ctx& ctx, const std::string& method, const std::string& target,
                                           const StringLists& query, const StringLists& header, int expire_minutes,
                                           const std::string& region, std::shared_ptr<httpx::Reader> body,
                                           int64_t length) {
    // A service can be built without a pre-signer and still write through the SDK client, so its
    // absence is reported at the first call that needs one.
    if (!pre_signer_) return Fail("obx: preSigner is not configured");
    apiclient::types::OBXPreSignInput in;
    in.Region = region;
    in.Method = method;
    in.TargetURL = target;
    in.Query = query;
    in.Header = header;
    in.ExpireMinutes = expire_minutes;
    auto out = pre_signer_->PreSignOBX(ctx, in);
    if (!out) return Fail(out.error());
    // Completed first and checked second, so the URL that was checked is the one that gets sent.
    std::string signed_url = AppendMissingSubresources(out->URL, query);
    if (Error err = CheckSignedURL(signed_url, target)) return Fail(err);
    httpx::Request req;
    req.method = method;
    req.url = signed_url;
    if (body) {
      // A length below zero tells the HTTP layer that the size is unknown. Without a body the
      // length plays no part.
      req.body = httpx::Body::FromReader(std::make_unique<BorrowedReader>(std::move(body)), length >= 0 ? length : -1);
    }
    for (const auto& [name, values] : header) {
      for (const auto& v : values) req.header.Add(httpx::CanonicalHeaderKey(name), v);
    }
    return req;
  }

  Result<Answer> DoOBX(const Ctx& ctx, httpx::Request req) const {
    const std::string method = req.method;
    std::string where = req.url;
    // Messages name the host and path and leave out the query, where a signed URL carries its
    // signature.
    if (auto u = url::ParseURL(req.url)) where = u->Host + u->EscapedPath();
    auto res = http_.Do(ctx, std::move(req));
    if (!res) return Fail(Wrap("obx: send " + method + " " + where, res.error()));
    Answer a;
    a.status = res->status;
    a.header = res->header;
    // The same limit holds for good answers and errors; the replies expected here are short
    // documents.
    auto body = httpx::ReadAll(*res->body, httpx::kMaxErrorBodyBytes);
    if (!body) return Fail(Wrap("obx: read response", body.error()));
    a.body = std::move(*body);
    // Anything from 300 up is a failure, a redirect included, and its body goes into the error's
    // text.
    if (a.status < 300) return a;
    return Fail(FormatOBXError(a.status, a.body));
  }

  std::shared_ptr<OBXPreSigner> pre_signer_;
  Options opts_;
  httpx::Client http_;
  // The client and the parameters it was built from belong together: both are read and written
  // with mu held.
  struct {
    std::mutex mu;
    std::shared_ptr<obx::ClientV2> client;
    ClientParams params;
  } cache_;
};

}  // namespace

std::shared_ptr<Service> NewService(std::shared_ptr<OBXPreSigner> pre_signer, Options opts) {
  return std::make_shared<ServiceImpl>(std::move(pre_signer), std::move(opts));
}

}  // namespace zarn::obxupload
