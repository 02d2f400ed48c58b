// The input or output of one operation, as the pipeline holds it: either a
// generic JSON object or a typed record, referred to (not owned) like the
// caller's own variable, with what the handlers need to know about it.
#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <typeinfo>

#include "base/core/error.h"
#include "base/core/json_library.h"
#include "base/reflect/record.h"
#include "sdk/internal/shape/shape.h"

namespace halvex::request {

class Value {
 public:
  // What the handlers may ask of a typed record; each may be empty.
  struct Ops {
    std::function<zarn::Error(const void*)> validate;
    // JSON form by the record's field table (keys in declaration order).
    std::function<nlohmann::ordered_json(const void*)> to_json;
    // Decoding by the record's field table.
    std::function<zarn::Result<void>(const nlohmann::json&, void*)> from_json;
    // The record's run-time description (field names, kinds, tags), for
    // the query flattening and the value utilities.
    const shape::Shape* shape = nullptr;
  };

  Value() = default;

  // A generic JSON object held by the caller.
  static Value JSON(nlohmann::json* obj) { return Value(obj, &typeid(nlohmann::json), {}); }

  // A typed record held by the caller. A record with `zarn::Error
  // Validate() const` is a validator; a record with a field table
  // (ZARN_RECORD) has a JSON form.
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
      if constexpr (zarn::reflect::IsRecord<T>) {
        ops.to_json = [](const void* p) { return zarn::reflect::ToJSON(*static_cast<const T*>(p)); };
        ops.from_json = [](const nlohmann::json& j, void* p) { return zarn::reflect::FromJSON(j, *static_cast<T*>(p)); };
        ops.shape = &shape::ShapeOf<T>();
      }
      return Value(rec, &typeid(T), std::move(ops));
    }
  }

  // A record or JSON object that the value keeps alive itself, for inputs
  // and outputs that no caller variable holds (a request made without an
  // input, an output handed out beside the request).
  template <class T>
  static Value Owning(std::shared_ptr<T> rec) {
    Value v = Of(rec.get());
    v.owner_ = std::move(rec);
    return v;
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

  // The JSON form of the value: the object itself, or a record's fields;
  // null when the value has none.
  nlohmann::ordered_json ToJSON() const {
    if (auto* j = JSONObject()) return nlohmann::ordered_json(*j);
    if (ptr_ && ops_.to_json) return ops_.to_json(ptr_);
    return nullptr;
  }
  // Decodes `j` into the record (or replaces the JSON object).
  zarn::Result<void> FromJSON(const nlohmann::json& j) const {
    if (auto* obj = JSONObject()) {
      *obj = j;
      return {};
    }
    if (ptr_ && ops_.from_json) return ops_.from_json(j, ptr_);
    return zarn::Fail("value has no JSON form");
  }
  const Ops& ops() const { return ops_; }
  // The same kind of value over another object of the same type (a copy
  // that the caller keeps alive).
  Value Rebind(void* p) const { return Value(p, type_, ops_); }
  // The record with its shape; empty for JSON objects and unset values.
  shape::Any Shaped() const { return ptr_ && ops_.shape ? shape::Any{ptr_, ops_.shape} : shape::Any{}; }

  bool IsValidator() const { return ptr_ && ops_.validate; }
  zarn::Error Validate() const { return IsValidator() ? ops_.validate(ptr_) : zarn::Error{}; }

 private:
  Value(void* p, const std::type_info* t, Ops ops) : ptr_(p), type_(p ? t : nullptr), ops_(std::move(ops)) {}

  void* ptr_ = nullptr;
  const std::type_info* type_ = nullptr;
  Ops ops_;
  std::shared_ptr<void> owner_;  // empty: the caller keeps the value alive
};

}  // namespace halvex::request
