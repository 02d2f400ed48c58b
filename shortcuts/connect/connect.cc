/*
 * Installs the tool's skill folders into the skills folders of AI agents found on the machine,
 * removes them again, and lists which agents are detected. The flag layer at the end turns a
 * command's flags, streams and home folder into an Options value, which the Run functions take
 * without touching the command line. Without --path, agents are detected under the home folder,
 * reduced to one entry per skills folder and filtered for links that lead out of the home folder.
 * Installing settles the list of skills before it purges old copies, then copies the new ones.
 * Legacy folders come last, and the first error ends the run.
 */
#include "shortcuts/connect/connect.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/core/strings.h"
#include "base/files/files.h"
#include "base/gofmt/gofmt.h"
#include "internal/skillfs/skillfs.h"

namespace zarn::connect {
namespace {

namespace files = store::files;

// Terminal colour sequences. Coloured text in the output is followed by kReset, since otherwise
// the colour would run on into what is printed next.
constexpr std::string_view kCyan = "\033[0;36m";
constexpr std::string_view kGreen = "\033[0;32m";
constexpr std::string_view kYellow = "\033[0;33m";
constexpr std::string_view kRed = "\033[0;31m";
constexpr std::string_view kDim = "\033[2m";
constexpr std::string_view kReset = "\033[0m";

// Generation skills of other publishers that would take the routing of
// +gen away from the tool's own skills.
constexpr const char* kConflictingSkills[] = {"pellq-zarn-cindrel-skill", "pellq-zarn-olvista-skill"};

// Folders older versions installed into.
constexpr const char* kLegacySkillDirs[] = {".codex/skills", ".pi/agent/skills"};

// Cleaned because the results are compared as plain strings later on, in Below, DetectAgents and
// IsKeptDir; a HOME ending in "/" would otherwise give a second spelling of the same folder.
std::string Under(const std::string& home, const std::string& rel) { return files::CleanPath(home + "/" + rel); }

// Whether `path` lies strictly below `dir` (both clean and absolute).
bool Below(const std::string& path, const std::string& dir) {
  // The root already ends in the separator, so the general test below, which looks for a "/" right
  // after `dir`, would miss "/etc" under "/".
  if (dir == "/") return path.size() > 1 && path[0] == '/';
  // The separator test keeps siblings out: "/home/u2/x" starts with "/home/u" but has "2" at index
  // 7. The size test asks for at least one character after the slash, so `dir` itself does not
  // count.
  return path.size() > dir.size() + 1 && path.starts_with(dir) && path[dir.size()] == '/';
}

// The folder with the home folder shown as "~" ("~/.claude/skills", also
// when HOME ends in "/").
std::string Tilde(const std::string& path, const std::string& home) {
  // With no home folder known there is nothing to shorten.
  if (home.empty()) return path;
  const std::string h = files::CleanPath(home);
  if (path == h) return "~";
  if (!Below(path, h)) return path;
  // The rest keeps its leading "/" (all of the path when HOME is "/").
  std::string out = "~";
  // For a home of "/home/u" (7 characters), "/home/u/.claude" is appended from index 7 and gives
  // "~/.claude". For a home of "/", starting at index 1 would lose the slash, hence the 0.
  out.append(path, h == "/" ? 0 : h.size(), std::string::npos);
  return out;
}

// `path` (absolute) with every symbolic link in it followed, also where its
// last parts do not exist yet: a dangling link counts for where it points,
// since making the folder would create it there. nullopt when the links
// loop or cannot be read.
std::optional<std::string> FollowLinks(const std::string& path) {
  // A stack rather than a plain loop over the parts, because a link's target adds parts of its own
  // that must be walked before the rest of the original path.
  std::vector<std::string> todo;  // parts still to walk, the next one last
  auto push = [&todo](std::string_view p) {
    std::vector<std::string> parts;
    for (size_t pos = 0; pos <= p.size();) {
      size_t slash = p.find('/', pos);
      if (slash == std::string_view::npos) slash = p.size();
      if (slash > pos) parts.emplace_back(p.substr(pos, slash - pos));
      pos = slash + 1;
    }
    todo.insert(todo.end(), parts.rbegin(), parts.rend());
  };
  push(path);
  std::string at;  // resolved so far; "" is the root
  bool missing = false;
  // Counts the links followed over the whole walk, which is what ends a loop of links.
  int hops = 0;
  while (!todo.empty()) {
    std::string part = std::move(todo.back());
    todo.pop_back();
    if (part == ".") continue;
    // Steps back one resolved part: "/a/b" becomes "/a", and "/a" becomes "", the root. At the
    // root it stays there. As `at` holds link targets already followed, the parent is that of the
    // real folder, not of the link's name.
    if (part == "..") {
      size_t slash = at.rfind('/');
      at.resize(slash == std::string::npos ? 0 : slash);
      continue;
    }
    std::string next = at + "/" + part;
    if (!missing) {
      // lstat describes the link itself; stat would follow it and the link would go unnoticed.
      struct stat st;
      if (::lstat(next.c_str(), &st) != 0) {
        // A part that is not there is expected, since the skills folder may not have been made
        // yet. Other errors, such as a refused permission, mean the path cannot be told, so no
        // answer is given.
        if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
        missing = true;
      } else if (S_ISLNK(st.st_mode)) {
        if (++hops > 40) return std::nullopt;
        std::error_code ec;
        std::string target = std::filesystem::read_symlink(next, ec).string();
        if (ec) return std::nullopt;
        // An absolute target starts over from the root. A relative one is resolved against the
        // folder holding the link, which is what `at` still is, because `next` has not been taken
        // over yet.
        if (target.starts_with("/")) at.clear();
        push(target);
        continue;
      }
    }
    at = std::move(next);
  }
  // The root is held as "" so that joining never yields "//"; it gets its usual name only here.
  return at.empty() ? "/" : at;
}

// Why `dir` must not be written: it lies under the home folder by name but
// a symbolic link on the way leads out of it ("DIR leads outside the home
// folder through a symbolic link (to TARGET)"). nullopt when it stays in,
// or when it is not under the home folder at all (a --path the user chose).
std::optional<std::string> LeadsOutsideHome(const std::string& dir, const std::string& home) {
  // An empty home switches the check off, as there is no folder to stay inside.
  if (home.empty()) return std::nullopt;
  const std::string h = files::CleanPath(home);
  // The home folder is resolved too. If /home/u is itself a link to /data/u, a skills folder
  // resolves to below /data/u and must still count as inside. When it cannot be resolved, its
  // plain name serves.
  const std::string real_home = FollowLinks(h).value_or(h);
  // Either spelling of the home folder brings `dir` under the check, so a --path typed with the
  // resolved name is held to the same rule.
  if (!Below(dir, h) && !Below(dir, real_home)) return std::nullopt;
  // With a home of /home/u and ~/.claude linked to /mnt/x, ~/.claude/skills resolves to
  // /mnt/x/skills. That is not below the home folder, so the message names it as the target.
  auto real = FollowLinks(dir);
  if (real && Below(*real, real_home)) return std::nullopt;
  return Tilde(dir, h) + " leads outside the home folder through a symbolic link (to " +
         real.value_or("a loop of links") + ")";
}

// stat follows links, so an agent folder that is a link to a folder counts as present; where the
// link leads is judged separately by LeadsOutsideHome. An error of any kind reads as "not a
// folder".
bool IsDir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Both prefixes are needed, as "zarncli-x" does not start with "zarn-". Anything matching here is
// deleted on install and uninstall, so widening the test widens what is removed from folders
// shared with other tools.
bool IsOwnSkill(std::string_view name) { return name.starts_with("zarn-") || name.starts_with("zarncli-"); }

// A folder or a link (never followed) removed with everything in it.
Error RemoveEntry(const std::string& path) {
  // The error_code form keeps remove_all from throwing on file system errors, so a failure reaches
  // the caller as an Error like the others.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return Error::New("remove " + path + ": " + files::PathError("unlinkat", path, ec.value()).Text());
  return {};
}

// Removes the tool's own skills (folders and links named zarn-* or
// zarncli-*) from a folder; files of such names stay.
Result<std::vector<std::string>> PurgeOwnSkills(const std::string& dir) {
  auto names = files::ReadDirNames(dir);
  if (!names) {
    // A skills folder that does not exist holds nothing to purge, so it is a success with an empty
    // list. Uninstall and the legacy cleaning rely on this, as neither checks first that the
    // folder is there.
    if (files::IsNotExist(names.error())) return std::vector<std::string>{};
    return Fail(names.error());
  }
  std::vector<std::string> removed;
  for (const auto& name : *names) {
    if (!IsOwnSkill(name)) continue;
    std::string path = dir + "/" + name;
    struct stat st;
    // An entry that can no longer be examined, for instance because it vanished after the listing,
    // is passed over instead of failing the purge.
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) continue;
    if (Error err = RemoveEntry(path)) return Fail(err);
    removed.push_back(name);
  }
  return removed;
}

// Looks up the exact names instead of scanning the folder. PurgeOwnSkills would not catch these,
// since they begin with "pellq-". Plain files of those names stay; an absent entry is normal,
// while other lstat errors are reported.
Result<std::vector<std::string>> RemoveConflictingSkills(const std::string& dir) {
  std::vector<std::string> removed;
  for (const auto& name : kConflictingSkills) {
    std::string path = dir + "/" + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return Fail(Wrap("lstat " + path, files::PathError("lstat", path, errno)));
    }
    if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) continue;
    if (Error err = RemoveEntry(path)) return Fail(err);
    removed.push_back(name);
  }
  return removed;
}

