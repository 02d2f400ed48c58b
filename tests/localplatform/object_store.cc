/*
 * Answers signed object-store requests out of containers held in memory. Serve checks the
 * signature, resolves the bucket and key, takes mu_, and hands the request to bucket creation,
 * multipart handling, listing, reading or writing, or erases the object itself. Objects sit in
 * objects_ under "/bucket/key", the form that reads, writes, copy sources and finished uploads all
 * share. An upload lives in uploads_ from its start until completion joins its parts into one
 * object or a DELETE drops it.
 */
#include <strings.h>

#include "base/core/json_library.h"
#include "base/digest/digest.h"
#include "base/url/url.h"
#include "obx/crc64.h"
#include "tests/fixtures/obx_signature.h"
#include "tests/localplatform/peers.h"

namespace zarn::localplatform {

namespace {

using nlohmann::json;

// The EC goes into both the body and a header, so a client can read it without parsing the JSON.
fake::Reply ObxError(int status, const std::string& code, const std::string& ec, const std::string& message) {
  fake::Reply r = JSONReply(status, json{{"Code", code}, {"Message", message}, {"EC", ec}}.dump());
  r.headers.emplace("X-Obx-Ec", ec);
  return r;
}

// Decimal text of a checksum started at 0 over all the data; a finished upload is summed over its
// joined bytes, not combined from the sums of its parts.
std::string Crc(std::string_view data) { return std::to_string(obx::Crc64Update(0, data)); }

// Built by appending: GCC 12 at -O3 misreads `"\"" + text` as an
// overlapping copy (-Wrestrict) and -Werror stops the build.
std::string ETag(std::string_view data) {
  std::string tag = "\"";
  tag += digest::Base64Std(digest::Md5(data));
  tag += '"';
  return tag;
}

// "bytes=a-b" or "bytes=a-" of a length; false when it does not fit.
bool ParseRange(const std::string& range, int64_t size, int64_t& from, int64_t& to) {
  if (!range.starts_with("bytes=")) return false;
  // The search starts just past "bytes=". For "bytes=-5" the start is then an empty string,
  // std::stoll throws, and the suffix form is refused.
  auto dash = range.find('-', 6);
  if (dash == std::string::npos) return false;
  try {
    from = std::stoll(range.substr(6, dash - 6));
    // With a size of 250, "bytes=100-" ends at 249, the last byte.
    to = dash + 1 == range.size() ? size - 1 : std::stoll(range.substr(dash + 1));
  } catch (...) {
    return false;
  }
  // An end past the data is cut back: "bytes=200-999" of 250 bytes becomes 200 to 249. A start
  // past the data then exceeds the end and fails below, as does any range of an empty object.
  to = std::min(to, size - 1);
  return from >= 0 && from <= to;
}

// "/bucket/key?versionId=v" as the fake's HTTP library hands it over (its
// percent-escapes already decoded; a plus sign still stands for a blank).
std::string SourcePath(std::string value) {
  // The version is dropped, as objects_ holds one object per path.
  value = value.substr(0, value.find('?'));
  for (auto& c : value) {
    if (c == '+') c = ' ';
  }
  return value;
}

}  // namespace

// Gives the bucket and key from either form of address: host "pics.localhost:8080" with path
// "/a/b", or path "/pics/a/b" on another host, both yield "pics" and "a/b". An empty key means the
// bucket itself.
std::optional<std::pair<std::string, std::string>> ObjectStoreService::Address(const fake::Request& req) {
  auto path = url::PathUnescape(req.path);
  if (!path || !path->starts_with("/")) return std::nullopt;
  // A host under "localhost" names the bucket in its first label, as the
  // regional host of the override does ("<bucket>.localhost:PORT").
  std::string host = req.Header("Host");
  host = host.substr(0, host.rfind(':'));
  // ".localhost" is 10 characters, so a longer host has a label before it; plain "localhost" falls
  // through to the path form.
  if (host.size() > 10 && strcasecmp(host.c_str() + host.size() - 10, ".localhost") == 0) {
    std::string bucket = host.substr(0, host.find('.'));
    return std::pair{bucket, path->substr(1)};
  }
  if (path->size() < 2) return std::nullopt;
  auto slash = path->find('/', 1);
  std::string bucket = path->substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  // "/pics" and "/pics/" both leave the key empty.
  std::string key = slash == std::string::npos ? "" : path->substr(slash + 1);
  return std::pair{bucket, key};
}

fake::Reply ObjectStoreService::CreateBucket(const std::string& bucket) {
  if (!buckets_.insert(bucket).second) {
    return ObxError(409, "BucketAlreadyOwnedByYou", "0006-00000002", "the bucket exists and is yours");
  }
  return fake::Reply{.status = 200, .headers = {{"Location", "/" + bucket}}};
}

fake::Reply ObjectStoreService::Serve(const fake::Request& req) {
  // Signed in the Authorization header or, by the pre-sign service, in the
  // query; nothing anonymous gets in.
  if (!req.HasHeader("Authorization") && !req.params.count("X-Obx-Signature")) {
    return ObxError(403, "AccessDenied", "0003-00000001", "the request is not signed");
  }
  // The signature is checked before the address is resolved or any stored state is touched.
  auto check = fixtures::VerifyObxSignature(req, account_.secret_key, req.Header("Host"));
  if (!check.ok) return ObxError(403, "SignatureDoesNotMatch", "0002-00000001", check.reason);
  auto address = Address(req);
  if (!address) return ObxError(400, "InvalidPath", "0001-00000001", req.path);
  const auto& [bucket, key] = *address;
  const std::string path = "/" + bucket + (key.empty() ? "" : "/" + key);
  // Held until the reply is built. The handlers in this file use the shared containers without
  // locking, so call them only from here on.
  std::lock_guard lock(mu_);
  // Must come before the bucket lookup, which would answer 404 for a bucket that is yet to be
  // made.
  if (key.empty() && req.method == "PUT" && req.params.empty()) return CreateBucket(bucket);
  if (!buckets_.count(bucket)) return ObxError(404, "NoSuchBucket", "0006-00000001", "The specified bucket does not exist");
  // Asked before any handler runs, so a held part upload stores nothing.
  if (Holds(req, path)) return fake::Reply{.hang = true};
  // Must precede the listing and the plain read and write: a GET of a bucket with "uploads" lists
  // its uploads, not its objects, and a PUT with "uploadId" stores a part, not an object.
  if (req.params.count("uploads") || req.params.count("uploadId")) return Multipart(req, bucket, key);
  if (req.method == "GET" && key.empty()) return List(req, bucket);
  if (req.method == "GET" || req.method == "HEAD") return Read(req, path, req.method == "HEAD");
  if (req.method == "PUT") return Put(req, path);
  if (req.method == "DELETE") {
    // Erasing a missing key does nothing, and the reply is 204 either way.
    objects_.erase(path);
    return fake::Reply{.status = 204};
  }
  return ObxError(405, "MethodNotAllowed", "0001-00000002", req.method);
}

// Picks the one part, numbered from 1, whose transfer hangs. held_ remembers what has hung, so the
// first try is held and a retry of the same part goes through; 0 or less turns this off.
bool ObjectStoreService::Holds(const fake::Request& req, const std::string& path) {
  const int64_t part = account_.obx_hold_part;
  if (part <= 0) return false;
  if (req.method == "PUT" && req.Param("partNumber") == std::to_string(part) && !req.Param("uploadId").empty()) {
    return held_.insert(req.Param("uploadId") + "#" + std::to_string(part)).second;
  }
  auto it = objects_.find(path);
  if (req.method != "GET" || it == objects_.end() || req.Header("Range").empty()) return false;
  int64_t from = 0, to = 0;
  if (!ParseRange(req.Header("Range"), static_cast<int64_t>(it->second.data.size()), from, to)) return false;
  // Part n of a download in parts of L bytes starts at (n - 1) * L.
  if (from != (part - 1) * (to - from + 1)) return false;
  return held_.insert(path + "@" + std::to_string(from)).second;
}

fake::Reply ObjectStoreService::Read(const fake::Request& req, const std::string& path, bool head) {
  auto it = objects_.find(path);
  if (it == objects_.end()) {
    // A HEAD reply carries no body, so the error code travels in the header alone.
    fake::Reply r = head ? fake::Reply{.status = 404} : ObxError(404, "NoSuchKey", "0017-00000003", "no such key");
    r.headers.emplace("X-Obx-Ec", "0017-00000003");
    return r;
  }
  const Object& o = it->second;
  fake::Reply r;
  for (const auto& [k, v] : o.headers) r.headers.emplace(k, v);
  r.headers.emplace("ETag", ETag(o.data));
  r.headers.emplace("Last-Modified", "Thu, 02 Jan 2025 03:04:05 GMT");
  std::string range = req.Header("Range");
  int64_t from = 0, to = 0;
  // A range that does not fit is ignored, and the whole object goes out with the default status.
  if (!range.empty() && ParseRange(range, static_cast<int64_t>(o.data.size()), from, to)) {
    r.status = 206;
    r.headers.emplace("Content-Range",
                      "bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" + std::to_string(o.data.size()));
    r.body = o.data.substr(static_cast<size_t>(from), static_cast<size_t>(to - from + 1));
  } else {
    // Sent only with the full body, since the sum of the whole object would not match a slice.
    r.headers.emplace("X-Obx-Hash-Crc64ecma", Crc(o.data));
    r.body = o.data;
  }
  if (head) {
    // A head says the length the read would have.
    r.headers.emplace("X-Obx-Raw-Content-Length", std::to_string(r.body.size()));
    r.body.clear();
  }
  return r;
}

fake::Reply ObjectStoreService::Put(const fake::Request& req, const std::string& path) {
  std::string source = req.Header("X-Obx-Copy-Source");
  Object o;
  if (!source.empty()) {
    auto src = objects_.find(SourcePath(source));
    if (src == objects_.end()) return ObxError(404, "NoSuchKey", "0017-00000003", "no such source key");
    // A full copy, not a reference, so an object can be copied onto its own path to replace its
    // metadata.
    o = src->second;
    // Without REPLACE the source's headers come along and those of the request are ignored.
    if (req.Header("X-Obx-Metadata-Directive") != "REPLACE") {
      objects_[path] = o;
      return JSONReply(200, json{{"ETag", ETag(o.data)}, {"LastModified", "2025-01-02T03:04:05Z"}}.dump());
    }
    // The data stays; the loop below fills the headers again from this request.
    o.headers.clear();
  } else {
    o.data = req.body;
  }
  for (const auto& [k, v] : req.headers) {
    if (k.size() > 11 && strncasecmp(k.c_str(), "X-Obx-Meta-", 11) == 0) o.headers[k] = v;
    if (strcasecmp(k.c_str(), "Content-Type") == 0) o.headers["Content-Type"] = v;
  }
  objects_[path] = o;
  // A copy reports its ETag in a JSON body, a plain upload in the reply's headers.
  if (!source.empty()) {
    return JSONReply(200, json{{"ETag", ETag(o.data)}, {"LastModified", "2025-01-02T03:04:05Z"}}.dump());
  }
  return fake::Reply{.status = 200, .headers = {{"ETag", ETag(o.data)}, {"X-Obx-Hash-Crc64ecma", Crc(o.data)}}};
}

fake::Reply ObjectStoreService::Multipart(const fake::Request& req, const std::string& bucket, const std::string& key) {
  if (req.method == "GET" && key.empty()) {
    json uploads = json::array();
    for (const auto& [id, u] : uploads_) {
      if (u.bucket == bucket) uploads.push_back({{"Key", u.key}, {"UploadId", id}, {"Initiated", "2025-01-02T03:04:05Z"}});
    }
    return JSONReply(200, json{{"Bucket", bucket}, {"Uploads", uploads}}.dump());
  }
  if (req.method == "POST" && req.params.count("uploads")) {
    std::string id = "upload-" + std::to_string(++next_upload_);
    Upload u{bucket, key, {}, {}};
    for (const auto& [k, v] : req.headers) {
      // Kept with the upload, as the completing request's own headers are not read for metadata.
      if (k.size() > 11 && strncasecmp(k.c_str(), "X-Obx-Meta-", 11) == 0) u.headers[k] = v;
    }
    uploads_[id] = u;
    return JSONReply(200, json{{"Bucket", bucket}, {"Key", key}, {"UploadId", id}}.dump());
  }
  auto it = uploads_.find(req.Param("uploadId"));
  // An id counts only together with the bucket and key it was started for.
  if (it == uploads_.end() || it->second.bucket != bucket || it->second.key != key) {
    return ObxError(404, "NoSuchUpload", "0011-00000001", "no such upload");
  }
  Upload& u = it->second;
  if (req.method == "PUT") {
    int64_t number = std::stoll(req.Param("partNumber"));
    std::string source = req.Header("X-Obx-Copy-Source");
    if (source.empty()) {
      // Sending a part number again replaces the earlier data.
      u.parts[number] = req.body;
      return fake::Reply{.status = 200,
                         .headers = {{"ETag", ETag(req.body)}, {"X-Obx-Hash-Crc64ecma", Crc(req.body)}}};
    }
    auto src = objects_.find(SourcePath(source));
    if (src == objects_.end()) return ObxError(404, "NoSuchKey", "0017-00000003", "no such source key");
    std::string data = src->second.data;
    int64_t from = 0, to = 0;
    std::string range = req.Header("X-Obx-Copy-Source-Range");
    // Without a fitting range the part is the whole source object.
    if (!range.empty() && ParseRange(range, static_cast<int64_t>(data.size()), from, to)) {
      data = data.substr(static_cast<size_t>(from), static_cast<size_t>(to - from + 1));
    }
    u.parts[number] = data;
    return JSONReply(200, json{{"ETag", ETag(data)}, {"LastModified", "2025-01-02T03:04:05Z"}}.dump());
  }
  if (req.method == "GET") {
    json parts = json::array();
    for (const auto& [n, data] : u.parts) {
      parts.push_back({{"PartNumber", n}, {"ETag", ETag(data)}, {"Size", data.size()}, {"LastModified", "2025-01-02T03:04:05Z"}});
    }
    return JSONReply(200, json{{"Bucket", bucket}, {"Key", key}, {"UploadId", it->first}, {"Parts", parts}}.dump());
  }
  if (req.method == "DELETE") {
    uploads_.erase(it);
    return fake::Reply{.status = 204};
  }
  // Completion: the listed parts in order, or every part held.
  std::vector<int64_t> numbers;
  if (req.Header("X-Obx-Complete-All") == "yes") {
    for (const auto& [n, data] : u.parts) numbers.push_back(n);
  } else {
    json body = json::parse(req.body, nullptr, false);
    // Unparsable text yields a discarded value rather than an exception, and so is not an object.
    // A missing "Parts" reads as null and is refused too.
    if (!body.is_object() || !body["Parts"].is_array()) return ObxError(400, "MalformedXML", "0011-00000002", req.body);
    for (const auto& p : body["Parts"]) {
      if (!p.is_object() || !p["PartNumber"].is_number_integer()) {
        return ObxError(400, "MalformedXML", "0011-00000002", req.body);
      }
      int64_t n = p["PartNumber"].get<int64_t>();
      // The count comes first because indexing u.parts with an unknown number would create an
      // empty part. A refusal here leaves the upload in place, so the client can try again.
      if (!u.parts.count(n) || p.value("ETag", "") != ETag(u.parts[n])) {
        return ObxError(400, "InvalidPart", "0011-00000003", "part " + std::to_string(n));
      }
      numbers.push_back(n);
    }
  }
  Object o;
  json completed = json::array();
  for (int64_t n : numbers) {
    // Joined in the order of the list; a part held but not listed is left out and goes away with
    // the upload.
    o.data += u.parts[n];
    completed.push_back({{"PartNumber", n}, {"ETag", ETag(u.parts[n])}});
  }
  o.headers = u.headers;
  std::string path = "/" + bucket + "/" + key;
  objects_[path] = o;
  // Must follow the last use of u, which refers into this entry.
  uploads_.erase(it);
  fake::Reply r = JSONReply(
      200, json{{"Bucket", bucket}, {"Key", key}, {"ETag", ETag(o.data)}, {"Location", path}, {"CompletedParts", completed}}.dump());
  r.headers.emplace("X-Obx-Hash-Crc64ecma", Crc(o.data));
  return r;
}

}  // namespace zarn::localplatform
