// The environment a run sees: its variables and its home folder. Code that
// reads either takes an Env from its caller (the Factory owns the run's),
// so a test hands its own instead of changing the process.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace zarn {

struct Env {
  std::map<std::string, std::string, std::less<>> vars;
  // The home folder; empty when unknown.
  std::string home;

  // The process's variables, and HOME as the home folder.
  static Env FromProcess();
  // The variable's value; "" when it is not set.
  std::string Get(std::string_view name) const;
};

}  // namespace zarn
