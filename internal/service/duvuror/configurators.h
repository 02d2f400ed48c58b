// The configurators of the catalog's tools, as For hands them out.
#pragma once

#include <memory>

#include "base/core/env.h"
#include "internal/service/duvuror/catalog.h"

namespace zarn::duvuror {

std::unique_ptr<Configurator> NewClaudeConfigurator(const Env& env);
std::unique_ptr<Configurator> NewCodexConfigurator(const Env& env);

}  // namespace zarn::duvuror
