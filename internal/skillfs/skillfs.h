// Where the tool's agent skills live: the skills root folder, and the
// read-only view of it that the program sets up once at start.
#pragma once

#include <string>
#include <string_view>

namespace zarn::skillfs {

// ZARNCLI_SKILLS_ROOT when set to a non-empty value; otherwise the folder
// two levels above the running executable (<pkg>/bin/zarncli gives <pkg>).
// When the executable's path cannot be found, a warning goes to standard
// error and the root is ".". Never fails.
std::string Root();

// Points the skills view at `root` (done once at program start, and again
// after the skills are refreshed), and reads it back.
void Mount(std::string root);
std::string Mounted();

namespace internal {
// Root() with its inputs given: the environment value and the executable's
// path as the system reports it ("" when unknown), and the working folder.
std::string RootFrom(std::string_view env_root, std::string_view exe_path, std::string_view cwd);
}  // namespace internal

}  // namespace zarn::skillfs