// One install target: the agent that stands for the folder in messages, and the folder itself.
struct Kept {
  std::string name;
  std::string skills_dir;  // absolute
};

// The warning stream may be null and then falls back to standard error. `out` has no such
// fallback, so callers must set it.
std::ostream& Warnings(const Options& o) { return o.err != nullptr ? *o.err : std::cerr; }

// The kept agents whose skills folder stays under the home folder; the
// others are skipped with a warning that names them.
std::vector<Kept> InsideHome(std::vector<Kept> kept, const Options& o) {
  // The predicate also prints the warning. erase_if applies it once to each element, so a skipped
  // agent is reported once.
  std::erase_if(kept, [&](const Kept& k) {
    auto why = LeadsOutsideHome(k.skills_dir, o.home);
    if (why) Warnings(o) << "Warning: skipped " << k.name << ": " << *why << "\n";
    return why.has_value();
  });
  return kept;
}

// Whether a legacy folder may be cleaned; when not, says so.
bool LegacyInsideHome(const std::string& dir, const Options& o) {
  auto why = LeadsOutsideHome(dir, o.home);
  if (why) Warnings(o) << "Warning: skipped " << *why << "\n";
  return !why;
}

// --path under the home folder that a link leads out of is refused.
Error CheckPathInsideHome(const std::string& dir, const Options& o) {
  if (auto why = LeadsOutsideHome(dir, o.home)) return Error::New("--path " + *why);
  return {};
}

