#include "base/core/env.h"

extern char** environ;

namespace zarn {

Env Env::FromProcess() {
  Env env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view kv(*e);
    size_t eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    env.vars.emplace(kv.substr(0, eq), kv.substr(eq + 1));
  }
  env.home = env.Get("HOME");
  return env;
}

std::string Env::Get(std::string_view name) const {
  auto it = vars.find(name);
  return it == vars.end() ? std::string() : it->second;
}

}  // namespace zarn
