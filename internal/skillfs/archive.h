// Unpacking a downloaded skills archive (a gzip-compressed tar) and putting
// its skills folder in place. Archives come from the network, so every
// entry is checked before anything is written: no absolute or climbing
// names, nothing but regular files and folders, nothing outside the folder
// being filled. The skills folder in use is replaced in one rename, so a
// failure or a kill at any point leaves either the old or the new tree.
#pragma once

#include <cstdint>
#include <string>

#include "base/core/error.h"

namespace zarn::skillfs {

// The most an archive may inflate to; beyond it the extraction fails.
inline constexpr uint64_t kMaxArchiveInflated = 4ULL << 30;

// Unpacks the archive into `folder`, entry by entry in archive order. An
// entry is refused, and the extraction stopped, when its name begins with
// "/" ("不安全路径(绝对): NAME"), climbs out ("不安全路径(穿越): NAME"), is
// of another type than file or folder ("不安全条目类型 \"T\": NAME", a global
// extended header included) or would land outside the folder
// ("不安全路径(逃出目标目录): NAME"). Folders get mode 0755, files 0644;
// nothing is written through a symbolic link. Gzip and tar errors come back
// unchanged.
Error SafeExtractTarGz(const std::string& archive, const std::string& folder);

// Whether `folder` can be listed and one of its direct sub-folders holds an
// entry named SKILL.md.
bool IsSkillsDir(const std::string& folder);

// The skills folder of an unpacked archive: `folder`/skills when it is one,
// else the first top-level folder (in name order) whose "skills" is one;
// "" when there is none.
std::string FindSkillsDir(const std::string& folder);

// Copies a folder tree into `dst`: folders are made with mode 0755 (real
// folders already there are kept), regular files written with mode 0644,
// each replacing any file of its name atomically. Nothing is written
// through a symbolic link below `dst`: a link where a folder or a file goes
// fails ("mkdir PATH: too many levels of symbolic links" for a folder).
// Sources that are links to files are read through; other special files
// fail with "open PATH: not a regular file".
Error CopyTree(const std::string& src, const std::string& dst);

// Unpacks the archive in a fresh temporary folder ("zarncli-skills-x-…" in
// the system's temporary folder), finds its skills folder and makes it
// `target`: the new tree is staged beside the target and swapped in by one
// rename, the old tree removed afterwards. Errors: those of the extraction,
// "archive 内找不到有效 skills/(无 */SKILL.md)", and file-system failures.
// Temporary and staged folders are removed on every way out; stage folders
// that a killed run left beside the target are removed by the next one.
Error ExtractSkillsTo(const std::string& archive, const std::string& target);

}  // namespace zarn::skillfs
