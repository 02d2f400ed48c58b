/*
 * Builds identity keys from a tenant and an account id, refuses those that could not serve as a
 * single folder name, and reads the tenant back by cutting at the first "-".
 */
#include "internal/auth/identity_key.h"

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"

namespace zarn::auth {

std::string IdentityKey::Tenant() const {
  size_t dash = key_.find('-');
  if (dash == std::string::npos || dash == 0) return key_;
  return key_.substr(0, dash);
}

bool isSafeIdentityKey(std::string_view key) {
  if (key.empty() || key == "." || key == "..") return false;
  if (key.find('/') != std::string_view::npos || key.find('\\') != std::string_view::npos) return false;
  if (key.find("..") != std::string_view::npos || key.front() == '.') return false;
  for (char c : key) {
    // Through unsigned char, bytes from 128 up, as in UTF-8 names, do not turn negative and get
    // taken for control characters.
    auto u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) return false;
  }
  return true;
}

Result<IdentityKey> NewIdentityKey(std::string_view tenant, std::string_view account_id) {
  // Trimming comes before the empty checks, so a part made only of spaces is refused too.
  tenant = TrimSpace(tenant);
  account_id = TrimSpace(account_id);
  if (tenant.empty()) return Fail("identity key: tenant cannot be empty");
  if (account_id.empty()) return Fail("identity key: account_id cannot be empty");
  std::string key = std::string(tenant) + "-" + std::string(account_id);
  if (!isSafeIdentityKey(key)) {
    return Fail("identity key: " + gofmt::Quote(key) + " 含非法字符 (路径分隔符 / .. / 控制字符 / . 前缀), 拒绝使用");
  }
  return IdentityKey(std::move(key));
}

}  // namespace zarn::auth
