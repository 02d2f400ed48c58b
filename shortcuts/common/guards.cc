/*
 * Turns the current sign-in into the sub-user that --mine filters by, and that sub-user into a
 * creator tag and a list of endpoint ids. EnsureMineIdentity comes first: what it returns has both
 * name parts, so the tag that ListMyEndpointIDs filters by is not empty. ResolveTargetProfile is
 * independent of these and picks a profile name from the nearest source that has one.
 */
#include "shortcuts/common/guards.h"

#include "base/core/strings.h"
#include "internal/auth/active_identity.h"
#include "internal/output/exit.h"
#include "internal/service/inferendpoint/inferendpoint.h"
#include "internal/service/profile/profile.h"
#include "shortcuts/common/runtime_context.h"

namespace zarn::common {

std::string MineIdentity::CreatedByTagValue() const {
  if (Degraded || UserID.empty() || UserName.empty()) return "";
  return "IAMUser/" + UserID + "/" + UserName;
}

Result<MineIdentity> EnsureMineIdentity(const core::CliConfig* config, const Env& env) {
  const auth::IdentityStatus who = auth::ActiveIdentity(config, env);
  // The method is checked before the root flag, so a login with access keys gets the auth error,
  // whatever its other fields say.
  if (who.Method != "sso") {
    return Fail(output::ErrWithHint(3, "auth", "--mine requires an SSO sub-user login",
                                    "run `zarncli auth login halv-sso` and retry"));
  }
  if (who.IsRoot) {
    return Fail(output::ErrWithHint(
        2, "validation", "--mine is not supported for root logins",
        "root accounts have no sub-user identity to filter by; log in as a sub-user or omit --mine"));
  }
  MineIdentity id;
  // Trimmed before the test for empty, so a name of blanks counts as missing, and " 42 " yields
  // the tag part "42".
  id.UserID = std::string(TrimSpace(who.UserID));
  id.UserName = std::string(TrimSpace(who.Name));
  if (id.UserID.empty() || id.UserName.empty()) {
    return Fail(output::ErrWithHint(3, "auth", "current SSO token is missing UserID or UserName claims",
                                    "re-login with `zarncli auth login halv-sso` to refresh identity"));
  }
  return id;
}

Result<std::vector<std::string>> ListMyEndpointIDs(const Ctx& ctx, const Deps& deps, const MineIdentity& who,
                                                   int64_t page_limit, int64_t page_delay) {
  // Needs a run with a factory; the pointer is used unchecked.
  auto svc = deps.Factory()->Service<inferendpoint::Service>();
  if (!svc) return Fail(Wrap("list my endpoints", svc.error()));
  inferendpoint::ListEndpointsInput input;
  // For user 42 named dev-user the filter value is "IAMUser/42/dev-user".
  input.Request.TagFilters.push_back({std::string(kCreatedByTagKey), {who.CreatedByTagValue()}});
  input.PageAll = true;
  input.PageLimit = page_limit;
  input.PageDelay = page_delay;
  auto resp = (*svc)->ListEndpoints(ctx, &input);
  if (!resp) return Fail(Wrap("list my endpoints", resp.error()));
  std::vector<std::string> ids;
  // An answer without items gives an empty list, not an error; the caller decides what owning
  // nothing means.
  if (*resp && (*resp)->Items) {
    for (const auto& item : *(*resp)->Items) {
      if (!item.Id.empty()) ids.push_back(item.Id);
    }
  }
  return ids;
}

Error DegradedMineEndpointListError() {
  return output::ErrValidation("--mine is not supported in this mode");
}

Error DegradedMineByEndpointError() {
  return output::ErrValidation("--mine-by=endpoint is not supported in this mode");
}

Result<std::string> ResolveTargetProfile(const Deps* deps, std::string_view name, const Env& env) {
  if (!name.empty()) return std::string(name);
  // An empty profile name in the configuration falls through to the stored default.
  if (deps != nullptr && deps->Config() != nullptr && !deps->Config()->ProfileName.empty()) {
    return deps->Config()->ProfileName;
  }
  auto listed = profile::ListProfiles(env);
  if (!listed) return Fail(listed.error());
  if (!listed->DefaultProfile.empty()) return listed->DefaultProfile;
  return Fail(output::ErrValidation("no default profile; pass --profile or run `zarncli profile create`"));
}

}  // namespace zarn::common
