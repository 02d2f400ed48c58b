/*
 * Finds the package root and fills its skills folder from a download, then serves the installed
 * skills by name. Refresh drives the first half: it resolves the root, collects sources in order
 * of preference and hands each to InstallFromSource, which downloads, checks and unpacks one
 * archive, until one succeeds. The second half, SkillNames and CopySkills, reads from the mounted
 * root, a process-wide string behind a mutex. Mount must therefore have run, either directly or
 * through a successful Refresh, before those two can return anything but an error.
 */
#include "internal/skillfs/skillfs.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <system_error>

#include "base/core/json_library.h"
#include "base/core/strings.h"
#include "base/files/files.h"
#include "base/gofmt/gofmt.h"
#include "base/jsonx/json.h"
#include "base/reflect/record_codec.h"
#include "internal/skillfs/archive.h"

namespace zarn::skillfs {
namespace {

namespace files = store::files;

// Guards g_mounted. Mounted hands out a copy, so callers do their file work without holding the
// lock and keep one root even if Mount runs meanwhile.
std::mutex g_mu;
std::string g_mounted;

}  // namespace

namespace internal {

// A non-empty env_root wins unchanged. Otherwise the root is the folder above the one holding the
// executable: "/opt/pkg/bin/tool" gives "/opt/pkg". With no executable path either, it warns and
// falls back to the working folder.
std::string RootFrom(std::string_view env_root, std::string_view exe_path, std::string_view cwd) {
  if (!env_root.empty()) return std::string(env_root);
  if (exe_path.empty()) {
    std::cerr << "zarncli: 无法定位可执行文件路径,skill 目录可能找不到;可设 ZARNCLI_SKILLS_ROOT 指定 <pkg>\n";
    return ".";
  }
  std::filesystem::path p(exe_path);
  if (p.is_relative()) p = std::filesystem::path(cwd) / p.lexically_normal();
  std::error_code ec;
  auto resolved = std::filesystem::canonical(p, ec);
  // Links are resolved before the parents are taken, so a link in some other folder still leads to
  // the real package. When resolving fails, the path is used as it stands.
  if (!ec) p = resolved;
  return p.parent_path().parent_path().string();
}

}  // namespace internal

std::string Root(const Env& env) {
  std::string env_root = env.Get("ZARNCLI_SKILLS_ROOT");
  if (!env_root.empty()) return env_root;
  std::string exe = files::ExecutablePath();
  // The kernel names the executable by its whole path, already resolved (no
  // link, "." or ".." left in it), so walking it again to resolve links
  // would only cost a call per folder on every run, and taking its folders
  // needs no path library. The working folder only places a relative path,
  // which the kernel does not give.
  if (exe.starts_with('/')) return files::ParentOf(files::ParentOf(exe));
  std::string cwd;
  std::error_code ec;
  if (auto p = std::filesystem::current_path(ec); !ec) cwd = p.string();
  return internal::RootFrom("", exe, cwd);
}

void Mount(std::string root) {
  std::lock_guard lock(g_mu);
  g_mounted = std::move(root);
}

std::string Mounted() {
  std::lock_guard lock(g_mu);
  return g_mounted;
}

// --- The manifest ---

struct ManifestSource {
  std::string URL;
  std::string SHA256;
  // May be empty; FromManifest then fills in the name of the slot, "primary" or "fallback".
  std::string Kind;
};
ZARN_RECORD(ManifestSource, ZARN_FIELD(URL, "url"), ZARN_FIELD(SHA256, "sha256"), ZARN_FIELD(Kind, "kind"));
ZARN_RECORD_CODEC(ManifestSource);

struct ManifestSkills {
  std::shared_ptr<ManifestSource> Primary;
  std::shared_ptr<ManifestSource> Fallback;
};
ZARN_RECORD(ManifestSkills, ZARN_FIELD(Primary, "primary"), ZARN_FIELD(Fallback, "fallback"));
ZARN_RECORD_CODEC(ManifestSkills);

struct SkillsManifest {
  ManifestSkills Skills;
};
ZARN_RECORD(SkillsManifest, ZARN_FIELD(Skills, "skills"));
ZARN_RECORD_CODEC(SkillsManifest);

namespace {

constexpr std::chrono::milliseconds kDownloadTimeout{120000};

// Downloads wait in the temporary folder as "zarncli-skills-PID-XXXXXX.tar.gz".
constexpr std::string_view kDownloadPrefix = "zarncli-skills-";

// The most a download may hold: what the archive may inflate to, and a
// little more for gzip's own framing of data that does not compress.
uint64_t MaxDownload(const Limits& limits) {
  // The slack is a 1024th of the inflated limit plus 64 KiB. For limits of 100 bytes and 1 entry,
  // MaxInflated is 4196, the slack 4 + 65536 = 65540, and the result 69736. A sum that would wrap
  // around is held at UINT64_MAX.
  uint64_t inflated = MaxInflated(limits);
  uint64_t slack = inflated / 1024 + 65536;
  return inflated > UINT64_MAX - slack ? UINT64_MAX : inflated + slack;
}

// Streams the body to `path` in pieces of up to 64 KiB, so memory use doesn't grow with the
// archive. On an error the partial file stays; the caller's guard removes it.
Error Download(const Ctx& ctx, const httpx::Client& client, const std::string& url, const std::string& path,
               uint64_t max_size) {
  httpx::Request req;
  req.url = url;
  auto resp = client.Do(ctx, req);
  if (!resp) return resp.error();
  if (resp->status != 200) return Error::New("HTTP " + std::to_string(resp->status) + " for " + url);
  files::Fd out{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
  if (out.fd < 0) return files::PathError("open", path, errno);
  char buf[65536];
  uint64_t total = 0;
  for (;;) {
    auto n = resp->body->Read(buf);
    if (!n) return n.error();
    if (*n == 0) break;
    total += *n;
    // Checked before the piece is written, so the file never grows past max_size whatever length
    // the server announced.
    if (total > max_size) return Error::New("skills archive download exceeds " + std::to_string(max_size) + " bytes");
    const char* p = buf;
    size_t left = *n;
    // write may take only part of the buffer, so the rest is offered again until nothing is left.
    while (left > 0) {
      ssize_t w = ::write(out.fd, p, left);
      if (w < 0) {
        if (errno == EINTR) continue;
        return files::PathError("write", path, errno);
      }
      p += w;
      left -= static_cast<size_t>(w);
    }
  }
  // Closed by hand because some file systems report a failed write only here. The descriptor is
  // then set to -1 so that it isn't closed a second time.
  int rc = ::close(out.fd);
  out.fd = -1;
  if (rc != 0) return files::PathError("close", path, errno);
  return {};
}

// A source that is absent or has no URL yields nothing, which lets a manifest fill just one of its
// two slots.
std::optional<Source> FromManifest(const std::shared_ptr<ManifestSource>& m, std::string_view default_kind) {
  if (!m || m->URL.empty()) return std::nullopt;
  Source s{m->URL, m->SHA256, m->Kind.empty() ? std::string(default_kind) : m->Kind, false};
  return s;
}

bool IsPlainHTTP(std::string_view url) {
  return url.size() >= 7 && EqualFoldASCII(url.substr(0, 7), "http://");
}

}  // namespace

// The order of the result is the order of trying: the user's override, then primary, then
// fallback. A missing manifest is fine and leaves the override alone or an empty list, but an
// unreadable or malformed one is an error even when an override is set.
Result<std::vector<Source>> CandidateSources(const std::string& root, const Env& env) {
  std::vector<Source> out;
  {
    std::string url(TrimSpace(env.Get("ZARNCLI_SKILLS_URL")));
    // The override carries no checksum. Its from_user mark is what lets InstallFromSource accept
    // it over plain http.
    if (!url.empty()) out.push_back({url, "", "override", true});
  }
  auto text = files::ReadFile(root + "/manifest.json");
  if (!text) {
    if (files::IsNotExist(text.error())) return out;
    return Fail(Wrap("读 manifest.json", text.error()));
  }
  auto parsed = jsonx::Parse(*text);
  if (!parsed) return Fail(Wrap("解析 manifest.json", parsed.error()));
  SkillsManifest m;
  if (auto r = reflect::FromJSON(*parsed, m); !r) return Fail(Wrap("解析 manifest.json", r.error()));
  if (auto s = FromManifest(m.Skills.Primary, "primary")) out.push_back(*s);
  if (auto s = FromManifest(m.Skills.Fallback, "fallback")) out.push_back(*s);
  return out;
}

// Hashes the file piece by piece and returns the digest as hex text.
Result<std::string> FileSHA256(const std::string& path) {
  files::Fd in{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return Fail(files::PathError("open", path, errno));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) return Fail("sha256: init failed");
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(files::PathError("read", path, errno));
    }
    if (n == 0) break;
    EVP_DigestUpdate(md.get(), buf, static_cast<size_t>(n));
  }
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(md.get(), sum, &len);
  return HexEncode(std::string_view(reinterpret_cast<const char*>(sum), len));
}

