// Listings of the local object store: objects by marker or by continuation
// token, and versions (one "null" version per object), at most 1,000 entries
// a page. A common prefix counts as an entry; a page that ends on one goes
// on after every key under it.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "tests/localplatform/peers.h"

namespace zarn::localplatform {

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
  for (auto it = objects_.upper_bound(root + after); it != objects_.end() && it->first.starts_with(root); ++it) {
    std::string key = it->first.substr(root.size());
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
    const auto& data = it->second.data;
    json entry = {{"Key", key},
                  {"LastModified", "2025-01-02T03:04:05Z"},
                  {"ETag", "\"" + std::to_string(data.size()) + "\""},
                  {"Size", data.size()},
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
