// What a command's run needs besides its options: the run's streams and
// prompter, its environment, the global options it prints with and the
// factory (configuration, platform client, services). Whether the run is a
// dry run is an option of the run (its bind reads the command's --dry-run).
// The command layer hands the run its RuntimeContext, which is a Deps; a test
// builds one over a test factory and its own streams, without a command tree.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "base/core/error.h"
#include "base/core/json_library.h"
#include "internal/cmdutil/factory.h"
#include "internal/cmdutil/globals.h"
#include "internal/core/config.h"
#include "internal/output/print.h"
#include "internal/tui/iostreams.h"
#include "internal/tui/prompt.h"

namespace zarn::common {

class Deps {
 public:
  // `out` and `err` are the run's result and note streams (null: the
  // process's); `globals` and `factory` may be null.
  Deps(std::shared_ptr<const cmdutil::GlobalOptions> globals, std::shared_ptr<cmdutil::Factory> factory,
       std::ostream* out, std::ostream* err);

  const cmdutil::GlobalOptions& Globals() const;

  // The factory the command was registered with (null when it has none).
  cmdutil::Factory* Factory() const { return factory_.get(); }
  // The run's configuration; null when the record skips the configuration
  // and it failed to load (or before the runner resolved it).
  const core::CliConfig* Config() const { return config_; }
  // The factory's platform client.
  Result<cmdutil::PlatformClient> ZarnInvoker() const;
  // The factory's RebuildForProfile.
  std::shared_ptr<cmdutil::Factory> RebuildFactoryForProfile(std::string_view name) const;

  // The run's streams and prompter: the factory's; without a factory the
  // process's streams and the terminal forms over them. A run reads input
  // and asks questions only through these.
  tui::IOStreams& IO() const;
  tui::Prompter& Prompter() const;
  // The run's environment: the factory's; without a factory an empty one.
  const Env& Environment() const;

  std::ostream& Stdout() const { return *out_; }
  std::ostream& Stderr() const { return *err_; }

  // Prints the result with the global --format and --transform on the run's
  // output stream.
  template <class T>
  Error Out(const T& value) const {
    const auto& g = Globals();
    auto r = output::Print(value, g.Format, g.Transform, &Stdout());
    return r ? Error() : r.error();
  }

 protected:
  // The configuration the run works under, once the runner's checks (or a
  // test's context) resolved it.
  void SetConfig(const core::CliConfig* cfg) { config_ = cfg; }

 private:
  std::shared_ptr<const cmdutil::GlobalOptions> globals_;
  std::shared_ptr<cmdutil::Factory> factory_;
  std::ostream* out_;
  std::ostream* err_;
  std::shared_ptr<tui::IOStreams> io_;
  std::shared_ptr<tui::Prompter> prompter_;
  const core::CliConfig* config_ = nullptr;
};

// A dry run's answer of a command that would write the file `path`: it is
// named ("would_write", beside "dry_run": true and the members of `about`,
// such as the job the file is of); nothing is fetched or written.
Error PrintWouldWrite(const Deps& deps, const std::string& path, nlohmann::json about = nlohmann::json::object());

}  // namespace zarn::common