Error InstallFromSource(const Ctx& ctx, const httpx::Client& client, const Source& source,
                        const std::string& target, const Limits& limits, const std::string& temp_root) {
  // Over plain http an unchecked archive could be anybody's.
  if (source.sha256.empty() && !source.from_user && IsPlainHTTP(source.url)) {
    return Error::New("拒绝无 sha256 校验的明文 http 源: " + httpx::RedactURL(source.url));
  }
  // Names starting "zarncli-skills-x-" share this prefix, but "x" is no process id, so unpacking
  // folders are left to ExtractSkillsTo.
  RemoveAbandoned(temp_root, kDownloadPrefix);
  std::string tmpl = temp_root + "/" + std::string(kDownloadPrefix) + std::to_string(::getpid()) + "-XXXXXX.tar.gz";
  // The 7 is the length of ".tar.gz", which must stay behind the X's. mkstemps writes the chosen
  // name into tmpl, so from here on tmpl is the real path.
  int fd = ::mkstemps(tmpl.data(), 7);
  if (fd < 0) return files::PathError("open", tmpl, errno);
  ::close(fd);
  // Set up once the file exists, so every return below removes the download, success included.
  struct Unlink {
    std::string path;
    ~Unlink() { ::unlink(path.c_str()); }
  } guard{tmpl};
  if (Error err = Download(ctx, client, source.url, tmpl, MaxDownload(limits))) return err;
  if (!source.sha256.empty()) {
    auto got = FileSHA256(tmpl);
    if (!got) return got.error();
    // Compared without regard to case, since a manifest may spell the hex digits in capitals. This
    // must come before extraction, which replaces the skills in use.
    if (!EqualFoldASCII(*got, source.sha256)) {
      return Error::New("sha256 不匹配 (期望 " + source.sha256 + ", 实际 " + *got + ")");
    }
  }
  if (Error err = ExtractSkillsTo(tmpl, target, limits, temp_root)) return err;
  if (!IsSkillsDir(target)) return Error::New("解压后 skills/ 无 */SKILL.md(结构校验失败)");
  return {};
}

