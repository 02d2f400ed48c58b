// The coding tools' settings files as generic documents: read a JSON, YAML
// or TOML file into a mapping, change it in memory so that keys we do not
// know survive, and replace the file in one step through a temporary file
// ".zarncli-helper-*.tmp" beside it. A file that exists but does not parse
// is never overwritten. TOML documents live in toml.h.
#pragma once

#include <string>
#include <string_view>

#include "base/core/error.h"
#include "base/core/json_library.h"

namespace zarn::duvuror {

// Folders created for settings files, and the mode of the files.
inline constexpr unsigned kSettingsDirMode = 0755;
inline constexpr unsigned kSettingsFileMode = 0600;

// The documents of a file: an object. A missing file, or one that is empty
// or only white space, is an empty object. Errors: "read PATH: CAUSE" (also
// for a folder, a FIFO or a device in the file's place, which is never
// opened for a blocking read), and "parse PATH (非法 JSON,拒绝覆盖以免丢失原内容):
// CAUSE" (or YAML) when the content does not parse or its outermost value is
// not a mapping (JSON null reads as empty). Integers stay exact. YAML keys of
// any kind become their plain text ("1", "true").
Result<nlohmann::json> ReadJSONObject(const std::string& path);
Result<nlohmann::json> ReadYAMLObject(const std::string& path);

// Writes the document with keys sorted: JSON with two-space indentation,
// "<", ">" and "&" escaped and a final line feed; YAML in block style. The
// file ends up a regular file of mode 0600 at `path` (a symbolic link there
// is replaced, its target left alone); missing folders are made 0755.
Error WriteJSONAtomic(const std::string& path, const nlohmann::json& doc);
Error WriteYAMLAtomic(const std::string& path, const nlohmann::json& doc);

// Replaces `path` with `bytes` of mode `mode`: the folder and its parents
// are created (0755), a temporary file ".zarncli-helper-*.tmp" is written
// beside it, flushed to disk and renamed over the path. On failure the old
// file is untouched and no temporary file is left. Errors: "mkdir DIR: ...",
// "create temp in DIR: ...", "write temp: ...", "chmod temp: ...",
// "sync temp: ...", "close temp: ...", "rename temp → PATH: ...".
Error WriteFileAtomic(const std::string& path, std::string_view bytes, unsigned mode);

// The mapping under `key`; a missing key or a value of another kind is
// replaced by a new empty mapping first.
nlohmann::json& NestedObject(nlohmann::json& doc, std::string_view key);

// The mapping under `key`, or nullptr; never changes the document.
const nlohmann::json* ChildObject(const nlohmann::json& doc, std::string_view key);
nlohmann::json* ChildObject(nlohmann::json& doc, std::string_view key);

// "parse PATH (非法 FORMAT,拒绝覆盖以免丢失原内容): CAUSE".
Error ParseRefusal(const std::string& path, std::string_view format, const Error& cause);

// The error of a tool whose files live under an unknown home folder.
Error MissingHome();

// The content of a settings file: empty for a missing file; other failures
// read "read PATH: CAUSE".
Result<std::string> ReadSettingsText(const std::string& path);

}  // namespace zarn::duvuror
