#include "cmd/hooks.h"

namespace zarn::cmd {

Hooks DefaultHooks() {
  // Usage telemetry and the update check plug in here; until then a run
  // has no background work.
  return Hooks{};
}

}  // namespace zarn::cmd