// The first source that installs ends the loop, and only then is the root mounted; if all fail,
// the earlier mount stays. Each failure is noted at once and also joined into the final error, as
// in "primary: A; fallback: B".
Error Refresh(const Ctx& ctx, const RefreshOptions& opts) {
  std::ostream& notes = opts.notes != nullptr ? *opts.notes : std::cerr;
  const std::string root = Root(opts.env);
  auto sources = CandidateSources(root, opts.env);
  if (!sources) return sources.error();
  if (sources->empty()) return Error::New("manifest 无 skills 源,且未设 ZARNCLI_SKILLS_URL");
  httpx::Client client({.transport = opts.transport, .timeout = kDownloadTimeout, .max_redirects = 10});
  const std::string target = files::CleanPath(root + "/skills");
  const Limits limits = LimitsFromEnv(opts.env);
  const std::string temp_root = TempRoot(opts.env);
  std::vector<std::string> failures;
  for (const auto& s : *sources) {
    Error err = InstallFromSource(ctx, client, s, target, limits, temp_root);
    if (!err) {
      Mount(root);
      notes << "zarncli: skills 已就绪 (" << s.kind << ")\n";
      return {};
    }
    notes << "zarncli: skill 源 " << s.kind << " 下载失败: " << err.Text() << "\n";
    failures.push_back(s.kind + ": " + err.Text());
  }
  std::string joined;
  for (const auto& f : failures) joined += (joined.empty() ? "" : "; ") + f;
  return Error::New("所有 skill 源下载失败: " + joined);
}

// --- The view ---

Result<std::vector<std::string>> SkillNames() {
  const std::string root = Mounted();
  if (root.empty()) return Fail("skills filesystem not initialised");
  const std::string dir = root + "/skills";
  auto entries = files::ReadDirNames(dir);
  if (!entries) {
    // No skills folder means no skills, an empty list; an unmounted root above is an error
    // instead.
    if (files::IsNotExist(entries.error())) return std::vector<std::string>{};
    return Fail(Wrap("read skills", entries.error()));
  }
  std::vector<std::string> names;
  for (auto& name : *entries) {
    struct stat st;
    // lstat doesn't follow links, so a link to a folder isn't listed as a skill. The SKILL.md
    // check uses stat, so that file may be a link, provided its target exists.
    if (::lstat((dir + "/" + name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (::stat((dir + "/" + name + "/SKILL.md").c_str(), &st) != 0) continue;
    names.push_back(std::move(name));
  }
  return names;
}

std::optional<TreeFailure> CopySkills(const std::vector<std::string>& names, const std::string& dir) {
  const std::string root = Mounted();
  // TreeFailure needs a name, so with nothing mounted the first requested skill stands in, or ""
  // when none was asked for.
  if (root.empty()) return TreeFailure{names.empty() ? "" : names.front(), Error::New("skills filesystem not initialised")};
  return InstallTrees(root + "/skills", names, dir);
}

}  // namespace zarn::skillfs
