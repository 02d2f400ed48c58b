// The local platform's counts of training data: a dataset job per count,
// finished after a few polls.
#include "tests/localplatform/peers.h"

namespace zarn::localplatform {

namespace {

using nlohmann::json;

// The type check lets callers pass a null left by an absent key, and a number or an empty string
// counts as missing too.
bool NonEmptyText(const json& object, const char* key) {
  if (!object.is_object()) return false;
  auto it = object.find(key);
  return it != object.end() && it->is_string() && !it->get<std::string>().empty();
}

// A refusal of a count's request, or "" when it asks for one source of one
// model's fine-tuning.
std::string CountRefusal(const json& body) {
  // The body must be a JSON object, since value() throws on other kinds.
  if (body.value("Scene", json()) != "FineTune") return "Scene must be FineTune";
  if (!NonEmptyText(body.value("FoundationModelReference", json()), "Name")) {
    return "FoundationModelReference.Name is required";
  }
  const json meta = body.value("StorageMeta", json());
  const json raw = body.value("StorageRawLocation", json());
  // An absent key and an explicit null both read as null here, so equal nullness means both
  // sources were given or neither was.
  if (meta.is_null() == raw.is_null()) return "exactly one of StorageMeta and StorageRawLocation is required";
  if (!meta.is_null()) return NonEmptyText(meta, "DatasetId") ? "" : "StorageMeta.DatasetId is required";
  // A location or storage of the wrong kind becomes null instead of making value() throw, and the
  // check below then refuses it.
  const json storage = raw.is_object() ? raw.value("Storage", json()) : json();
  const json prefixes = storage.is_object() ? storage.value("Prefixes", json()) : json();
  if (!NonEmptyText(storage, "Bucket") || !prefixes.is_array() || prefixes.empty()) {
    return "StorageRawLocation.Storage needs a Bucket and Prefixes";
  }
  return "";
}

}  // namespace

DatasetJobs::Answer DatasetJobs::Act(std::string_view action, const json& body) {
  if (action == "EstimateToken") {
    if (std::string refusal = CountRefusal(body); !refusal.empty()) {
      return {.status = 400, .code = "InvalidParameter", .message = refusal};
    }
    const std::string id = NextID("dsj");
    polls_[id] = 0;
    return {.result = {{"Id", id}}};
  }
  // Any action other than EstimateToken is taken as a poll of a job, and an Id that is not a
  // string counts as unknown.
  const json id = body.value("Id", json());
  auto it = id.is_string() ? polls_.find(id.get<std::string>()) : polls_.end();
  if (it == polls_.end()) {
    return {.status = 404, .code = "ResourceNotFound.DatasetJob", .message = "the dataset job does not exist"};
  }
  // The poll is counted before the comparison: with polls_to_finish_ at 3, two polls answer
  // Running and the third Succeed, as do later ones.
  if (++it->second < polls_to_finish_) return {.result = {{"Id", it->first}, {"Status", "Running"}}};
  // Result is a string holding JSON text, so a reader has to parse it a second time.
  return {.result = {{"Id", it->first},
                     {"Status", "Succeed"},
                     {"Result", R"({"Tokens":2500,"Lines":40})"},
                     {"StartTime", "2026-01-05T08:00:00Z"},
                     {"CompleteTime", "2026-01-05T08:00:06Z"}}};
}

}  // namespace zarn::localplatform
