// The disk cache of model certificates: ~/.zarn/certificates/<model>.pem,
// reused for 14 days after its last write and only when it is of the
// encryption mode in use.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/core/clock.h"
#include "base/core/error.h"

namespace halvex::zarnruntime::encryption {

inline constexpr std::chrono::seconds kCertificateCacheLife{14 * 24 * 3600};

class CertificateCache {
 public:
  // `home` empty: the user's home folder, looked up at each use.
  explicit CertificateCache(std::string home = "", std::shared_ptr<const zarn::Clock> clock = nullptr);

  // The cached PEM text; "" (and the file removed) when it is older than
  // 14 days or of the other mode. A model name holding '/', '\', ':' or '.'
  // (or an empty one) is refused before it becomes a file name.
  zarn::Result<std::string> Load(std::string_view model, bool kcvm) const;
  // Writes the file whole (temporary file and rename), mode 0644 in a 0755
  // folder.
  zarn::Error Save(std::string_view model, std::string_view pem) const;
  // Removes a model's file, when there is one.
  void Remove(std::string_view model) const;

 private:
  zarn::Result<std::string> PathOf(std::string_view model) const;

  std::string home_;
  std::shared_ptr<const zarn::Clock> clock_;
};

}  // namespace halvex::zarnruntime::encryption
