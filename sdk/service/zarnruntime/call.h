// What the operations of the client share: their own body after the
// caller's options, and one call through Do into a result.
#pragma once

#include <string_view>

#include "sdk/service/zarnruntime/client.h"

namespace halvex::zarnruntime {

// The caller's options followed by the operation's own body.
inline Client::Options WithOwnBody(const Client::Options& options, RequestBody body) {
  Client::Options all = options;
  all.push_back(WithBody(std::move(body)));
  return all;
}

// Do into a fresh T through a sink made by `make_sink(T&)`.
template <class T, class MakeSink>
zarn::Result<T> DoWith(const Client& c, const zarn::Ctx& ctx, std::string_view method, std::string_view path,
                       std::string_view model_id, const Client::Options& options, MakeSink make_sink) {
  T out{};
  auto sink = make_sink(out);
  if (zarn::Error err = c.Do(ctx, method, c.FullURL(path), model_id, &sink, options)) return zarn::Fail(err);
  return out;
}

// Do into a fresh record T.
template <class T>
zarn::Result<T> DoInto(const Client& c, const zarn::Ctx& ctx, std::string_view method, std::string_view path,
                       std::string_view model_id, const Client::Options& options) {
  return DoWith<T>(c, ctx, method, path, model_id, options, [](T& out) { return Into(out); });
}

}  // namespace halvex::zarnruntime
