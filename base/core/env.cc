#include "base/core/env.h"

#include <atomic>

extern char** environ;

namespace zarn {

EnvVars::EnvVars(Map vars) {
  if (!vars.empty()) map_ = std::make_shared<Map>(std::move(vars));
}

const EnvVars::Map& EnvVars::Empty() {
  static const Map empty;
  return empty;
}

EnvVars::Map& EnvVars::Own() {
  if (!map_) {
    map_ = std::make_shared<Map>();
  } else if (map_.use_count() > 1) {
    map_ = std::make_shared<Map>(*map_);
  } else {
    // The last other copy may have been dropped on another thread just
    // now: its reads of the map come before the writes that follow.
    std::atomic_thread_fence(std::memory_order_acquire);
  }
  return *map_;
}

size_t EnvVars::erase(std::string_view name) {
  auto it = find(name);
  if (it == end()) return 0;
  Map& own = Own();
  own.erase(own.find(name));
  return 1;
}

Env Env::FromProcess() {
  EnvVars::Map vars;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view kv(*e);
    size_t eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    vars.emplace(kv.substr(0, eq), kv.substr(eq + 1));
  }
  Env env;
  env.vars = EnvVars(std::move(vars));
  env.home = env.Get("HOME");
  return env;
}

std::string Env::Get(std::string_view name) const {
  auto it = vars.find(name);
  return it == vars.end() ? std::string() : it->second;
}

}  // namespace zarn
