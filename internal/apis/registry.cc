#include "internal/apis/registry.h"
#include "base/reflect/record_codec.h"

#include <map>
#include <mutex>
#include <shared_mutex>

namespace zarn::apis {
namespace {

// One owner, one lock: written while the program starts, read afterwards
// from any task.
struct Registry {
  std::shared_mutex mu;
  std::map<std::string, Descriptor, std::less<>> entries;
};

Registry& TheRegistry() {
  static Registry* r = new Registry();  // never destroyed: readers may outlive static teardown
  return *r;
}

}  // namespace

void Register(std::string name, Protocol protocol, std::string target) {
  Registry& r = TheRegistry();
  std::unique_lock lock(r.mu);
  Descriptor d{name, std::move(protocol), std::move(target)};
  r.entries.insert_or_assign(std::move(name), std::move(d));
}

bool Lookup(std::string_view name, Descriptor* out) {
  Registry& r = TheRegistry();
  std::shared_lock lock(r.mu);
  auto it = r.entries.find(name);
  if (it == r.entries.end()) {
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
