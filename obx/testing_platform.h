// A client of the local platform's object store, signed with its account.
#pragma once

#include <memory>

#include "obx/client.h"
#include "tests/localplatform/local_platform.h"

namespace zarn::obx::testing {

inline std::unique_ptr<ClientV2> PlatformClient(localplatform::LocalPlatform& platform) {
  const auto& account = platform.account();
  auto made = NewClientV2(platform.ObjectStore().BaseURL(),
                          {WithRegion(account.region),
                           WithCredentials(std::make_shared<StaticCredentials>(
                               Credential{account.access_key, account.secret_key, account.session_token}))});
  if (!made) return nullptr;
  return std::move(*made);
}

}  // namespace zarn::obx::testing
