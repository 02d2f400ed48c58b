// The media type of an object key, by its file extension, and the small
// helpers the request pipeline shares.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::obx {

class ContentTypeRecognizer {
 public:
  virtual ~ContentTypeRecognizer() = default;
  // A media type, or "" for none.
  virtual std::string ContentType(std::string_view key) const = 0;
};

// The extension after the key's last "." (when no "/" follows it), looked
// up as written, without case folding; a miss gives "binary/octet-stream",
// an empty key "".
class ExtensionBasedContentTypeRecognizer final : public ContentTypeRecognizer {
 public:
  std::string ContentType(std::string_view key) const override;
};

// The current time in whole milliseconds since the Unix epoch.
int64_t GetUnixTimeMs();

// Whether any element equals `text` when both are lower-cased.
bool ContainsIgnoreCase(const std::vector<std::string>& list, std::string_view text);

}  // namespace zarn::obx
