// Signing in on a machine without a browser: the tool prints the authorize
// URL of the cross-device client, the user signs in on any other device, and
// the sign-in service's page shows a code (Base64 of "code=…&state=…") that
// the user pastes back. The PKCE verifier and the state wait in a pending
// file for ten minutes, so the two steps may be two runs of the tool.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

#include "internal/auth/oauth.h"
#include "base/core/error.h"

namespace zarn::auth {

// How long a started sign-in can be completed.
inline constexpr int64_t kPendingValidityMs = 600'000;
inline constexpr std::string_view kPendingFile = ".sso-pending.json";

// Saves the pending file, prints the instructions on standard error and
// returns the authorize URL.
Result<std::string> StartNoBrowserAuth();
// Completes the pending sign-in with the pasted text.
Result<AuthResult> CompleteNoBrowserAuth(std::string_view pasted);
// Both steps in one run, the pasted line read from standard input.
Result<AuthResult> AuthenticateNoBrowser();

// --- Pieces, exposed for tests. ---

struct noBrowserPending {
  std::string CodeVerifier;
  std::string State;
  std::string RedirectURI;
  std::string ClientID;
  int64_t CreatedAtMs = 0;
};

// Dir() + "/.sso-pending.json".
std::string pendingPath();
Error savePending(const noBrowserPending& p);
// The pending sign-in as of `now_ms`; an expired one is deleted.
Result<noBrowserPending> loadPendingAt(int64_t now_ms);
Result<noBrowserPending> loadPending();
Error clearPending();
// AuthenticateNoBrowser over a given input stream.
Result<AuthResult> authenticateNoBrowserFrom(std::istream& in);

}  // namespace zarn::auth
