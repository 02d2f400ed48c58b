// The model cache: the ZarnModels metadata and the foundation-model catalog
// as JSON files under ~/.zarncli/cache/<profile>/<region>/<project>, so a run
// normally answers from disk. A file older than the lifetime is still served;
// the reader then starts a detached copy of the tool that refetches both
// lists under a lock file and replaces the files (temporary file, rename).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/env.h"
#include "base/core/error.h"
#include "internal/apis/model/model.h"

namespace zarn::model {

inline constexpr std::string_view kMetaFileName = "zarnmodels-meta.json";
inline constexpr std::string_view kCatalogFileName = "foundation-models.json";
inline constexpr std::string_view kRefreshLockName = ".refresh.lock";
// A lock younger than this is held; an older one is abandoned.
inline constexpr std::chrono::minutes kRefreshLockMaxAge{10};
inline constexpr std::chrono::minutes kDefaultModelCacheTTL{5};

// One cache folder. The scope whose three parts are all empty means no
// caching at all.
struct ZarnModelsCacheScope {
  std::string Profile;
  std::string Region;
  std::string Project;
  // Where the home folder and the cache lifetime come from; null: an empty
  // environment (no home folder, so no cache folder).
  std::shared_ptr<const Env> env;

  bool Empty() const { return Profile.empty() && Region.empty() && Project.empty(); }

  // <home>/.zarncli/cache/<profile>/<region>/<project>, an empty part read as
  // "default". A part that holds "/" or NUL, or is "." or "..", is refused.
  // Nothing is created.
  Result<std::string> Dir() const;
  Result<std::string> Path() const;         // Dir()/zarnmodels-meta.json
  Result<std::string> CatalogPath() const;  // Dir()/foundation-models.json

  // The cached list; a missing file gives none. A file that does not decode
  // is deleted and gives none. Only an existing file that cannot be read is
  // an error.
  Result<std::vector<apis::model::ZarnModelItem>> Read() const;
  // Read(), each item handed to `sink` as it is read instead of kept: true
  // when the file was read whole, false when Read() would give none (the
  // items handed over so far are then to be dropped).
  Result<bool> ReadEach(const std::function<void(apis::model::ZarnModelItem&&)>& sink) const;
  Result<std::vector<apis::model::FoundationModelItem>> ReadCatalog() const;

  // Replaces the file with the list as compact JSON (mode 0600) through a
  // temporary file and a rename; on failure the old file stays.
  Error Write(const std::vector<apis::model::ZarnModelItem>& items) const;
  Error WriteCatalog(const std::vector<apis::model::FoundationModelItem>& items) const;

  // Whether the named file exists and is younger than `lifetime` (a time in
  // the future counts as fresh).
  bool fileFresh(std::string_view name, std::chrono::nanoseconds lifetime) const;
  // Not fresh under modelCacheTTL().
  bool stale(std::string_view name) const;

  // Creates the lock file exclusively; false while a lock younger than ten
  // minutes exists (an older one is taken over) or when it cannot be made.
  bool tryAcquireRefreshLock() const;
  // Deletes the lock file; every failure is ignored.
  void ReleaseRefreshLock() const;
};

// The cache lifetime: ZARNCLI_MODEL_CACHE_TTL as a duration when it parses
// and is above zero, else five minutes.
std::chrono::nanoseconds modelCacheTTL(const Env& env);

// Starts the detached refresh of a scope: takes its lock, then starts the
// running executable (/proc/self/exe, no shell, no PATH lookup) with
//   models _refresh-cache --cache-profile P --cache-region R --cache-project J
// in a process group of its own, standard streams on /dev/null, no other
// descriptors, the environment `env` (its home as HOME) with ZARN_PROFILE,
// ZARN_REGION and ZARN_PROJECT_NAME set to the scope's non-empty parts so
// that it resolves the scope's own configuration.
// It does not wait for the child, which releases the lock. A held lock ends
// it silently; a failed start releases the lock.
void triggerAsyncRefresh(const std::string& profile, const std::string& region, const std::string& project,
                         const Env& env);

}  // namespace zarn::model