// Detected agents, one per skills folder: the first detected agent of a
// shared folder serves it.
std::vector<Kept> DetectAgents(const std::string& home) {
  std::vector<Kept> kept;
  std::set<std::string> seen;
  for (const auto& a : AgentList()) {
    // Detection comes before the claim on the folder, so an agent that is absent cannot take a
    // shared folder's place in the list.
    if (!IsDir(Under(home, DetectDir(a)))) continue;
    std::string dir = Under(home, a.skills_dir);
    // Example: cline, codex, pi and warp share .agents/skills. With both .agents and .codex
    // present, cline is kept and codex adds nothing; with only .codex present, codex is the one
    // that is kept.
    if (!seen.insert(dir).second) continue;
    kept.push_back({a.name, dir});
  }
  return kept;
}

// Keeps the legacy cleaning off a folder that was just handled as an agent's own. With the present
// tables the two sets do not overlap, so this matters once a legacy folder is listed for an agent
// again.
bool IsKeptDir(const std::vector<Kept>& kept, const std::string& dir) {
  return std::any_of(kept.begin(), kept.end(), [&](const Kept& k) { return k.skills_dir == dir; });
}

std::string Join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (const auto& s : items) out += (out.empty() ? "" : std::string(sep)) + s;
  return out;
}

// Goes in front of "installed" on the result line: 3 purged skills read "purged 3 old + installed
// ...", while none leave the line without a prefix.
std::string PurgedPrefix(size_t purged) {
  if (purged == 0) return "";
  return std::string(kRed) + "purged" + std::string(kReset) + " " + std::to_string(purged) + " old + ";
}

