// Domain services by type: the set a caller hands a factory up front, and
// the cache in which a factory keeps the ones it built, one per type. Both
// hold a service without its type (the factory's typed getter puts it back);
// the type is the key.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <typeindex>

#include "base/core/error.h"

namespace zarn::cmdutil {

// A service, or the error of building it, with its type left out.
using AnyService = Result<std::shared_ptr<void>>;

// Services handed out instead of built, by type. Copies share the services.
class ServiceSet {
 public:
  // Hands out `service` (or its error) for the type S.
  template <class S>
  ServiceSet& Give(Result<std::shared_ptr<S>> service) {
    AnyService any = service ? AnyService(std::shared_ptr<void>(std::move(*service))) : Fail(service.error());
    given_.insert_or_assign(std::type_index(typeid(S)), std::move(any));
    return *this;
  }
  // What was given for `type`, or null.
  const AnyService* Find(std::type_index type) const;

 private:
  std::map<std::type_index, AnyService> given_;
};

// One outcome per type, built by the first caller of that type while the
// others wait, then the same value or error for every caller. A build may
// ask for other types (a service over another service), never its own.
class ServiceCache {
 public:
  const AnyService& Get(std::type_index type, const std::function<AnyService()>& build) const;

 private:
  struct Slot {
    std::once_flag once;
    std::optional<AnyService> outcome;
  };
  mutable std::mutex mu_;  // guards the map, not the builds
  mutable std::map<std::type_index, std::unique_ptr<Slot>> slots_;
};

}  // namespace zarn::cmdutil
