// What of a request proves who the caller is: the headers that must not
// follow a redirect to another origin, and the secret values the run keeps
// out of everything it prints (text::RunSecrets()).
#pragma once

#include <string_view>

#include "base/httpx/httpx.h"
#include "base/text/secrets.h"

namespace zarn::httpx {

// Authorization, cookies, and any header whose name speaks of a token, a
// secret, a signature, a credential, an API key, a session or a password
// (compared without case).
bool IsCredentialHeader(std::string_view name);

// Adds to `secrets` the credentials `req` carries: the values of headers and
// query parameters named for a token, a secret, an API key or a password
// (query values both as written and decoded), and the credential of an
// Authorization of the form "<scheme> <credential>" (a bearer token, an API
// key). A signed Authorization ("HMAC-SHA256 Credential=…, Signature=…")
// adds nothing: its signature holds for that one request, and the secret it
// is made with never travels.
void RememberCredentials(const Request& req, text::SecretSet& secrets);

}  // namespace zarn::httpx
