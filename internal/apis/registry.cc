/*
 * Keeps the process-wide map from operation names to descriptors, translates roads to and from
 * their names, and supplies the default answers of RawInvoker. Register takes the map's lock
 * exclusively, while Lookup and ListRegistered share it and copy entries out, so no caller holds a
 * reference into the map. The defaults refuse, except InvokeText, which falls back on Invoke.
 */
#include "internal/apis/registry.h"

#include "base/reflect/record_codec.h"
#include "internal/apis/text_invoker.h"

#include <map>
#include <mutex>
#include <shared_mutex>

namespace zarn::apis {
namespace {

// One owner, one lock: written while the program starts, read afterwards
// from any task.
struct Registry {
  std::shared_mutex mu;
  // The transparent comparator lets Lookup search with a string_view without building a
  // std::string.
  std::map<std::string, Descriptor, std::less<>> entries;
};

Registry& TheRegistry() {
  static Registry* r = new Registry();  // never destroyed: readers may outlive static teardown
  return *r;
}

// Both directions of the translation scan this one table, so a new Road needs a row here; without
// it RoadName gives an empty view and RoadOf cannot find it.
constexpr std::pair<Road, std::string_view> kRoadNames[] = {
    {Road::kZarnAction, "zarn_action"},         {Road::kZarnRuntime, "zarn_runtime"},
    {Road::kHalvIAMAction, "halv_iam_action"},  {Road::kZarnBFFAction, "zarn_bff_action"},
    {Road::kNodeBFFAction, "node_bff_action"},
};

}  // namespace

std::string_view RoadName(Road road) {
  for (const auto& [r, name] : kRoadNames) {
    if (r == road) return name;
  }
  return {};
}

std::optional<Road> RoadOf(std::string_view name) {
  for (const auto& [road, n] : kRoadNames) {
    if (n == name) return road;
  }
  return std::nullopt;
}

reflect::Value ZarnEncode(const Road& road) { return reflect::Value::String(std::string(RoadName(road))); }

// On either error `out` keeps its former value; the match is exact, so "Zarn_Action" is an unknown
// road.
Error ZarnDecode(const nlohmann::json& j, Road& out) {
  if (!j.is_string()) return Error::New("json: cannot unmarshal " + std::string(j.type_name()) + " into a road");
  auto road = RoadOf(j.get_ref<const std::string&>());
  if (!road) return Error::New("unknown road " + j.get_ref<const std::string&>());
  out = *road;
  return {};
}

Result<AnswerText> RawInvoker::InvokeText(const Ctx& ctx, Road road, const std::string& target,
                                          const nlohmann::json& body) {
  auto object = Invoke(ctx, road, target, body);
  if (!object) return Fail(object.error());
  // Only Object is set, so the caller must be ready to read a tree instead of text.
  return AnswerText{.Object = std::move(*object)};
}

// The callback is never run; the refusal names the call, as in "streaming
// zarn_action/ListCollections".
Error RawInvoker::InvokeStreamIter(const Ctx&, Road road, const std::string& target, const nlohmann::json&,
                                   const StreamCallback&) {
  return Error::New("streaming " + std::string(RoadName(road)) + "/" + target + " is not served by this invoker");
}

Result<nlohmann::json> RawInvoker::InvokeRecord(const Ctx&, zarnruntime::Target, const zarnruntime::Request&) {
  return Fail("data-plane records are not served by this invoker");
}

Error RawInvoker::InvokeRecordStream(const Ctx&, zarnruntime::Target, const zarnruntime::Request&,
                                     const StreamCallback&) {
  return Error::New("data-plane records are not served by this invoker");
}

Result<apiclient::types::OBXPreSignOutput> RawInvoker::PreSignOBX(const Ctx&, const apiclient::types::OBXPreSignInput&) {
  return Fail("obx: preSigner is not configured");
}

void Register(std::string name, Road protocol, std::string target) {
  Registry& r = TheRegistry();
  std::unique_lock lock(r.mu);
  // The name is copied here because the next line moves it into the key; moving it here would file
  // the entry under a moved-from string.
  Descriptor d{name, protocol, std::move(target)};
  r.entries.insert_or_assign(std::move(name), std::move(d));
}

bool Lookup(std::string_view name, Descriptor* out) {
  Registry& r = TheRegistry();
  std::shared_lock lock(r.mu);
  auto it = r.entries.find(name);
  if (it == r.entries.end()) {
    // A miss clears `out`, so a reused descriptor cannot keep an earlier hit. A null `out` just
    // tests for presence.
    if (out) *out = Descriptor{};
    return false;
  }
  if (out) *out = it->second;
  return true;
}

std::vector<Descriptor> ListRegistered() {
  Registry& r = TheRegistry();
  std::shared_lock lock(r.mu);
  std::vector<Descriptor> out;
  out.reserve(r.entries.size());
  for (const auto& [name, d] : r.entries) out.push_back(d);
  return out;
}

}  // namespace zarn::apis

namespace zarn::apis {

ZARN_RECORD_CODEC(Descriptor);

}  // namespace zarn::apis
