// The environment a run sees: its variables and its home folder. Code that
// reads either takes an Env from its caller (the Factory owns the run's),
// so a test hands its own instead of changing the process.
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace zarn {

// The variables of an Env, by name. An Env is copied into every client,
// task and callback that reads it, and a developer's environment holds
// dozens of long values, so copies share one map until one of them changes
// it; a change to a shared map copies it first.
class EnvVars {
 public:
  using Map = std::map<std::string, std::string, std::less<>>;
  using value_type = Map::value_type;
  using const_iterator = Map::const_iterator;

  EnvVars() = default;
  EnvVars(Map vars);
  EnvVars(std::initializer_list<value_type> vars) : EnvVars(Map(vars)) {}
  EnvVars& operator=(std::initializer_list<value_type> vars) { return *this = EnvVars(vars); }

  const Map& map() const { return map_ ? *map_ : Empty(); }
  operator const Map&() const { return map(); }

  const_iterator begin() const { return map().begin(); }
  const_iterator end() const { return map().end(); }
  const_iterator find(std::string_view name) const { return map().find(name); }
  bool contains(std::string_view name) const { return map().contains(name); }
  size_t size() const { return map().size(); }
  bool empty() const { return map().empty(); }

  std::string& operator[](std::string name) { return Own()[std::move(name)]; }
  template <class... Args>
  std::pair<Map::iterator, bool> emplace(Args&&... args) {
    return Own().emplace(std::forward<Args>(args)...);
  }
  template <class It>
  void insert(It first, It last) {
    Own().insert(first, last);
  }
  size_t erase(std::string_view name);
  void clear() { map_.reset(); }

 private:
  static const Map& Empty();
  // The map, this Env's alone.
  Map& Own();

  std::shared_ptr<Map> map_;  // none while empty
};

struct Env {
  EnvVars vars;
  // The home folder; empty when unknown.
  std::string home;

  // The process's variables, and HOME as the home folder.
  static Env FromProcess();
  // The variable's value; "" when it is not set.
  std::string Get(std::string_view name) const;
};

}  // namespace zarn
