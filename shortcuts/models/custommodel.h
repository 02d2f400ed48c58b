// The `models custommodel` commands (list, get, upload, update, delete,
// quantize, available-quantizations): thin records over the custom-model
// service whose answers are printed with every key in snake case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"
#include "base/core/json_library.h"
#include "internal/service/custommodel/custommodel.h"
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

// --- Each command's options record (the service's input where that is
// all the command takes), the binding that fills it from the flags and the
// argument, and the run function over it. ---

struct ListOptions {
  std::string page;  // --page as given: "<number,size>"
  bool mine = false;  // --mine
  custommodel::ListInput input;  // the other filters; the page is set by the run
};
ListOptions bindListOptions(const common::RuntimeContext& rc);
Error runList(const Ctx& ctx, const ListOptions& opts, const common::Deps& deps);

custommodel::GetInput bindGetOptions(const common::RuntimeContext& rc);
Error runGet(const Ctx& ctx, const custommodel::GetInput& opts, const common::Deps& deps);

// The run adds the signed-in account.
custommodel::UploadInput bindUploadOptions(const common::RuntimeContext& rc);
Error runUpload(const Ctx& ctx, const custommodel::UploadInput& opts, const common::Deps& deps);

custommodel::UpdateInput bindUpdateOptions(const common::RuntimeContext& rc);
Error runUpdate(const Ctx& ctx, const custommodel::UpdateInput& opts, const common::Deps& deps);

struct DeleteOptions {
  std::string id;     // the argument, trimmed
  bool yes = false;   // --yes
  bool dry_run = false;
};
DeleteOptions bindDeleteOptions(const common::RuntimeContext& rc);
Error runDelete(const Ctx& ctx, const DeleteOptions& opts, const common::Deps& deps);

custommodel::QuantizeInput bindQuantizeOptions(const common::RuntimeContext& rc);
Error runQuantize(const Ctx& ctx, const custommodel::QuantizeInput& opts, const common::Deps& deps);

custommodel::AvailableQuantizationsInput bindAvailableQuantizationsOptions(const common::RuntimeContext& rc);
Error runAvailableQuantizations(const Ctx& ctx, const custommodel::AvailableQuantizationsInput& opts,
                                const common::Deps& deps);

}  // namespace zarn::custommodelcmd
