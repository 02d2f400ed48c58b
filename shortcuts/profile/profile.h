// The `profile` records: creation, the project switch, and listing,
// switching and maintenance of the stored profiles.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"
#include "internal/cmdutil/factory.h"
#include "internal/service/profile/profile.h"
#include "shortcuts/common/shortcut.h"

namespace zarn::profilecmd {

std::vector<common::Shortcut> Shortcuts();

// The records of each piece, in the group's order.
common::Shortcut CreateShortcut();
common::Shortcut ProjectShortcut();
std::vector<common::Shortcut> MaintenanceShortcuts();

// Flag declarations of the group's records.
common::Flag textFlag(std::string name, std::string desc, std::string def = "", bool required = false);
common::Flag boolFlag(std::string name, std::string desc);

// Whether `tier` (trimmed, any case) is a tier of the plan `type`.
bool isValidPlanTier(std::string_view type, std::string_view tier);
// ZARN_FETCHER_DEBUG is exactly "1".
bool fetcherDebugEnabled();
// The identity's active keys in clear through the factory's client; when the
// listing fails, the key cached in the credential file (with a note).
profile::APIKeyFetcher buildAPIKeyFetcher(std::shared_ptr<cmdutil::Factory> factory);
// The fetcher `profile keys refresh` uses for a stored profile type.
Result<profile::APIKeyFetcher> buildKeyFetcherForType(std::shared_ptr<cmdutil::Factory> factory,
                                                      std::string_view type);
// An id without surrounding blanks and one pair of matching quotes.
std::string sanitizeResourceID(std::string_view id);

}  // namespace zarn::profilecmd