// --path: blank is refused; otherwise the absolute form of the trimmed value.
Result<std::string> ResolveSkillsDir(const std::string& given) {
  std::string path(TrimSpace(given));
  if (path.empty()) return Fail("--path must not be empty");
  if (path[0] == '/') return files::CleanPath(path);
  // A relative path is taken from the working directory: "skills" typed in /work becomes
  // /work/skills. The link check and the messages need this absolute form.
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return Fail(Wrap("resolve --path " + gofmt::Quote(path), files::PathError("getwd", ".", ec.value())));
  return files::CleanPath(cwd.string() + "/" + path);
}

// All skills written, made durable once, then each swapped in.
Error CopyAll(const std::vector<std::string>& names, const std::string& dir, const std::string& label) {
  // `label` is only for the error text: the agent's name for an agent install, the folder for
  // --path. The failure carries the name of the skill that could not be copied.
  if (auto failure = skillfs::CopySkills(names, dir)) return Wrap("copy " + failure->name + " → " + label, failure->error);
  return {};
}

// Says that the refresh failed and the skills already there serve instead.
void WarnRefreshFailed(const Options& o, const Error& refresh_failed) {
  if (refresh_failed) {
    *o.out << kYellow << "刷新 skill 失败,改用本地现有 skill 继续:" << refresh_failed.Text() << kReset << "\n";
  }
}

// The skills to install. After a failed refresh the skills already there
// serve, with a warning; with none there, the failed download is why
// nothing is installed, and the command fails with it.
Result<std::vector<std::string>> LocalSkills(const Options& o, const Error& refresh_failed) {
  auto names = skillfs::SkillNames();
  if (!names) return names;
  // Only a failed refresh turns an empty list into an error. With no refresh, or a successful one,
  // the empty list goes back to the caller, which prints a hint and ends in success.
  if (refresh_failed && names->empty()) return Fail(Wrap("no skills to install", refresh_failed));
  WarnRefreshFailed(o, refresh_failed);
  return names;
}

// Installs into one folder the user named, without detecting agents. `typed` is kept beside the
// resolved folder so that the hint can repeat the command in the user's own form.
Error InstallToPath(const Options& o, const std::string& typed, const Error& refresh_failed) {
  std::ostream& out = *o.out;
  auto dir = ResolveSkillsDir(typed);
  if (!dir) return dir.error();
  if (Error err = CheckPathInsideHome(*dir, o)) return err;
  // Settled before the folder is touched: with no skills to install, the run returns here and
  // whatever is already installed stays.
  auto names = LocalSkills(o, refresh_failed);
  if (!names) return names.error();
  if (names->empty()) {
    out << kYellow << "No skills found locally." << kReset << " Run " << kCyan << "zarncli +connect --refresh --path "
        << typed << kReset << " to download them first.\n";
    return {};
  }
  if (Error err = files::MakeDirs(*dir, 0755)) return Wrap("mkdir " + *dir, err);
  // Purging first also drops skills that the new set no longer contains, which copying over the
  // old ones would leave behind.
  auto purged = PurgeOwnSkills(*dir);
  if (!purged) return Wrap("purge " + *dir, purged.error());
  if (Error err = CopyAll(*names, *dir, *dir)) return err;
  // Printed after the copy, so a run that failed earlier shows none of these lines.
  out << "Installing " << kCyan << names->size() << kReset << " skill(s) to " << kCyan << *dir << kReset << "...\n\n";
  out << "  " << PurgedPrefix(purged->size()) << kGreen << "installed" << kReset << " " << names->size() << " → "
      << kCyan << *dir << kReset << "\n";
  out << "\n" << kGreen << "Done." << kReset << " Installed " << names->size() << " skill(s).\n";
  return {};
}

