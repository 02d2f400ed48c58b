// What a configuration replaces of the user's own settings (their model,
// provider or key variable), kept in one stash beside the tool's file so
// that a reset gives it back. The stash "FILE.zarncli-stash" is a JSON file
// of mode 0600 mapping a JSON pointer into the tool's document to
// {"value": V} (what the user had there) or, when nothing was there, {} or
// {"ours": V} (the scalar we put there). It holds only values the tool's
// file held already, never the plan's key.
#pragma once

#include <vector>
#include <string>
#include <string_view>

#include "base/core/error.h"
#include "base/core/json_library.h"

namespace zarn::duvuror {

// The stash of a tool's file.
std::string StashPathFor(const std::string& file);

// Records, for each place whose value the configuration changes (`before`
// against `after`) and that the stash does not hold yet, what the user had
// there. A value equal to `our_key` is the plan's own and counts as
// nothing. Writes the stash only when it gains an entry.
Error StashUserValues(const std::string& file, const nlohmann::json& before, const nlohmann::json& after,
                      const std::vector<std::string_view>& pointers, std::string_view our_key);

// Records only the places the configuration makes where nothing was (a
// mapping it had to create), so that the reset takes them away again once
// they are empty; a place the user had is left to StashUserValues.
Error StashCreatedPlaces(const std::string& file, const nlohmann::json& before, const nlohmann::json& after,
                         const std::vector<std::string_view>& pointers);

// Puts the stashed values back into `doc` where the reset left their place
// empty (missing, null, or a mapping of nothing but empty places); into a
// mapping that is still there, only the members it lacks. A place where
// nothing was goes when it is empty or still holds what we put there. True
// when `doc` changed. A stash that does not parse gives nothing back.
Result<bool> RestoreUserValues(const std::string& file, nlohmann::json& doc);

// Deletes the stash once the reset has written the tool's file.
Error DropStash(const std::string& file);

}  // namespace zarn::duvuror
