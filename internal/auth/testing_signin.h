// Test helper: answers of a fake sign-in service (token endpoint bodies, STS
// packed into the access token) and a stand-in "browser" that follows the
// authorize URL the way a browser does after the user consents.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/core/json_library.h"
#include "base/url/url.h"
#include "internal/auth/oauth.h"
#include "internal/auth/testing_tokens.h"
#include "tests/common/temp_dir.h"
#include "tests/fake/fake_server.h"

namespace zarn::auth::testing {

// An STS session token whose second segment carries `user_id` in field 6.
inline std::string SessionToken(uint64_t user_id) { return "hdr." + B64(PbVarint(6, user_id), false, true) + ".sig"; }

// The access token of a sign-in answer: the STS credentials as JSON text.
inline std::string STSAccessToken(std::string_view ak, std::string_view sk, std::string_view session_token) {
  return nlohmann::json{{"access_key_id", ak}, {"secret_access_key", sk}, {"session_token", session_token}}.dump();
}

// A token endpoint answer. An empty access token or refresh token is left out.
inline std::string TokenAnswer(std::string_view id_token, std::string_view refresh_token, int64_t expires_in,
                               std::string_view access_token = "") {
  nlohmann::json j{{"id_token", id_token}, {"token_type", "Bearer"}, {"expires_in", expires_in}};
  if (!refresh_token.empty()) j["refresh_token"] = refresh_token;
  if (!access_token.empty()) j["access_token"] = access_token;
  return j.dump();
}

// Writes an executable "browser" into `dir`: it fetches its one argument
// and follows redirects (the authorize page redirects to the loopback
// callback), as a browser does after the user consents. Returns its path.
inline std::string WriteFollowingBrowser(const testutil::TempDir& dir) {
  std::string path = dir.WriteFile("browser.sh",
                                   "#!/bin/sh\n"
                                   "exec curl -s -o /dev/null -L --noproxy '*' --max-time 30 \"$1\"\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

// A fake sign-in service and a run's environment pointed at it
// (ZARNCLI_SIGNIN_URL).
struct FakeSignInService {
  fake::FakeServer server;
  Env env;
  FakeSignInService() { env.vars["ZARNCLI_SIGNIN_URL"] = server.BaseURL(); }
  // The form values of the i-th request.
  zarn::url::Values Form(size_t i) const {
    return zarn::url::ParseQuery(server.Requests().at(i).body).values;
  }
};

}  // namespace zarn::auth::testing
