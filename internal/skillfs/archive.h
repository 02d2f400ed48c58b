// Unpacking a downloaded skills archive (a gzip-compressed tar) and putting
// its skills folder in place. Archives come from the network, so every
// entry is checked before anything is written: no absolute or climbing
// names, nothing but regular files and folders, nothing outside the folder
// being filled. The skills folder in use is replaced in one rename, so a
// failure or a kill at any point leaves either the old or the new tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/env.h"
#include "base/core/error.h"

namespace zarn::skillfs {

// How much one skills archive may unpack to. Both totals are counted from
// the tar headers as they are read, before an entry is written, so an
// archive that lies about an entry's size or inflates without end is refused
// without filling the disk.
struct Limits {
  uint64_t max_bytes = 256ULL << 20;  // content of all entries together
  uint64_t max_entries = 100000;      // entries of every type
};

// The built-in limits, each replaced by its environment variable when that
// holds a positive whole number in `env`: ZARNCLI_SKILLS_MAX_BYTES and
// ZARNCLI_SKILLS_MAX_ENTRIES. Other values are ignored.
Limits LimitsFromEnv(const Env& env);

// The most bytes the gzip stream may inflate to, and so the most a
// download may hold: the content limit plus room for the headers and pax
// records of the largest number of entries.
uint64_t MaxInflated(const Limits& limits);

// Unpacks the archive into `folder`, entry by entry in archive order. An
// entry is refused, and the extraction stopped, when its name or link target
// holds a NUL byte ("不安全路径(含 NUL): \"NAME\"", "不安全链接目标(含 NUL):
// \"NAME\" -> \"TARGET\"", names quoted), when its name begins with "/"
// ("不安全路径(绝对): NAME"), climbs out ("不安全路径(穿越): NAME"), is of
// another type than file or folder ("不安全条目类型 \"T\": NAME", a global
// extended header included), would land outside the folder
// ("不安全路径(逃出目标目录): NAME"), or takes the archive past a limit
// ("skills archive exceeds N entries at \"NAME\"", "skills archive exceeds
// N bytes at \"NAME\", which declares S bytes"). Folders get mode 0755,
// files 0644; nothing is written through a symbolic link. Gzip and tar
// errors come back unchanged; the gzip stream is cut off past
// MaxInflated(limits).
Error SafeExtractTarGz(const std::string& archive, const std::string& folder, const Limits& limits);

// Whether `folder` can be listed and one of its direct sub-folders holds an
// entry named SKILL.md.
bool IsSkillsDir(const std::string& folder);

// The skills folder of an unpacked archive: `folder`/skills when it is one,
// else the first top-level folder (in name order) whose "skills" is one;
// "" when there is none.
std::string FindSkillsDir(const std::string& folder);

// Copies the folders `names` of `src` into `dst` (made with its parents):
// every file is written into a stage folder beside them, the stage is made
// durable by one sync of its file system, and then each folder takes the
// place of the old one of its name in one rename (the old tree removed
// afterwards). Nothing is written through a symbolic link: a link or a file
// where a folder goes is refused ("mkdir PATH: too many levels of symbolic
// links" for a link). Sources that are links to files are read through;
// other special files fail with "open PATH: not a regular file". The
// failure names the folder it happened in.
struct TreeFailure {
  std::string name;
  Error error;
};
std::optional<TreeFailure> InstallTrees(const std::string& src, const std::vector<std::string>& names,
                                        const std::string& dst);

// Unpacks the archive in a fresh temporary folder ("zarncli-skills-x-PID-…"
// in the system's temporary folder), finds its skills folder and makes it
// `target`: the new tree is staged beside the target, made durable as a
// whole (one sync of its file system, no flush per file) and swapped in by
// one rename, the old tree removed afterwards. Errors: those of the extraction,
// "archive 内找不到有效 skills/(无 */SKILL.md)", and file-system failures.
// Temporary and staged folders are removed on every way out; those that a
// killed run left (in the temporary folder, beside the target) are removed
// by the next one.
// `temp_root` is the system's temporary folder (TempRoot).
Error ExtractSkillsTo(const std::string& archive, const std::string& target, const Limits& limits,
                      const std::string& temp_root);

// The system's temporary folder: TMPDIR of `env` when set and not empty,
// else /tmp.
std::string TempRoot(const Env& env);

// Removes the files and folders in `dir` named "<prefix><pid>-…" that belong
// to this user and whose process is gone: what a run that was killed left
// behind. A live process's are never touched; failures are ignored.
void RemoveAbandoned(const std::string& dir, std::string_view prefix);

}  // namespace zarn::skillfs
