/*
 * Keeps one PEM certificate per model as a file under .zarn/certificates in the home folder. Load,
 * Save and Remove all get their path from PathOf, so a model name it refuses reaches no file
 * operation. Load judges age by the file's modification time and deletes an entry that is too old
 * or of the wrong kind.
 */
#include "sdk/service/zarnruntime/pkg/encryption/certcache.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/files/files.h"
#include "sdk/service/zarnruntime/pkg/encryption/encryption.h"

namespace halvex::zarnruntime::encryption {
namespace files = zarn::store::files;

CertificateCache::CertificateCache(std::string home, std::shared_ptr<const zarn::Clock> clock)
    : home_(std::move(home)), clock_(std::move(clock)) {}

zarn::Result<std::string> CertificateCache::PathOf(std::string_view model) const {
  // The name becomes a file name: nothing that could leave the folder or
  // form a hidden or relative name gets through.
  if (model.empty() || model.find_first_of("/\\:.") != std::string_view::npos) {
    return zarn::Fail("invalid model parameter: " + std::string(model));
  }
  std::string home = home_;
  // Looked up on each call and not stored in home_.
  if (home.empty()) {
    auto h = files::HomeDir(zarn::Env::FromProcess());
    if (!h) return zarn::Fail(zarn::Error::WithCause("failed to get user home dir. err=" + h.error().Text(), h.error()));
    home = *h;
  }
  return files::CleanPath(home + "/.zarn/certificates/" + std::string(model) + ".pem");
}

// Gives the PEM on a hit and an empty string after discarding an entry. A missing file is a
// failure from stat, not an empty string.
zarn::Result<std::string> CertificateCache::Load(std::string_view model, bool kcvm) const {
  auto path = PathOf(model);
  if (!path) return path;
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0) return zarn::Fail(files::PathError("stat", *path, errno));
  const auto mtime = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  // An age equal to the limit still counts as fresh, as does a modification time in the future.
  if (zarn::ClockOr(clock_).Now() - mtime <= kCertificateCacheLife) {
    auto pem = files::ReadFile(*path);
    if (!pem) return pem;
    CertInfo info = GetCertInfo(*pem);
    // A certificate naming both a ring and a key fits only kcvm callers; one lacking either fits
    // only the others.
    const bool named = !info.ring_id.empty() && !info.key_id.empty();
    if (named == kcvm) return pem;
  }
  (void)files::RemoveIfExists(*path);
  return std::string();
}

zarn::Error CertificateCache::Save(std::string_view model, std::string_view pem) const {
  auto path = PathOf(model);
  if (!path) return path.error();
  if (zarn::Error err = files::MakeDirs(files::ParentOf(*path), 0755)) return err;
  if (auto failure = files::ReplaceFile(*path, pem, ".cert-", 0644)) {
    return files::PathError(failure->step, failure->tmp, failure->errnum);
  }
  return {};
}

// Gives no sign of a refused name or a failed deletion.
void CertificateCache::Remove(std::string_view model) const {
  if (auto path = PathOf(model)) (void)files::RemoveIfExists(*path);
}

}  // namespace halvex::zarnruntime::encryption
