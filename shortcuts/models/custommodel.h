// The `models custommodel` commands (list, get, upload, update, delete,
// quantize, available-quantizations): thin records over the custom-model
// service whose answers are printed with every key in snake case.
#pragma once

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/core/error.h"
#include "shortcuts/common/shortcut.h"

namespace zarn::custommodelcmd {

std::vector<common::Shortcut> Shortcuts();

// A JSON value with every object key in snake case; the keys of the object
// under "supported_inference_types_by_quantization" (quantization modes)
// are kept as they are. Values are never changed.
nlohmann::json snakeCaseValue(const nlohmann::ordered_json& value);

struct PageFlag {
  int64_t Number = 0;
  int64_t Size = 0;
};
// "<number,size>" with both positive; blank gives 0 and 0.
Result<PageFlag> parsePageFlag(std::string_view value);

}  // namespace zarn::custommodelcmd
