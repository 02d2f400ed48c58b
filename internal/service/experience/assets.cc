#include "internal/service/experience/assets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "base/core/errno_text.h"
#include "base/core/strings.h"
#include "base/files/files.h"
#include "base/gofmt/gofmt.h"
#include "base/url/url.h"
#include "internal/auth/base64.h"
#include "internal/output/exit.h"

namespace zarn::experience {

namespace {

// Entries must be lower case, because splitRolePrefix lowers the candidate before comparing. Each
// word added also claims relative paths that begin with it and a colon.
constexpr std::string_view kRoleWords[] = {"first",           "first_frame",     "last",
                                           "last_frame",      "reference_image", "reference_video",
                                           "reference_audio", "ref",             "none"};

bool IsRoleWord(std::string_view w) {
  for (auto r : kRoleWords) {
    if (w == r) return true;
  }
  return false;
}

// Splits "role:locator" when the text before the first ":" is a role word.
std::pair<std::string, std::string_view> splitRolePrefix(std::string_view value) {
  auto colon = value.find(':');
  if (colon == std::string_view::npos || colon == 0) return {"", value};
  std::string role = LowerASCII(value.substr(0, colon));
  if (!IsRoleWord(role)) return {"", value};
  return {role, value.substr(colon + 1)};
}

// Matches lower-case schemes only, unlike HasURLPrefixFold; ParseAssetRef takes whatever fails
// here as a local path.
bool IsURLLocator(std::string_view v) {
  for (std::string_view p : {"http://", "https://", "file://", "obx://"}) {
    if (v.starts_with(p)) return true;
  }
  return false;
}

bool HasURLPrefixFold(std::string_view v) {
  for (std::string_view p : {"http://", "https://", "obx://", "file://"}) {
    if (v.size() >= p.size() && EqualFoldASCII(v.substr(0, p.size()), p)) return true;
  }
  return false;
}

std::string_view stripURLQuery(std::string_view v) {
  if (!HasURLPrefixFold(v)) return v;
  auto cut = v.find_first_of("?#");
  return cut == std::string_view::npos ? v : v.substr(0, cut);
}

// The extension of the last path element, lower-cased, with its dot.
std::string Extension(std::string_view path) {
  // The folder part goes first, so a dot in a folder name is not mistaken for an extension:
  // "/a.b/clip" gives an empty string, "x.tar.GZ" gives ".gz".
  auto slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = last.rfind('.');
  if (dot == std::string_view::npos) return "";
  return LowerASCII(last.substr(dot));
}

// Joins only and does not normalize: "../a.png" typed in /w becomes "/w/../a.png". An empty path
// yields the working folder itself.
Result<std::string> AbsPath(std::string_view path) {
  if (!path.empty() && path[0] == '/') return std::string(path);
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return Fail(std::string(ErrnoText(errno)));
  std::string cwd(buf);
  if (path.empty()) return cwd;
  // The root folder already ends in a slash, so adding one would give "//a.png".
  return cwd + (cwd == "/" ? "" : "/") + std::string(path);
}

// The whole file, however large: inlined media are sent whole.
Result<std::string> ReadWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(store::files::PathError("open", path, errno));
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before any data arrived; nothing is lost by trying again.
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      int err = errno;
      ::close(fd);
      return Fail(store::files::PathError("read", path, err));
    }
    // Zero bytes means end of file. A short read is no end, so the loop goes on after it.
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace

std::string_view AssetKindWord(AssetKind kind) {
  switch (kind) {
    case AssetKind::kImage:
      return "image";
    case AssetKind::kVideo:
      return "video";
    case AssetKind::kAudio:
      return "audio";
    default:
      return "file";
  }
}

// An extension added here needs its row in mimeForAsset too, or files with it are sent under the
// general type of their kind.
AssetKind inferAssetKind(std::string_view value) {
  std::string ext = Extension(stripURLQuery(value));
  if (ext.empty()) return AssetKind::kUnknown;
  for (std::string_view e : {".jpg", ".jpeg", ".png", ".gif", ".bmp", ".webp"}) {
    if (ext == e) return AssetKind::kImage;
  }
  for (std::string_view e : {".mp4", ".mov", ".avi", ".mkv", ".webm"}) {
    if (ext == e) return AssetKind::kVideo;
  }
  for (std::string_view e : {".mp3", ".wav", ".m4a", ".aac", ".ogg", ".flac"}) {
    if (ext == e) return AssetKind::kAudio;
  }
  return AssetKind::kUnknown;
}

std::string mimeForAsset(std::string_view path, AssetKind kind) {
  static const std::pair<std::string_view, std::string_view> kTable[] = {
      {".jpg", "image/jpeg"},       {".jpeg", "image/jpeg"},       {".png", "image/png"},
      {".gif", "image/gif"},        {".bmp", "image/bmp"},         {".webp", "image/webp"},
      {".mp4", "video/mp4"},        {".mov", "video/quicktime"},   {".avi", "video/x-msvideo"},
      {".mkv", "video/x-matroska"}, {".webm", "video/webm"},       {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},        {".m4a", "audio/mp4"},         {".aac", "audio/aac"},
      {".ogg", "audio/ogg"},        {".flac", "audio/flac"},
  };
  std::string ext = Extension(path);
  for (const auto& [e, m] : kTable) {
    if (ext == e) return std::string(m);
  }
  // The extension wins over the kind, which decides only when the table has no match: "/t/photo"
  // with kImage gives "image/jpeg".
  switch (kind) {
    case AssetKind::kImage:
      return "image/jpeg";
    case AssetKind::kVideo:
      return "video/mp4";
    case AssetKind::kAudio:
      return "audio/mpeg";
    default:
      return "application/octet-stream";
  }
}

Result<ParsedAsset> ParseAssetRef(std::string_view raw) {
  std::string_view value = TrimSpace(raw);
  if (value.empty()) return Fail(output::ErrValidation("empty input value"));
  auto [role, locator] = splitRolePrefix(value);
  ParsedAsset out;
  out.Role = role;
  if (!locator.starts_with("@") && IsURLLocator(locator)) {
    out.URL = std::string(locator);
    out.Kind = inferAssetKind(out.URL);
    return out;
  }
  // One "@" is dropped, so "@@a.png" names the file "@a.png".
  std::string_view typed = locator.starts_with("@") ? locator.substr(1) : locator;
  auto abs = AbsPath(typed);
  if (!abs) {
    return Fail(Error::WithCause("resolve input path " + gofmt::Quote(typed) + ": " + abs.error().Text(), abs.error()));
  }
  struct stat st{};
  // stat follows symbolic links, so a link to a file passes. A folder gets the same refusal as a
  // missing file, which also covers a role with nothing after it, such as "first:", since that
  // resolves to the working folder.
  if (::stat(abs->c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
    return Fail(output::ErrValidation("input file not found: " + std::string(typed)));
  }
  out.URL = "file://" + *abs;
  out.Kind = inferAssetKind(out.URL);
  return out;
}

Result<std::vector<ParsedAsset>> ParseAssetRefs(const std::vector<std::string>& values) {
  std::vector<ParsedAsset> out;
  out.reserve(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    auto a = ParseAssetRef(values[i]);
    // The index counts from zero: a bad second value is reported as "--input[1]", and the assets
    // parsed before it are dropped.
    if (!a) return Fail(Wrap("--input[" + std::to_string(i) + "]", a.error()));
    out.push_back(std::move(*a));
  }
  return out;
}

Result<std::string> localFileToDataURL(std::string_view file_url, AssetKind kind) {
  std::string path;
  auto u = url::ParseURL(file_url);
  if (!u) {
    return Fail(Error::WithCause("parse file url " + gofmt::Quote(file_url) + ": " + u.error().Text(), u.error()));
  }
  path = u->Path;
  if (path.empty()) path = file_url.starts_with("file://") ? std::string(file_url.substr(7)) : std::string(file_url);
  auto bytes = ReadWholeFile(path);
  if (!bytes) return Fail(Wrap("read input file " + path, bytes.error()));
  // The whole file is held in memory, and its base64 form is about a third larger: 3 MB of media
  // make 4 MB of text.
  return "data:" + mimeForAsset(path, kind) + ";base64," + auth::Base64Encode(*bytes, auth::Base64::kStd);
}

Result<std::vector<ParsedAsset>> materializeAssets(const std::vector<ParsedAsset>& assets,
                                                   std::string_view modality) {
  std::vector<ParsedAsset> out = assets;
  for (size_t i = 0; i < out.size(); ++i) {
    auto& a = out[i];
    // Remote URLs pass through, as do data URLs from an earlier call, so running this twice does
    // not encode twice.
    if (!a.URL.starts_with("file://")) continue;
    bool inline_it;
    if (modality == "image") {
      inline_it = a.Kind == AssetKind::kImage;
    } else if (modality == "video") {
      inline_it = a.Kind == AssetKind::kImage || a.Kind == AssetKind::kVideo || a.Kind == AssetKind::kAudio;
    } else {
      inline_it = true;
    }
    if (!inline_it) continue;
    auto data = localFileToDataURL(a.URL, a.Kind);
    if (!data) return Fail(Wrap("--input[" + std::to_string(i) + "]", data.error()));
    a.URL = std::move(*data);
  }
  return out;
}

// An empty list gives an empty string. After materializeAssets the result would carry whole
// encoded files, so a short description needs the list from before that step.
std::string describeAssets(const std::vector<ParsedAsset>& assets) {
  std::string out;
  for (size_t i = 0; i < assets.size(); ++i) {
    if (i) out += ",";
    out += assets[i].URL;
  }
  return out;
}

// Follows the same trimming, role and "@" steps as ParseAssetRef but never touches the disk, so it
// also answers for files that do not exist: "ref:@a.wav" gives "audio".
std::string inputModalityHint(std::string_view value) {
  auto [role, locator] = splitRolePrefix(TrimSpace(value));
  (void)role;
  if (locator.starts_with("@")) locator.remove_prefix(1);
  return std::string(AssetKindWord(inferAssetKind(locator)));
}

}  // namespace zarn::experience