// Installs into the folder of each kept agent, then cleans the legacy folders. An error returns at
// once: agents already served keep their new skills, and those after the failing one are not
// touched.
Error InstallToAgents(const Options& o, bool remove_conflicting, const Error& refresh_failed) {
  std::ostream& out = *o.out;
  auto kept = InsideHome(DetectAgents(o.home), o);
  if (kept.empty()) {
    // The refresh has already run by now, so its failure is still reported, though finding no
    // agents does not fail the command.
    WarnRefreshFailed(o, refresh_failed);
    out << kYellow << "No AI agents detected on this machine." << kReset
        << "\nRun 'zarncli +connect list' to see all supported agents.\n";
    return {};
  }
  auto names = LocalSkills(o, refresh_failed);
  if (!names) return names.error();
  if (names->empty()) {
    out << kYellow << "No skills found locally." << kReset << " Run " << kCyan << "zarncli +connect --refresh"
        << kReset << " to download them first.\n";
    return {};
  }
  std::vector<std::string> agent_names;
  for (const auto& k : kept) agent_names.push_back(k.name);
  out << "Detected " << kCyan << kept.size() << kReset << " agent(s): " << Join(agent_names, " ") << "\n";
  out << "Installing " << kCyan << names->size() << kReset << " skill(s)...\n\n";

  size_t copies = 0;
  for (const auto& k : kept) {
    if (Error err = files::MakeDirs(k.skills_dir, 0755)) return Wrap("mkdir " + k.skills_dir, err);
    auto purged = PurgeOwnSkills(k.skills_dir);
    if (!purged) return Wrap("purge " + k.skills_dir, purged.error());
    // Stays empty when conflicting skills are kept, which also leaves the "conflicting" part out
    // of the result line.
    std::vector<std::string> removed;
    if (remove_conflicting) {
      auto r = RemoveConflictingSkills(k.skills_dir);
      if (!r) return Wrap("remove conflicting skills in " + k.skills_dir, r.error());
      removed = std::move(*r);
    }
    if (Error err = CopyAll(*names, k.skills_dir, k.name)) return err;
    copies += names->size();
    std::string prefix = PurgedPrefix(purged->size());
    if (!removed.empty()) {
      prefix += std::string(kRed) + "removed" + std::string(kReset) + " " + std::to_string(removed.size()) +
                " conflicting (" + Join(removed, ", ") + ") + ";
    }
    out << "  " << prefix << kGreen << "installed" << kReset << " " << names->size() << " → " << kCyan << k.name
        << kReset << " " << kDim << "(" << Tilde(k.skills_dir, o.home) << ")" << kReset << "\n";
  }

  // Runs after the installs, so an install that fails leaves the legacy copies in place.
  for (const auto& rel : kLegacySkillDirs) {
    std::string dir = Under(o.home, rel);
    if (IsKeptDir(kept, dir) || !LegacyInsideHome(dir, o)) continue;
    auto purged = PurgeOwnSkills(dir);
    if (!purged) return Wrap("clean legacy " + dir, purged.error());
    // Own and conflicting skills are counted together here: 4 old ones and 1 conflicting read as 5
    // legacy skills cleaned. A folder with nothing to clean prints no line.
    size_t total = purged->size();
    if (remove_conflicting) {
      auto r = RemoveConflictingSkills(dir);
      if (!r) return Wrap("clean legacy conflicting " + dir, r.error());
      total += r->size();
    }
    if (total > 0) {
      out << "  " << kRed << "cleaned" << kReset << " " << total << " legacy skill(s) from " << kDim
          << Tilde(dir, o.home) << kReset << "\n";
    }
  }
  // `copies` grew by the number of skills for each agent, so 6 skills and 3 agents end as 18 in
  // total.
  out << "\n" << kGreen << "Done." << kReset << " Installed " << names->size() << " skill(s) × " << kept.size()
      << " agent(s) = " << copies << " total.\n";
  return {};
}

}  // namespace

