// Listings of the local object store: objects by marker or by continuation
// token, and versions (one "null" version per object), at most 1,000 entries
// a page. A common prefix counts as an entry; a page that ends on one goes
// on after every key under it. The bucket "generated" lists made-up keys
// when the account asks for them (Account::obx_generated_keys).
#include <algorithm>
#include <cstdio>
#include <functional>

#include "base/core/json_library.h"
#include "tests/localplatform/peers.h"

namespace zarn::localplatform {

namespace {

constexpr std::string_view kGeneratedBucket = "generated";
constexpr int64_t kGeneratedSize = 1024;

std::string GeneratedKey(int64_t i) {
  char name[32];
  std::snprintf(name, sizeof name, "key-%07lld", static_cast<long long>(i));
  return name;
}

}  // namespace

fake::Reply ObjectStoreService::List(const fake::Request& req, const std::string& bucket) {
  using nlohmann::json;
  const bool type2 = req.Param("list-type") == "2";
  const bool versions = req.params.count("versions") > 0;
  const std::string prefix = req.Param("prefix");
  const std::string delimiter = req.Param("delimiter");
  std::string after = versions ? req.Param("key-marker") : req.Param("marker");
  if (type2) after = req.Param("continuation-token").empty() ? req.Param("start-after") : req.Param("continuation-token");
  int64_t max_keys = 1000;
  if (!req.Param("max-keys").empty()) {
    try {
      max_keys = std::stoll(req.Param("max-keys"));
    } catch (...) {
      return JSONReply(400, json{{"Code", "InvalidArgument"}, {"Message", "max-keys"}}.dump());
    }
  }
  if (max_keys <= 0 || max_keys > 1000) max_keys = 1000;

  const std::string root = "/" + bucket + "/";
  json contents = json::array();
  json prefixes = json::array();
  std::string last;
  bool truncated = false;
  int64_t count = 0;
  // The bucket's keys after `after` in order, each with its size.
  std::function<bool(std::string&, int64_t&)> next;
  if (bucket == kGeneratedBucket && account_.obx_generated_keys > 0) {
    const int64_t total = account_.obx_generated_keys;
    int64_t i = 0, hi = total;  // the first generated key past `after`
    while (i < hi) {
      const int64_t mid = i + (hi - i) / 2;
      if (GeneratedKey(mid) <= after) {
        i = mid + 1;
      } else {
        hi = mid;
      }
    }
    next = [i, total](std::string& key, int64_t& size) mutable {
      if (i >= total) return false;
      key = GeneratedKey(i++);
      size = kGeneratedSize;
      return true;
    };
  } else {
    next = [it = objects_.upper_bound(root + after), this, &root](std::string& key, int64_t& size) mutable {
      if (it == objects_.end() || !it->first.starts_with(root)) return false;
      key = it->first.substr(root.size());
      size = static_cast<int64_t>(it->second.data.size());
      ++it;
      return true;
    };
  }
  std::string key;
  int64_t size = 0;
  while (next(key, size)) {
    if (!key.starts_with(prefix)) continue;
    // Past a common prefix the page ended on.
    if (!delimiter.empty() && after.ends_with(delimiter) && key.starts_with(after)) continue;
    std::string common;
    if (!delimiter.empty()) {
      auto at = key.find(delimiter, prefix.size());
      if (at != std::string::npos) common = key.substr(0, at + delimiter.size());
    }
    if (!common.empty() && !prefixes.empty() && prefixes.back()["Prefix"] == common) continue;
    if (count == max_keys) {
      truncated = true;
      break;
    }
    ++count;
    if (!common.empty()) {
      prefixes.push_back({{"Prefix", common}});
      last = common;
      continue;
    }
    json entry = {{"Key", key},
                  {"LastModified", "2025-01-02T03:04:05Z"},
                  {"ETag", Quoted(std::to_string(size))},
                  {"Size", size},
                  {"StorageClass", "STANDARD"},
                  {"Owner", {{"ID", account_.account_id}}}};
    if (versions) {
      entry["VersionId"] = "null";
      entry["IsLatest"] = true;
    }
    contents.push_back(std::move(entry));
    last = key;
  }
  json page = {{"Name", bucket}, {"Prefix", prefix}, {"MaxKeys", max_keys}, {"Delimiter", delimiter},
               {"IsTruncated", truncated}, {"CommonPrefixes", prefixes}};
  page[versions ? "Versions" : "Contents"] = contents;
  if (type2) {
    page["KeyCount"] = count;
    page["ContinuationToken"] = req.Param("continuation-token");
    if (truncated) page["NextContinuationToken"] = last;
  } else if (versions) {
    if (truncated) page["NextKeyMarker"] = last;
  } else if (truncated) {
    page["NextMarker"] = last;
  }
  return JSONReply(200, page.dump());
}

}  // namespace zarn::localplatform
