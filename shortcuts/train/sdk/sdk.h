// `train finetune sdk login`: hands the run's short-lived STS credentials to
// the platform's fine-tuning SDK through the one file that SDK reads,
// ~/.zarn/authorization.json (mode 0600, folder 0700). The file's layout is
// the SDK's, so it is written compactly in its member order, in place. The
// command prints where it wrote and for whom, never the credentials.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "base/reflect/record.h"
#include "shortcuts/common/shortcut.h"

namespace zarn::trainsdkcmd {

std::vector<common::Shortcut> Shortcuts();

struct SDKLoginOptions {
  bool refresh = false;  // clear the cached STS first, so fresh ones are fetched
  bool force = false;    // overwrite a file of another account
  std::string path;      // empty: ~/.zarn/authorization.json
};
SDKLoginOptions bindSDKLoginOptions(const common::RuntimeContext& rc);
Error writeSDKAuthFile(const Ctx& ctx, const SDKLoginOptions& opts, const common::Deps& deps);

struct SDKLoginResult {
  std::string AccountID;
  std::string ExpiresAt;
  std::string Hint;
  std::string Path;
  std::string Project;
  std::string Region;
};
ZARN_RECORD(SDKLoginResult, ZARN_FIELD(AccountID, "account_id"), ZARN_FIELD(ExpiresAt, "expires_at", kOmitEmpty),
            ZARN_FIELD(Hint, "hint"), ZARN_FIELD(Path, "path"), ZARN_FIELD(Project, "project"),
            ZARN_FIELD(Region, "region"));

// The account id text of a file already there: a number's integer digits,
// a text as it is, nothing for a missing member or null, and a text form of
// anything else (which matches no account).
std::string parsePrevAccountID(const nlohmann::json& file);

// Why a file of `prev` must not be overwritten for `active`; empty when it
// may be.
std::string overwriteRefusalReason(const std::string& prev, const std::string& active, const std::string& path);

}  // namespace zarn::trainsdkcmd
