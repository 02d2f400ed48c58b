// The `billing` commands: `billing list`, the account's split bills for a
// month or a range of months, for one endpoint, one API key (by value or
// SID), the resources the signed-in sub-user owns (--mine), or the whole
// account with an optional split dimension. Defaults it picks and rows it
// could not bring are announced on standard error.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/config.h"
#include "shortcuts/common/shortcut.h"

namespace zarn::apikey { class Service; }
namespace zarn::billing { struct ListSplitBillDetailOutput; }

namespace zarn::billingcmd {

std::vector<common::Shortcut> Shortcuts();

struct ListOptions {
  std::string start, end, day, interval;
  std::string endpoint, apikey, apikey_sid, split_dim;  // as typed
  std::vector<std::string> products, projects, bill_categories, billing_modes;
  bool project_changed = false;  // --project given, even empty
  std::string instance_no;
  bool ignore_zero = false;
  bool mine = false;
  std::string mine_by;
  int64_t limit = 0, offset = 0;
  std::string output;
  bool dry_run = false;
  // The global paging flags, only when given on the command line.
  std::optional<int64_t> page_limit, page_delay;
};
ListOptions bindListOptions(const common::RuntimeContext& rc);
Error runList(const Ctx& ctx, const ListOptions& opts, const common::Deps& deps);

// --- Steps of runList, each a check or a default of its own. ---

Error validateLimitOffset(int64_t limit, int64_t offset);
// At most one scope flag; with none (and no --mine) the account-wide notice.
Error resolveBillingScope(std::ostream& stderr_stream, std::string_view endpoint, std::string_view api_key,
                          std::string_view api_key_sid, bool mine);
// The lower-cased split dimension, checked against the scope.
Result<std::string> validateSplitDim(std::string_view endpoint, std::string_view api_key,
                                     std::string_view api_key_sid, std::string_view split_dim);
// The SID of a full API key; an unknown key shows only its last four
// characters.
Result<std::string> resolveAPIKeySIDWithSvc(const Ctx& ctx, apikey::Service& service, std::string_view key);
// The project filter: the given values, else the profile's project (with a
// notice) unless it is empty or the account-wide marker.
std::vector<std::string> resolveProjectsDefault(std::ostream& stderr_stream, const std::vector<std::string>& projects,
                                                bool changed, const core::CliConfig* cfg);
// The block that tells what rows are missing; nothing without failures.
void emitTruncationWarning(std::ostream& stderr_stream, const billing::ListSplitBillDetailOutput& out);

}  // namespace zarn::billingcmd
