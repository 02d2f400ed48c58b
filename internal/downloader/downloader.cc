/*
 * Downloads a URL into a folder under a name that no file there has yet, and returns the path
 * written. The request comes first; only after a 2xx status is a name picked, the file created and
 * the body copied into it block by block. The name is the caller's, else the last part of the
 * URL's path, else one made from the clock, with an extension from the Content-Type when it has
 * none. If reading, writing or closing fails after that, the file is removed again.
 */
#include "internal/downloader/downloader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#include "base/core/strings.h"
#include "base/files/files.h"
#include "base/url/url.h"

namespace zarn::downloader {

namespace {

// Counts the numbered forms "-1" to "-999"; the plain name is tried before them, which makes 1000
// attempts at most.
constexpr int kMaxNameTries = 999;

// Built at the first use and then shared by the downloaders that were given no client of their
// own.
std::shared_ptr<const httpx::Client> DefaultClient() {
  static const auto client = std::make_shared<const httpx::Client>(
      httpx::ClientOptions{.transport = nullptr, .timeout = std::chrono::seconds(300), .max_redirects = 10});
  return client;
}

int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The media type of a Content-Type value, lower-cased, or "" when the
// value is missing or malformed.
std::string MediaType(std::string_view content_type) {
  // Parameters after the first ";" are dropped, so "Image/PNG; q=1" ends up as "image/png".
  std::string_view t = TrimSpace(content_type.substr(0, content_type.find(';')));
  auto slash = t.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == t.size()) return "";
  for (char c : t) {
    auto u = static_cast<unsigned char>(c);
    // Refuses blanks, control bytes, non-ASCII bytes and separators. The "/" is not in the list
    // because one is required; a second one is refused below.
    if (u <= 0x20 || u >= 0x7f || std::string_view("()<>@,;:\\\"[]?=").find(c) != std::string_view::npos) return "";
  }
  if (t.find('/', slash + 1) != std::string_view::npos) return "";
  return LowerASCII(t);
}

// True when the last part of `name` (after its last "/") holds a ".".
bool HasExtension(std::string_view name) {
  auto slash = name.rfind('/');
  std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  return last.find('.') != std::string_view::npos;
}

// "dl//" and "a" give "dl/a", "/" gives "/a", and an empty folder or "." gives the bare name.
std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string out(folder);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  if (out.empty() || out == ".") return std::string(name);
  if (out != "/") out += "/";
  return out + std::string(name);
}

// Creates the file exclusively under `path` or the first free "-<n>" form
// of it; never follows a symbolic link and never opens an existing file.
Result<std::pair<int, std::string>> CreateUnique(const std::string& path) {
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  std::string stem = path, ext;
  // A dot counts only in the last part of the path: "a.b/file" has no extension and becomes
  // "a.b/file-1", while "x/a.tar.gz" becomes "x/a.tar-1.gz".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    stem = path.substr(0, dot);
    ext = path.substr(dot);
  }
  for (int n = 0; n <= kMaxNameTries; ++n) {
    std::string candidate = n == 0 ? path : stem + "-" + std::to_string(n) + ext;
    // O_EXCL makes the check and the creation one step, so two downloads at the same time cannot
    // both take a name. A symbolic link at the path counts as taken as well.
    int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return std::pair{fd, candidate};
    // Only a taken name leads on to the next number; another failure, such as a missing
    // permission, ends the search at once.
    if (errno == EEXIST) continue;
    return Fail(Wrap("create " + candidate, store::files::PathError("open", candidate, errno)));
  }
  return Fail("could not find a unique name for " + path);
}

// A write may take fewer bytes than asked, so it goes on from where the last one stopped and
// repeats an interrupted one. On false, errno still holds the cause for the caller.
bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

std::string redactURL(std::string_view raw) {
  auto u = url::ParseURL(raw);
  if (!u) return std::string(raw);
  return httpx::RedactURL(raw);
}

// Each table line is a media type followed by its extensions, with "#" starting a comment. The
// extensions of all lines for the type are pooled and the first in byte order wins: "mid midi kar"
// gives ".kar". The media type must be passed in lower case, since only the table's side is
// converted.
std::string ExtensionFromMimeTypes(std::string_view table, std::string_view media_type) {
  std::vector<std::string> exts;
  size_t pos = 0;
  while (pos <= table.size()) {
    size_t end = table.find('\n', pos);
    std::string_view line = table.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    // One past the size marks the end, so a last line without a line feed is still read and the
    // loop then stops.
    pos = end == std::string_view::npos ? table.size() + 1 : end + 1;
    if (auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
      size_t j = i;
      while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
      if (j > i) fields.push_back(line.substr(i, j - i));
      i = j;
    }
    if (fields.size() < 2 || LowerASCII(fields[0]) != media_type) continue;
    for (size_t k = 1; k < fields.size(); ++k) {
      // Appending, not "." + ..., which GCC 12 at -O3 misreads as an
      // overlapping copy (-Wrestrict).
      std::string ext = ".";
      ext += LowerASCII(fields[k]);
      exts.push_back(std::move(ext));
    }
  }
  if (exts.empty()) return "";
  return *std::min_element(exts.begin(), exts.end());
}

Downloader::Downloader(Options opts) : opts_(std::move(opts)) {
  // Null options are filled in here, so the methods use the client and the clock without checking
  // them.
  if (!opts_.client) opts_.client = DefaultClient();
  if (!opts_.unix_nanos) opts_.unix_nanos = NowNanos;
}

