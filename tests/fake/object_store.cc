/*
 * Answers bucket and object requests out of two tables held in memory. The constructor hands the
 * server a handler that points back at this store, so the store must outlive its last request.
 * Serve splits a request into bucket and key, then reads or changes the tables under mu_. The
 * public accessors take the same mutex, so a test can look in while a request is being served.
 */
#include "tests/fake/object_store.h"

#include <openssl/evp.h>

#include <cstdio>

namespace zarn::fake {
namespace {

// Both texts are pasted into the JSON unescaped, so they must not hold quotes or backslashes.
Reply ErrorReply(int status, const std::string& code, const std::string& message) {
  Reply r;
  r.status = status;
  r.headers.emplace("Content-Type", "application/json");
  r.headers.emplace("X-Obx-Request-Id", "fake-req");
  r.body = R"({"Code":")" + code + R"(","Message":")" + message + R"(","RequestId":"fake-req"})";
  return r;
}

// Drops the port: "b.localhost:8080" becomes "b.localhost", which the suffix test in Serve needs.
std::string HostName(const std::string& host) {
  auto colon = host.rfind(':');
  return colon == std::string::npos ? host : host.substr(0, colon);
}

}  // namespace

ObjectStore::ObjectStore(FakeServer& server) {
  server.Allow().Handle([this](const Request& req) { return Serve(req); });
}

void ObjectStore::AddBucket(const std::string& bucket) {
  std::lock_guard lock(mu_);
  buckets_.insert(bucket);
}

bool ObjectStore::HasBucket(const std::string& bucket) const {
  std::lock_guard lock(mu_);
  return buckets_.contains(bucket);
}

std::optional<std::string> ObjectStore::Object(const std::string& bucket, const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = objects_.find({bucket, key});
  if (it == objects_.end()) return std::nullopt;
  return it->second;
}

std::string ObjectStore::Md5Hex(const std::string& data) {
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), sum, &n, EVP_md5(), nullptr);
  std::string hex;
  char two[3];
  for (unsigned int i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", sum[i]);
    hex += two;
  }
  return hex;
}

Reply ObjectStore::Serve(const Request& req) {
  std::string host = HostName(req.Header("Host"));
  std::string bucket;
  std::string key;
  std::string path = req.path.empty() ? "/" : req.path.substr(1);
  if (host.ends_with(".localhost")) {
    bucket = host.substr(0, host.find('.'));
    key = path;
  } else {
    auto slash = path.find('/');
    // For "b/k/x" this gives bucket "b" and key "k/x". Without a slash, npos takes the whole path
    // as the bucket and the key stays empty.
    bucket = path.substr(0, slash);
    key = slash == std::string::npos ? "" : path.substr(slash + 1);
  }
  std::lock_guard lock(mu_);
  if (key.empty()) {
    if (req.method != "PUT") return ErrorReply(405, "MethodNotAllowed", "not served");
    // insert reports false for a bucket already there, so one call both tests and creates.
    if (!buckets_.insert(bucket).second) {
      return ErrorReply(409, "BucketAlreadyOwnedByYou", "Your previous request to create the named bucket succeeded");
    }
    Reply r;
    r.headers.emplace("Location", "/" + bucket);
    return r;
  }
  if (!buckets_.contains(bucket)) return ErrorReply(404, "NoSuchBucket", "The specified bucket does not exist");
  if (req.method == "PUT") {
    objects_[{bucket, key}] = req.body;
    Reply r;
    r.headers.emplace("ETag", "\"" + Md5Hex(req.body) + "\"");
    // The number counts stored objects over all buckets; replacing one does not raise it.
    r.headers.emplace("X-Obx-Request-Id", "put-" + std::to_string(objects_.size()));
    return r;
  }
  if (req.method == "GET") {
    auto it = objects_.find({bucket, key});
    if (it == objects_.end()) return ErrorReply(404, "NoSuchKey", "The specified key does not exist");
    Reply r;
    r.body = it->second;
    return r;
  }
  return ErrorReply(405, "MethodNotAllowed", "not served");
}

}  // namespace zarn::fake
