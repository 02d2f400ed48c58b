// Checks shared by several shortcut groups: the signed-in sub-user behind
// "--mine" filters, the creator tag built from it and the endpoints that
// carry it, and the profile a profile command acts on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "internal/core/config.h"

namespace zarn::common {

class Deps;

// The tag key that resources created by a sub-user carry.
inline constexpr std::string_view kCreatedByTagKey = "sys:zarn:createdBy";

struct MineIdentity {
  std::string UserID;    // trimmed
  std::string UserName;  // trimmed
  bool Degraded = false;
  std::string DegradedKey;

  // "IAMUser/<user id>/<user name>"; empty when degraded or either part is empty.
  std::string CreatedByTagValue() const;
};

// The SSO sub-user of `config` (may be null). Root SSO logins fail with a
// validation error (exit code 2); an SSO login without user id or name and
// any other sign-in fail with an auth error (exit code 3). `env` locates the
// stored sign-in.
Result<MineIdentity> EnsureMineIdentity(const core::CliConfig* config, const Env& env);

// The ids of the endpoints `who` created (tagged with its creator tag),
// every page, with the global paging flags' limit and delay (0: none).
// Failures read "list my endpoints: <cause>".
Result<std::vector<std::string>> ListMyEndpointIDs(const Ctx& ctx, const Deps& deps, const MineIdentity& who,
                                                   int64_t page_limit, int64_t page_delay);

Error DegradedMineEndpointListError();
Error DegradedMineByEndpointError();

// The profile a command acts on: `name` when given, else the run's profile
// (`deps` may be null), else the default of the profiles file in `env`, else the validation
// error "no default profile; ...".
Result<std::string> ResolveTargetProfile(const Deps* deps, std::string_view name, const Env& env);

}  // namespace zarn::common
