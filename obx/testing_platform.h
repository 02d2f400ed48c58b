// A client of the local platform's object store, signed with its account.
#pragma once

#include <memory>
#include <string>

#include "obx/client.h"
#include "tests/localplatform/local_platform.h"

namespace zarn::obx::testing {

// A client of the object store at `base_url` of a platform of `account`
// (a child process knows only the address).
inline std::unique_ptr<ClientV2> PlatformClientAt(const std::string& base_url,
                                                  const localplatform::Account& account = {}) {
  auto made = NewClientV2(base_url,
                          {WithRegion(account.region),
                           WithCredentials(std::make_shared<StaticCredentials>(
                               Credential{account.access_key, account.secret_key, account.session_token}))});
  if (!made) return nullptr;
  return std::move(*made);
}

inline std::unique_ptr<ClientV2> PlatformClient(localplatform::LocalPlatform& platform) {
  return PlatformClientAt(platform.ObjectStore().BaseURL(), platform.account());
}

}  // namespace zarn::obx::testing
