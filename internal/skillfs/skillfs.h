// Where the tool's agent skills live: the skills root folder, the read-only
// view of it that the program sets up once at start, the skills in it, and
// the refresh of its skills folder from a downloaded archive.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "base/httpx/httpx.h"
#include "internal/skillfs/archive.h"

namespace zarn::skillfs {

// ZARNCLI_SKILLS_ROOT of `env` when set to a non-empty value; otherwise the folder
// two levels above the running executable (<pkg>/bin/zarncli gives <pkg>).
// When the executable's path cannot be found, a warning goes to standard
// error and the root is ".". Never fails.
std::string Root(const Env& env);

// Points the skills view at `root` (done once at program start, and again
// after the skills are refreshed), and reads it back.
void Mount(std::string root);
std::string Mounted();

// The skills of the view: the entries of its "skills" folder that are
// folders holding a SKILL.md, in name order. A missing skills folder gives
// none; other failures read "read skills: …", and a view never set
// "skills filesystem not initialised".
Result<std::vector<std::string>> SkillNames();

// Copies the skills `names` of the view into the folder `dir` as
// InstallTrees does: all files written, made durable by one sync, then each
// skill's folder swapped in by one rename.
std::optional<TreeFailure> CopySkills(const std::vector<std::string>& names, const std::string& dir);

// One place to download skills from.
struct Source {
  std::string url;
  std::string sha256;  // expected SHA-256 in hexadecimal (any case); "" unchecked
  std::string kind;    // "override", "primary", "fallback" or the manifest's label
  bool from_user = false;  // the user's own ZARNCLI_SKILLS_URL
};

// The sources to try, in order: ZARNCLI_SKILLS_URL of `env` (trimmed) as "override",
// then the manifest's primary and fallback sources that have a url, each
// keeping its sha256. A missing manifest.json is no error; others read
// "读 manifest.json: …" or "解析 manifest.json: …".
Result<std::vector<Source>> CandidateSources(const std::string& root, const Env& env);

struct RefreshOptions {
  std::ostream* notes = nullptr;                   // null: standard error
  std::shared_ptr<httpx::Transport> transport;     // null: the default transport
  Env env;  // the skills root and source overrides, the limits, TMPDIR
};

// Replaces the root's skills folder from the first source that works and
// points the view at the root again. Each failed source is noted with its
// kind ("zarncli: skill 源 KIND 下载失败: ERR"), success with
// "zarncli: skills 已就绪 (KIND)". The skills folder in use is swapped in
// one step: a failure leaves it as it was.
Error Refresh(const Ctx& ctx, const RefreshOptions& opts = {});

// One source into `target`: the archive downloaded to a temporary file
// (120 s for the whole exchange, up to 10 redirects, at most a little more
// than the archive may inflate to), its SHA-256 checked when the source
// gives one ("sha256 不匹配 (期望 X, 实际 Y)"), then unpacked within
// `limits` and swapped in. A source that is neither checked nor https is
// refused unless the user named it. Downloads that killed runs left in the
// temporary folder are removed first.
Error InstallFromSource(const Ctx& ctx, const httpx::Client& client, const Source& source,
                        const std::string& target, const Limits& limits);

// The lower-case hexadecimal SHA-256 of a file.
Result<std::string> FileSHA256(const std::string& path);

namespace internal {
// Root() with its inputs given: the environment value and the executable's
// path as the system reports it ("" when unknown), and the working folder.
std::string RootFrom(std::string_view env_root, std::string_view exe_path, std::string_view cwd);
}  // namespace internal

}  // namespace zarn::skillfs
