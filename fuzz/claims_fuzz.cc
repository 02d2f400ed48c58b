// The claims of the sign-in service's tokens, read without checking any
// signature: the ID token (a JWT whose "msg" claim is Base64 of a gzip
// stream of a protobuf message) and the STS session token (whose second
// segment is a protobuf message). The first byte picks the layer the rest
// stands for, so every layer is reached with bytes of its own kind:
//   0: the whole ID token             1: the JWT payload (JSON)
//   2: the protobuf inside "msg"      3: the gzip stream inside "msg"
//   4: the whole session token        5: the session token's protobuf
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/core/json_library.h"
#include "fuzz/fuzz_input.h"
#include "internal/auth/claims.h"
#include "internal/auth/testing_tokens.h"

namespace {

namespace auth = zarn::auth;
namespace tt = zarn::auth::testing;

std::string TokenWithMsg(std::string_view gzipped) {
  nlohmann::json payload = {{"sub", "1001"}, {"name", "alice"}, {"msg", tt::B64(gzipped, false, true)}};
  return tt::JWT(payload);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zarn::fuzz::Input in(data, size);
  uint8_t layer = in.Byte() % 6;
  std::string_view rest = in.Rest();
  switch (layer) {
    case 0:
      (void)auth::ParseIDTokenClaims(rest);
      break;
    case 1:
      (void)auth::ParseIDTokenClaims(tt::B64(R"({"alg":"RS256"})", true, false) + "." + tt::B64(rest, true, false) +
                                     ".c2ln");
      break;
    case 2:
      (void)auth::ParseIDTokenClaims(TokenWithMsg(tt::Gzip(rest)));
      break;
    case 3:
      (void)auth::ParseIDTokenClaims(TokenWithMsg(rest));
      break;
    case 4:
      (void)auth::ParseUserIDFromSessionToken(rest);
      break;
    default:
      (void)auth::ParseUserIDFromSessionToken("AAAA." + tt::B64(rest, true, false) + ".c2ln");
      break;
  }
  return 0;
}
