// The configurators of the catalog's tools, as For hands them out.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "base/core/clock.h"
#include "base/core/env.h"
#include "internal/service/duvuror/catalog.h"

namespace zarn::duvuror {

// `known` tells values of ours that an earlier version left without a record.
std::unique_ptr<Configurator> NewClaudeConfigurator(const Env& env, KnownValues known);
std::unique_ptr<Configurator> NewCodexConfigurator(const Env& env, KnownValues known);
std::unique_ptr<Configurator> NewHermesConfigurator(const Env& env, KnownValues known);
// Sessions moved to the plan get the clock's time (the system clock when
// none is given).
std::unique_ptr<Configurator> NewOpenClawConfigurator(const Env& env, KnownValues known,
                                                      std::shared_ptr<const Clock> clock = nullptr);
std::unique_ptr<Configurator> NewOpenCodeConfigurator(const Env& env, KnownValues known);
std::unique_ptr<Configurator> NewWendraConfigurator(const Env& env, KnownValues known);

// The provider ids this system has written into opencode and OpenClaw, now
// and in earlier versions.
inline constexpr std::array<std::string_view, 6> kKnownPlanProviders = {
    "coding-plan", "agent-plan", "agent-plan-team", "halvex-plan", "halvex-agent-plan", "varnok-plan"};
// Whether a model reference "PROVIDER/MODEL" names one of those providers.
bool IsPlanReference(std::string_view ref);

// The host name of a URL without its port; empty when it does not parse.
std::string HostOf(std::string_view url);

}  // namespace zarn::duvuror
