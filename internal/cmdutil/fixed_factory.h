// A factory over values given up front instead of resolved from the flags:
// the configuration (or its error), the platform client (or its error), the
// streams, the prompter and any domain services. A command run over it sees
// exactly these; the services not given are built over the platform client.
#pragma once

#include <memory>
#include <string>

#include "internal/cmdutil/factory.h"

namespace zarn::cmdutil {

class FixedFactory : public Factory {
 public:
  std::shared_ptr<GlobalOptions> globals = std::make_shared<GlobalOptions>();
  Result<core::CliConfig> config = Fail(std::string("no configuration"));
  Result<PlatformClient> invoker = Fail(std::string("no platform client"));
  // Streams over strings; a prompter that is never interactive over them.
  std::shared_ptr<tui::IOStreams> io = tui::IOStreams::FromStrings();
  std::shared_ptr<tui::Prompter> prompter = tui::NewPrompter(io);
  // The environment handed to what the commands build (empty unless set).
  Env env;
  // Unset: NewPlatformClient hands out `invoker` whatever the configuration.
  PlatformClientMaker new_platform_client;
  // Services handed out instead of built over `invoker`; copies keep them.
  ServiceSet services;

  const Result<core::CliConfig>& Config() const override { return config; }
  std::shared_ptr<GlobalOptions> Globals() const override { return globals; }
  Result<PlatformClient> ZarnInvoker() const override { return invoker; }
  Result<PlatformClient> NewPlatformClient(const core::CliConfig& cfg) const override {
    return new_platform_client ? new_platform_client(cfg) : invoker;
  }
  std::shared_ptr<tui::IOStreams> IO() const override { return io; }
  std::shared_ptr<tui::Prompter> Prompter() const override { return prompter; }
  const Env& Environment() const override { return env; }

  const ServiceSet* GivenServices() const override { return &services; }

  // A copy over the same values, with the record's profile replaced.
  std::shared_ptr<Factory> RebuildForProfile(std::string_view name) const override {
    auto copy = std::make_shared<FixedFactory>(*this);
    copy->globals = std::make_shared<GlobalOptions>(*globals);
    copy->globals->Profile = std::string(name);
    return copy;
  }
  std::shared_ptr<Factory> RebuildForLogin() const override {
    auto copy = std::make_shared<FixedFactory>(*this);
    copy->globals = std::make_shared<GlobalOptions>(*globals);
    return copy;
  }
};

}  // namespace zarn::cmdutil
