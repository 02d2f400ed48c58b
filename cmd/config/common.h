// What the config subcommands share: the run's dependencies with their
// defaults filled in, result printing, and standard-input reading.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "cmd/config/config.h"
#include "base/reflect/value.h"

namespace zarn::cmd::config {

// A printed object: keys in sorted order, values of any shape.
using Object = std::map<std::string, reflect::Value>;

// Deps with every empty member replaced by the process's own.
struct Env {
  explicit Env(Deps deps);
  const cmdutil::GlobalOptions& Globals() const;
  // Prints through the run's --format and --transform.
  Error Print(cmdtree::Command& cmd, const reflect::Value& value) const;
  Error Print(cmdtree::Command& cmd, const Object& object) const;
  void Track(std::string_view event, const std::map<std::string, std::string>& extra = {}) const;
  std::optional<std::string> ReadLine() const;

  Deps deps;
};
using EnvPtr = std::shared_ptr<const Env>;

std::unique_ptr<cmdtree::Command> NewCmdInit(EnvPtr env);
std::unique_ptr<cmdtree::Command> NewCmdShow(EnvPtr env);

inline constexpr std::string_view kDeprecatedSuffix = " instead (cmd/config will be removed in next minor)";

}  // namespace zarn::cmd::config
