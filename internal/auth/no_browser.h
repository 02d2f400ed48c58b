// Signing in on a machine without a browser: the tool prints the authorize
// URL of the cross-device client, the user signs in on any other device, and
// the sign-in service's page shows a code (Base64 of "code=…&state=…") that
// the user pastes back. The PKCE verifier and the state wait in a pending
// file for ten minutes, so the two steps may be two runs of the tool.
#pragma once

#include <istream>
#include <string>
#include <string_view>

#include "internal/auth/oauth.h"
#include "internal/auth/pending_signin.h"
#include "base/core/env.h"
#include "base/core/error.h"

namespace zarn::auth {

// Saves the pending file, prints the instructions on standard error and
// returns the authorize URL.
Result<std::string> StartNoBrowserAuth(const Env& env);
// Completes the pending sign-in with the pasted text.
Result<AuthResult> CompleteNoBrowserAuth(std::string_view pasted, const Env& env);
// Both steps in one run, the pasted line read from `in` (standard input by
// default).
Result<AuthResult> AuthenticateNoBrowser(std::istream& in, const Env& env);
Result<AuthResult> AuthenticateNoBrowser(const Env& env);

}  // namespace zarn::auth
