// IdentityKey names one signed-in identity: the tenant, "-" and the account
// id ("halv-1001"). It is also the name of the identity's folder under
// ~/.zarncli/identities, so a key that could leave that folder is refused.
#pragma once

#include <compare>
#include <string>
#include <string_view>

#include "base/core/error.h"

namespace zarn::auth {

class IdentityKey {
 public:
  IdentityKey() = default;
  explicit IdentityKey(std::string key) : key_(std::move(key)) {}

  const std::string& String() const { return key_; }
  bool empty() const { return key_.empty(); }
  // The text before the first "-"; the whole key when it has none or begins
  // with "-".
  std::string Tenant() const;

  friend bool operator==(const IdentityKey&, const IdentityKey&) = default;
  friend auto operator<=>(const IdentityKey&, const IdentityKey&) = default;

 private:
  std::string key_;
};

// Joins the trimmed tenant and account id; refuses empty parts and unsafe keys.
Result<IdentityKey> NewIdentityKey(std::string_view tenant, std::string_view account_id);

// False for keys that are empty, "." or "..", contain "/", "\\" or "..",
// begin with ".", or hold a control character (below 32, or 127).
bool isSafeIdentityKey(std::string_view key);

}  // namespace zarn::auth
