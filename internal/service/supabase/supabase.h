// The hosted database's own command-line program: installing it and its
// agent skill when they are missing, and signing it in with the user's
// current cloud identity through a short-lived credential file (mode 0600,
// removed on every way out) handed to its `login`.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/env.h"
#include "base/core/error.h"
#include "internal/auth/sts.h"
#include "internal/core/config.h"

namespace zarn::supabase {

inline constexpr std::string_view kCLIName = "pellq-supabase-cli";

struct InstallSpec {
  std::string program;
  std::vector<std::string> args;
  bool empty() const { return program.empty(); }
};
InstallSpec DefaultInstallSpec();

// Whether a `skills status` output says the skill is there.
bool parseSkillInstalled(std::string_view text);
// Tenant empty or "halv", an agent-plan type, and an identity to sign in as.
bool Eligible(const core::ProfileConfig* profile);

std::vector<std::string> buildLoginArgs(const std::string& file, std::string_view plan_type,
                                        std::string_view seat_id);

// The login's credential record, two-space JSON. Fails with "credential
// 缺字段: ..." naming what is missing. The token timestamp is not used.
Result<std::string> BuildCredentialFile(std::string_view login_session, std::string_view id_token,
                                        std::string_view refresh_token, std::string_view client_id,
                                        int64_t token_timestamp, std::string_view access_key_id,
                                        std::string_view secret_access_key, std::string_view session_token,
                                        int64_t sts_expiry_ms, int64_t now_ms, const Env& env);

using SeatFetcher = std::function<Result<std::string>(const Ctx&)>;

class Bridge {
 public:
  explicit Bridge(Env env);

  // Seams, defaulting to the real ones.
  InstallSpec install = DefaultInstallSpec();
  auth::STSRefreshers refreshers;
  std::chrono::nanoseconds skill_status_timeout = std::chrono::seconds(8);
  std::function<int64_t()> now_ms;

  // The program on the run's PATH.
  std::optional<std::string> DetectCLI() const;
  // `skills status` under its time-out; no program, a failure or a time-out
  // read as not installed.
  bool SkillInstalled(const Ctx& ctx) const;
  // Installs what is missing, signs the program in; notes and progress on w.
  Error Configure(const Ctx& ctx, const core::ProfileConfig* profile, const SeatFetcher& seat_fetcher,
                  std::ostream& w) const;
  Error Inject(const Ctx& ctx, std::string_view identity_key, std::string_view plan_type, std::string_view seat_id,
               int64_t now_ms) const;

 private:
  bool ensureInstalled(const Ctx& ctx, std::ostream& w) const;

  Env env_;
};

}  // namespace zarn::supabase
