// The identity store's records under a private HOME: one file of an
// identity's folder (the first byte picks which) holds the input, and every
// loader of the store reads the folder, as do the listing of a tenant's
// identities and the choice of its newest one.
#include <unistd.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "internal/auth/identity_store.h"
#include "internal/auth/sts.h"

namespace {

namespace auth = zarn::auth;

const auth::IdentityKey kKey("halv-1001");
constexpr std::string_view kFiles[] = {auth::kTokenFile, auth::kSTSFile,    auth::kAPIKeyFile,
                                       auth::kAKSKFile,  auth::kUserIDFile, auth::kMetadataFile};
zarn::Env g_env;
std::string g_dir;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_env = zarn::fuzz::MakeTempHome("identity");
  mkdir(auth::IdentitiesDir(g_env).c_str(), 0700);
  g_dir = auth::IdentityDir(kKey, g_env);
  mkdir(g_dir.c_str(), 0700);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zarn::fuzz::Input in(data, size);
  size_t pick = in.Byte() % std::size(kFiles);
  for (size_t i = 0; i < std::size(kFiles); ++i) {
    std::string path = g_dir + "/" + std::string(kFiles[i]);
    if (i == pick) {
      zarn::fuzz::WriteWhole(path, in.Rest());
    } else {
      unlink(path.c_str());
    }
  }
  (void)auth::LoadIdentityToken(kKey, g_env);
  (void)auth::LoadIdentityTokenFull(kKey, g_env);
  (void)auth::LoadIdentityRefreshToken(kKey, g_env);
  (void)auth::LoadIdentityOAuthClientID(kKey, g_env);
  (void)auth::LoadIdentityUserID(kKey, g_env);
  (void)auth::LoadIdentityAPIKey(kKey, g_env);
  (void)auth::LoadIdentityAKSK(kKey, g_env);
  (void)auth::LoadHalvSTSFromIdentity(kKey, g_env);
  (void)auth::LoadIdentityMetadata(kKey, g_env);
  (void)auth::ListIdentitiesByTenant("halv", g_env);
  (void)auth::MostRecentIdentity("halv", g_env);
  return 0;
}
