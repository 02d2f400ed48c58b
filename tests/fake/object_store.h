// An object-storage peer on a FakeServer: buckets and objects kept in
// memory. Requests address a bucket in the path ("/bucket/key") or, when the
// Host is a name under "localhost", in its first label ("bucket.x.localhost").
// A write into a bucket that does not exist is answered 404 with the
// service's JSON error "NoSuchBucket"; "PUT /bucket" creates one (409
// "BucketAlreadyOwnedByYou" when it exists). A stored object answers its
// ETag: the body's MD5 in hex, in double quotes.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "tests/fake/fake_server.h"

namespace zarn::fake {

class ObjectStore {
 public:
  // Serves every request `server` gets from now on.
  explicit ObjectStore(FakeServer& server);

  void AddBucket(const std::string& bucket);
  bool HasBucket(const std::string& bucket) const;
  std::optional<std::string> Object(const std::string& bucket, const std::string& key) const;

  // MD5 of `data` as lower-case hex.
  static std::string Md5Hex(const std::string& data);

 private:
  Reply Serve(const Request& req);

  mutable std::mutex mu_;
  std::set<std::string> buckets_;
  std::map<std::pair<std::string, std::string>, std::string> objects_;
};

}  // namespace zarn::fake