// Built on the first call and shared from then on, so the returned reference stays valid. The
// order matters: where agents share a skills folder, the first one detected gives the name shown
// in messages. Paths are relative to the home folder.
const std::vector<Agent>& AgentList() {
  static const std::vector<Agent> agents = {
      {"adal", ".adal/skills"},
      {"amp", ".config/agents/skills"},
      {"antigravity", ".gemini/antigravity/skills"},
      {"augment", ".augment/skills"},
      {"bob", ".bob/skills"},
      {"claude-code", ".claude/skills"},
      {"cline", ".agents/skills"},
      {"codebuddy", ".codebuddy/skills"},
      {"codex", ".agents/skills"},
      {"command-code", ".commandcode/skills"},
      {"continue", ".continue/skills"},
      {"cortex", ".snowflake/cortex/skills"},
      {"crush", ".config/crush/skills"},
      {"cursor", ".cursor/skills"},
      {"deepagents", ".deepagents/agent/skills"},
      {"droid", ".factory/skills"},
      {"firebender", ".firebender/skills"},
      {"gemini-cli", ".gemini/skills"},
      {"github-copilot", ".copilot/skills"},
      {"goose", ".config/goose/skills"},
      {"iflow-cli", ".iflow/skills"},
      {"junie", ".junie/skills"},
      {"kilo", ".kilocode/skills"},
      {"kimi-cli", ".config/agents/skills"},
      {"kiro-cli", ".kiro/skills"},
      {"kode", ".kode/skills"},
      {"mcpjam", ".mcpjam/skills"},
      {"mistral-vibe", ".vibe/skills"},
      {"mux", ".mux/skills"},
      {"neovate", ".neovate/skills"},
      {"openclaw", ".openclaw/skills"},
      {"opencode", ".config/opencode/skills"},
      {"openhands", ".openhands/skills"},
      {"pi", ".agents/skills"},
      {"pochi", ".pochi/skills"},
      {"qoder", ".qoder/skills"},
      {"qwen-code", ".qwen/skills"},
      {"roo", ".roo/skills"},
      {"wendra", ".wendra/skills"},
      {"wendra-cn", ".wendra-cn/skills"},
      {"warp", ".agents/skills"},
      {"windsurf", ".codeium/windsurf/skills"},
      {"zencoder", ".zencoder/skills"},
  };
  return agents;
}

// The folder, relative to home, whose presence means the agent is installed. By default it is
// derived from the skills folder, so .config/goose/skills is detected by .config/goose. The skills
// folder itself need not exist; installing makes it.
std::string DetectDir(const Agent& agent) {
  // Agents that share a skills folder with others but keep their own.
  if (agent.name == "codex") return ".codex";
  // Its listed folder is .agents/skills, and the presence of .agents would only show that some
  // agent uses the shared place.
  if (agent.name == "pi") return ".pi/agent";
  return files::ParentOf(agent.skills_dir);
}

// The entry point of an install. A blank --path is refused before the refresh, so a mistyped
// command does not start a download. A failed refresh is not final here: it is handed on, and
// LocalSkills decides whether skills already there can serve.
Error RunConnect(const Options& o) {
  std::optional<std::string> path;
  if (o.path) {
    path = std::string(TrimSpace(*o.path));
    if (path->empty()) return Error::New("--path must not be empty");
  }
  Error refresh_failed;
  if (o.refresh && o.refresh_skills) refresh_failed = o.refresh_skills();
  if (path) return InstallToPath(o, *path, refresh_failed);
  // Conflicting skills are removed only on this branch; an install to --path leaves them alone,
  // whatever keep_conflicting says.
  return InstallToAgents(o, !o.keep_conflicting, refresh_failed);
}

