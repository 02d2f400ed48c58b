// ScopedEnv: sets or removes environment variables for the life of the
// object and puts the old values back afterwards, last change first.
//
//   zarn::testutil::ScopedEnv env;
//   env.Set("CI", nullptr);            // removed
//   env.Set("ZARNCLI_EVTRA_URL", url);  // set
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zarn::testutil {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto it = old_.rbegin(); it != old_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

  // `value` null removes the variable.
  void Set(const std::string& name, const char* value) {
    const char* old = std::getenv(name.c_str());
    old_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(name.c_str(), value, 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> old_;
};

}  // namespace zarn::testutil
