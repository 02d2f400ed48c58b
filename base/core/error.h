// Errors are values. An Error is a text, an optional cause and an optional
// typed payload; it is cheap to copy (one shared pointer) and immutable.
// A default-constructed Error is "no error".
//
// Both Error and Result are [[nodiscard]]: a call whose error is dropped
// does not compile (-Werror). Where ignoring one is deliberate, the call
// says so with a cast to void and a comment giving the reason.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

namespace zarn {

class [[nodiscard]] Error {
 public:
  Error() = default;

  // A plain error with the given text.
  static Error New(std::string text);

  // An error that carries a typed payload. `text` is the whole error text;
  // `cause` stays reachable through Cause() and the chain walkers below.
  template <class T>
  static Error WithPayload(std::string text, T payload, Error cause = {});

  // An error with a full text of its own that wraps `cause`.
  static Error WithCause(std::string text, Error cause);

  // Several errors joined; the text is the texts joined by a line feed and a
  // search through the chain looks into every one of them.
  static Error Join(std::vector<Error> errs);

  explicit operator bool() const { return rep_ != nullptr; }
  bool ok() const { return rep_ == nullptr; }

  // The whole text of the error, as a user sees it ("" when there is none).
  const std::string& Text() const;
  Error Cause() const;
  const std::vector<Error>& Joined() const;

  // The payload of this very error (not of its causes), when it is a T.
  template <class T>
  const T* Payload() const;

  // Identity: two Errors are the same error when they share their value.
  bool SameAs(const Error& other) const { return rep_ == other.rep_; }

 private:
  struct Rep;
  std::shared_ptr<const Rep> rep_;
};

struct Error::Rep {
  std::string text;
  Error cause;
  std::vector<Error> joined;
  std::shared_ptr<const void> payload;
  const std::type_info* payload_type = nullptr;
};

template <class T>
Error Error::WithPayload(std::string text, T payload, Error cause) {
  auto rep = std::make_shared<Rep>();
  rep->text = std::move(text);
  rep->cause = std::move(cause);
  rep->payload = std::make_shared<const T>(std::move(payload));
  rep->payload_type = &typeid(T);
  Error e;
  e.rep_ = std::move(rep);
  return e;
}

template <class T>
const T* Error::Payload() const {
  if (rep_ && rep_->payload_type && *rep_->payload_type == typeid(T)) {
    return static_cast<const T*>(rep_->payload.get());
  }
  return nullptr;
}

// std::expected<T, Error>, marked [[nodiscard]]; a plain std::expected of
// the same types converts to it.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using Base = std::expected<T, Error>;
  using Base::Base;
  Result() = default;
  Result(const Base& other) : Base(other) {}
  Result(Base&& other) : Base(std::move(other)) {}
};

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(std::string text) { return std::unexpected<Error>(Error::New(std::move(text))); }

// "context: cause", with the cause reachable by the walkers below.
Error Wrap(std::string_view context, const Error& cause);

// True when `target` (compared by identity) is anywhere in err's chain.
bool IsError(const Error& err, const Error& target);

// Calls `fn` on every error of the chain, depth first, until it returns true.
template <class Fn>
bool WalkChain(const Error& err, Fn&& fn) {
  if (!err) return false;
  if (fn(err)) return true;
  for (const auto& j : err.Joined()) {
    if (WalkChain(j, fn)) return true;
  }
  return WalkChain(err.Cause(), fn);
}

// The first payload of type T along err's chain, or nullptr.
template <class T>
const T* AsError(const Error& err) {
  const T* found = nullptr;
  WalkChain(err, [&](const Error& e) {
    found = e.Payload<T>();
    return found != nullptr;
  });
  return found;
}

// The Error (not only the payload) that carries a T along the chain.
template <class T>
Error FindError(const Error& err) {
  Error found;
  WalkChain(err, [&](const Error& e) {
    if (e.Payload<T>() != nullptr) {
      found = e;
      return true;
    }
    return false;
  });
  return found;
}

}  // namespace zarn