// Removes the tool's own skills and nothing else; conflicting skills of other publishers are not
// put back or looked at. The same link check as for installing applies, as deleting through a link
// could reach folders outside the home folder.
Error RunUninstall(const Options& o) {
  std::ostream& out = *o.out;
  if (o.path) {
    auto dir = ResolveSkillsDir(*o.path);
    if (!dir) return dir.error();
    if (Error err = CheckPathInsideHome(*dir, o)) return err;
    auto removed = PurgeOwnSkills(*dir);
    // A --path folder that does not exist gives an empty list, so the command succeeds and reports
    // 0 removed.
    if (!removed) return Wrap("scan " + *dir, removed.error());
    if (!removed->empty()) {
      out << "  " << kRed << "removed" << kReset << " " << removed->size() << " skill(s) from " << kCyan << *dir
          << kReset << "\n";
    }
    out << "\n" << kGreen << "Done." << kReset << " Removed " << removed->size() << " skill(s) total.\n";
    return {};
  }
  auto kept = InsideHome(DetectAgents(o.home), o);
  if (kept.empty()) {
    out << kYellow << "No AI agents detected on this machine." << kReset << "\n";
    return {};
  }
  out << "Uninstalling skills from " << kept.size() << " agent(s)...\n";
  size_t total = 0;
  for (const auto& k : kept) {
    auto removed = PurgeOwnSkills(k.skills_dir);
    if (!removed) return Wrap("scan " + k.skills_dir, removed.error());
    if (!removed->empty()) {
      out << "  " << kRed << "removed" << kReset << " " << removed->size() << " skill(s) from " << kCyan << k.name
          << kReset << "\n";
    }
    total += removed->size();
  }
  // Legacy folders add to the same total as the agents' folders, unlike on install, where they are
  // reported on lines of their own.
  for (const auto& rel : kLegacySkillDirs) {
    std::string dir = Under(o.home, rel);
    if (IsKeptDir(kept, dir) || !LegacyInsideHome(dir, o)) continue;
    auto removed = PurgeOwnSkills(dir);
    if (!removed) return Wrap("scan legacy " + dir, removed.error());
    if (!removed->empty()) {
      out << "  " << kRed << "removed" << kReset << " " << removed->size() << " skill(s) from " << kDim
          << Tilde(dir, o.home) << kReset << "\n";
    }
    total += removed->size();
  }
  out << "\n" << kGreen << "Done." << kReset << " Removed " << total << " skill(s) total.\n";
  return {};
}

// Shows one row per agent, without merging those that share a folder.
Error RunList(const Options& o) {
  std::ostream& out = *o.out;
  out << kCyan << "Supported AI Agents (" << AgentList().size() << ")" << kReset << "\n\n";
  out << "  " << gofmt::PadRight("AGENT", 20) << " " << gofmt::PadRight("PATH", 45) << " STATUS\n";
  out << "  " << gofmt::PadRight("─────", 20) << " " << gofmt::PadRight("────", 45) << " ──────\n";
  for (const auto& a : AgentList()) {
    std::string dir = Tilde(Under(o.home, a.skills_dir), o.home);
    // The status comes from the detection folder, not the path in the row: codex shows
    // ~/.agents/skills but is detected by ~/.codex.
    bool found = IsDir(Under(o.home, DetectDir(a)));
    out << "  " << gofmt::PadRight(a.name, 20) << " " << gofmt::PadRight(dir, 45) << " " << (found ? kGreen : kDim)
        << (found ? "detected" : "not found") << kReset << "\n";
  }
  return {};
}