std::string Downloader::extFromContentType(std::string_view content_type) const {
  std::string mt = MediaType(content_type);
  if (mt.empty()) return "";
  static const std::pair<std::string_view, std::string_view> kFixed[] = {
      {"image/png", ".png"},  {"image/jpeg", ".jpeg"},     {"image/webp", ".webp"},
      {"image/gif", ".gif"},  {"video/mp4", ".mp4"},       {"video/quicktime", ".mov"},
      {"audio/mpeg", ".mp3"}, {"audio/wav", ".wav"},       {"audio/x-wav", ".wav"},
  };
  for (const auto& [type, ext] : kFixed) {
    if (mt == type) return std::string(ext);
  }
  // Reached only for types outside the fixed list, and read anew each time. A file that cannot be
  // read just means no extension.
  auto table = store::files::ReadFile(opts_.mime_types_path);
  if (!table) return "";
  return ExtensionFromMimeTypes(*table, mt);
}

std::string Downloader::pickName(std::string_view raw_url, std::string_view name, std::string_view content_type) const {
  std::string ext = extFromContentType(content_type);
  // A given name that has a dot in its last part is kept even if the Content-Type says otherwise;
  // "photo" with image/png becomes "photo.png".
  if (!name.empty()) return HasExtension(name) ? std::string(name) : std::string(name) + ext;
  if (auto u = url::ParseURL(raw_url)) {
    std::string path = u->Path;
    while (!path.empty() && path.back() == '/') path.pop_back();
    auto slash = path.rfind('/');
    std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    // The path "/a/photo/" yields "photo" once its trailing slash is gone. Without a usable last
    // part the clock names the file.
    if (!last.empty() && last != "/" && last != "." && last != "..") return HasExtension(last) ? last : last + ext;
  }
  return "download-" + std::to_string(opts_.unix_nanos()) + ext;
}

Result<std::string> Downloader::SaveURL(const Ctx& ctx, std::string_view raw_url, std::string_view folder_in,
                                        std::string_view name) const {
  std::string target(TrimSpace(raw_url));
  if (target.empty()) return Fail(std::string("empty url"));
  std::string folder = folder_in.empty() ? "." : std::string(folder_in);
  // The folder is made before the URL is parsed or requested, so it may exist afterwards even if
  // the download fails.
  if (Error err = store::files::MakeDirs(folder, 0755)) return Fail(Wrap("mkdir " + folder, err));

  auto parsed = url::ParseURL(target);
  if (!parsed) return Fail(Wrap("build request", parsed.error()));
  if (parsed->Scheme != "http" && parsed->Scheme != "https") {
    return Fail("get " + redactURL(target) + ": unsupported protocol scheme \"" + parsed->Scheme + "\"");
  }
  httpx::Request req;
  req.method = "GET";
  req.url = target;
  auto resp = opts_.client->Do(ctx, std::move(req));
  if (!resp) return Fail(Wrap("get " + redactURL(target), resp.error()));
  // Checked before a file is created, so an error page is not saved under the wanted name.
  if (resp->status < 200 || resp->status > 299) {
    return Fail("http " + std::to_string(resp->status) + " from " + redactURL(target));
  }

  std::string file_name = pickName(target, name, resp->header.Get("Content-Type"));
  // Only the last part is kept, so "../../x.txt" becomes "x.txt" inside the folder.
  if (auto slash = file_name.rfind('/'); slash != std::string::npos) file_name = file_name.substr(slash + 1);
  // A name that would leave the folder or that the file system would cut
  // (a NUL, a control character) gives way to a generated one.
  bool odd = std::any_of(file_name.begin(), file_name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  if (file_name.empty() || file_name == "." || file_name == ".." || odd) {
    // Empty URL and name leave pickName only its clock form, still with the extension of the
    // Content-Type.
    file_name = pickName("", "", resp->header.Get("Content-Type"));
  }
  auto created = CreateUnique(JoinPath(folder, file_name));
  if (!created) return Fail(created.error());
  auto [fd, path] = *created;

  // Closes and removes the unfinished file. The cause is built before this runs, so errno is read
  // before close or unlink can change it.
  auto fail = [&, fd = fd, path = path](std::string_view step, Error cause) -> Result<std::string> {
    if (fd >= 0) ::close(fd);
    ::unlink(path.c_str());
    return Fail(Wrap(std::string(step) + " " + path, cause));
  };
  // Larger than one receive of the HTTP layer, so each arrives here whole,
  // copied once, and goes out in one write.
  std::vector<char> buf(1 << 20);
  while (true) {
    auto n = resp->body->Read(std::span<char>(buf.data(), buf.size()));
    if (!n) return fail("write", n.error());
    // A read of zero bytes is the end of the body.
    if (*n == 0) break;
    if (!WriteAll(fd, buf.data(), *n)) return fail("write", store::files::PathError("write", path, errno));
  }
  // A file system may report a failed write only at close, so the result counts. The error number
  // is saved first because unlink can overwrite it.
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(path.c_str());
    return Fail(Wrap("close " + path, store::files::PathError("close", path, e)));
  }
  return path;
}

Result<std::string> SaveURL(const Ctx& ctx, std::string_view url, std::string_view folder, std::string_view name) {
  // One downloader with default options, built at the first call and kept for the later ones.
  static const Downloader d;
  return d.SaveURL(ctx, url, folder, name);
}

}  // namespace zarn::downloader
