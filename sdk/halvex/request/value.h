// The input or output of one operation, as the pipeline holds it: either a
// generic JSON object or a typed record, referred to (not owned) like the
// caller's own variable, with what the handlers need to know about it.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <type_traits>
#include <typeinfo>

#include "internal/base/error.h"

namespace halvex::request {

class Value {
 public:
  // What the handlers may ask of a typed record; each may be empty.
  struct Ops {
    std::function<zarn::Error(const void*)> validate;
  };

  Value() = default;

  // A generic JSON object held by the caller.
  static Value JSON(nlohmann::json* obj) { return Value(obj, &typeid(nlohmann::json), {}); }

  // A typed record held by the caller. A record with `zarn::Error
  // Validate() const` is a validator.
  template <class T>
  static Value Of(T* rec) {
    if constexpr (std::is_same_v<T, nlohmann::json>) {
      return JSON(rec);
    } else {
      Ops ops;
      if constexpr (requires(const T& t) {
                      { t.Validate() } -> std::convertible_to<zarn::Error>;
                    }) {
        ops.validate = [](const void* p) { return static_cast<const T*>(p)->Validate(); };
      }
      return Value(rec, &typeid(T), std::move(ops));
    }
  }

  // Set and referring to an actual value.
  bool Filled() const { return ptr_ != nullptr; }
  bool IsJSON() const { return type_ && *type_ == typeid(nlohmann::json); }
  nlohmann::json* JSONObject() const { return IsJSON() ? static_cast<nlohmann::json*>(ptr_) : nullptr; }
  const std::type_info* Type() const { return type_; }
  void* Ptr() const { return ptr_; }

  template <class T>
  T* As() const {
    return type_ && *type_ == typeid(T) ? static_cast<T*>(ptr_) : nullptr;
  }

  bool IsValidator() const { return ptr_ && ops_.validate; }
  zarn::Error Validate() const { return IsValidator() ? ops_.validate(ptr_) : zarn::Error{}; }

 private:
  Value(void* p, const std::type_info* t, Ops ops) : ptr_(p), type_(p ? t : nullptr), ops_(std::move(ops)) {}

  void* ptr_ = nullptr;
  const std::type_info* type_ = nullptr;
  Ops ops_;
};

}  // namespace halvex::request
