#include "internal/cmdutil/services.h"

namespace zarn::cmdutil {

const AnyService* ServiceSet::Find(std::type_index type) const {
  auto it = given_.find(type);
  return it == given_.end() ? nullptr : &it->second;
}

const AnyService& ServiceCache::Get(std::type_index type, const std::function<AnyService()>& build) const {
  Slot* slot = nullptr;
  {
    std::lock_guard lock(mu_);
    auto& owned = slots_[type];
    if (!owned) owned = std::make_unique<Slot>();
    slot = owned.get();  // slots are never removed, so the pointer stays good
  }
  // Built outside the map's lock, so that a build may ask for another type.
  std::call_once(slot->once, [&] { slot->outcome.emplace(build()); });
  return *slot->outcome;
}

}  // namespace zarn::cmdutil