namespace {

// The flag layer: the run's streams, the home folder and the flags each
// command defines (`list` has none).
enum class Command { kInstall, kList, kUninstall };

// The result points at the run's streams and, for an install, refers to `ctx`, so it must not
// outlive the command's run.
Result<Options> bindConnectOptions(const Ctx& ctx, common::RuntimeContext& rc, Command command) {
  auto home = files::HomeDir(rc.Environment());
  if (!home) return Fail(home.error());
  Options o;
  o.home = *home;
  o.out = &rc.Stdout();
  o.err = &rc.Stderr();
  // The path is set only when the flag was given, which keeps `--path ""` (refused later) apart
  // from no --path at all (detect agents). `list` is ruled out first because it does not define
  // the flag.
  if (command != Command::kList && rc.FlagChanged("path")) o.path = rc.Str("path");
  if (command == Command::kInstall) {
    o.refresh = rc.Bool("refresh");
    o.keep_conflicting = rc.Bool("keep-conflicting");
    std::ostream* notes = &rc.Stderr();
    // Only stored here; RunConnect decides whether to call it, and only with --refresh. The
    // environment is captured by value, so the callback holds its own copy, while `ctx` is held by
    // reference.
    o.refresh_skills = [&ctx, notes, env = rc.Environment()] {
      return skillfs::Refresh(ctx, {.notes = notes, .env = env});
    };
  }
  return o;
}

}  // namespace

// Declares the three commands with their flags. A flag added here takes effect only once
// bindConnectOptions reads it into Options, guarded for the commands that define it.
std::vector<common::Shortcut> Shortcuts() {
  common::Shortcut install{
      .Kind = common::CommandKind::kShortcut,
      .Command = "connect",
      .Description = "Install zarncli AI skills to all detected local agents",
      .Flags = {{.Name = "path",
                 .Desc = "Install zarncli skills to a specific local skills directory instead of detected global "
                         "agent dirs; relative paths resolve from the current working directory",
                 .Type = common::FlagType::kString},
                {.Name = "refresh",
                 .Desc = "对外版:先从 CDN(首选)/ GitHub(兜底)重新下载最新 skill 再安装(内场版 skill 已内嵌,此标志为空操作)",
                 .Type = common::FlagType::kBool},
                {.Name = "keep-conflicting",
                 .Desc = "Keep the pellq-zarn-cindrel-skill and pellq-zarn-olvista-skill generation skills, which "
                         "otherwise take over the routing of +gen and are removed from every agent folder by default",
                 .Type = common::FlagType::kBool}},
      .SkipConfig = true,
  };
  install.Execute = [](const Ctx& ctx, common::RuntimeContext& rc) -> Error {
    auto o = bindConnectOptions(ctx, rc, Command::kInstall);
    if (!o) return o.error();
    return RunConnect(*o);
  };
  // The Path places this command below +connect, as `zarncli +connect list`; uninstall is placed
  // the same way.
  common::Shortcut list{
      .Kind = common::CommandKind::kStandard,
      .Path = {"+connect"},
      .Command = "list",
      .Description = "List supported AI agents and detection status",
      .SkipConfig = true,
  };
  list.Execute = [](const Ctx& ctx, common::RuntimeContext& rc) -> Error {
    auto o = bindConnectOptions(ctx, rc, Command::kList);
    if (!o) return o.error();
    return RunList(*o);
  };
  common::Shortcut uninstall{
      .Kind = common::CommandKind::kStandard,
      .Path = {"+connect"},
      .Command = "uninstall",
      .Description = "Uninstall zarncli AI skills from detected local agents",
      .Flags = {{.Name = "path",
                 .Desc = "Uninstall zarncli skills only from a specific local skills directory instead of detected "
                         "global agent dirs; relative paths resolve from the current working directory",
                 .Type = common::FlagType::kString}},
      .SkipConfig = true,
  };
  uninstall.Execute = [](const Ctx& ctx, common::RuntimeContext& rc) -> Error {
    auto o = bindConnectOptions(ctx, rc, Command::kUninstall);
    if (!o) return o.error();
    return RunUninstall(*o);
  };
  return {install, list, uninstall};
}

}  // namespace zarn::connect
