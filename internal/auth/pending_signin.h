// The sign-in without a browser waits between its two steps (which may be
// two runs of the tool) in a pending file in the program's home folder: the
// PKCE verifier, the state, the redirect URI and the client, for ten minutes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/core/env.h"
#include "base/core/error.h"

namespace zarn::auth {

// How long a started sign-in can be completed.
inline constexpr int64_t kPendingValidityMs = 600'000;
inline constexpr std::string_view kPendingFile = ".sso-pending.json";

struct NoBrowserPending {
  std::string CodeVerifier;
  std::string State;
  std::string RedirectURI;
  std::string ClientID;
  int64_t CreatedAtMs = 0;
};

// Dir(env) + "/.sso-pending.json".
std::string PendingPath(const Env& env);
// Replaces the file whole, mode 0600 (it holds the verifier).
Error SavePending(const NoBrowserPending& p, const Env& env);
// The pending sign-in as of `now_ms` (at most kPendingValidityMs old); an
// expired one is deleted, a corrupt or incomplete one reported and kept.
Result<NoBrowserPending> LoadPendingAt(int64_t now_ms, const Env& env);
Result<NoBrowserPending> LoadPending(const Env& env);
Error ClearPending(const Env& env);

}  // namespace zarn::auth
