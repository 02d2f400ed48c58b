// The `infer endpoint` commands: direct control of inference endpoints
// (capability get, create, delete, get, list, start, stop, update), thin
// records over the endpoint service.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"
#include "base/reflect/record.h"
#include "internal/core/config.h"
#include "shortcuts/common/shortcut.h"

namespace zarn::inferendpointcmd {

std::vector<common::Shortcut> Shortcuts();

// "token" (trimmed, any case) or empty; anything else is the validation
// error "invalid billing-method, valid: token".
Result<std::string> normalizeEndpointBillingMethod(std::string_view value);
// One of "Abnormal", "Running", "Scheduling", "Stopped" (any case) or empty;
// anything else is the validation error naming the four.
Result<std::string> normalizeEndpointStatus(std::string_view value);

// One line of the text table of `infer endpoint list`.
struct tableRow {
  std::string ID;
  std::string Name;
  std::string Model;
  std::string Status;
  std::string CreateTime;
};
ZARN_RECORD(tableRow, ZARN_FIELD(ID, "ID"), ZARN_FIELD(Name, "Name"), ZARN_FIELD(Model, "Model"),
            ZARN_FIELD(Status, "Status"), ZARN_FIELD(CreateTime, "CreateTime"));

// Sends "endpoint_<action>" with "resource_id" and "model_id"; never fails.
// --- Each command's options record, the binding that fills it from the
// flags and the argument, and the run function over it. ---

struct CapabilityOptions {
  std::string model;            // --model
  std::string version;          // --version
  std::string custom_model_id;  // --custom-model-id
};
CapabilityOptions bindCapabilityOptions(const common::RuntimeContext& rc);
Error runCapability(const Ctx& ctx, const CapabilityOptions& opts, const common::Deps& deps);

struct CreateOptions {
  std::string model;           // --model
  std::string name;            // --name
  std::string billing_method;  // --billing-method as given
  int64_t rpm = 0;             // --rpm
  int64_t tpm = 0;             // --tpm
  bool yes = false;            // --yes
  bool dry_run = false;
};
CreateOptions bindCreateOptions(const common::RuntimeContext& rc);
Error runCreate(const Ctx& ctx, const CreateOptions& opts, const common::Deps& deps);

struct DeleteOptions {
  std::string id;    // the argument
  bool yes = false;  // --yes
  bool dry_run = false;
};
DeleteOptions bindDeleteOptions(const common::RuntimeContext& rc);
Error runDelete(const Ctx& ctx, const DeleteOptions& opts, const common::Deps& deps);

// `get`, `start` and `stop`: the endpoint id argument.
struct EndpointOptions {
  std::string id;
  bool dry_run = false;
};
EndpointOptions bindEndpointOptions(const common::RuntimeContext& rc);
Error runGet(const Ctx& ctx, const EndpointOptions& opts, const common::Deps& deps);
Error runStart(const Ctx& ctx, const EndpointOptions& opts, const common::Deps& deps);
Error runStop(const Ctx& ctx, const EndpointOptions& opts, const common::Deps& deps);

struct ListOptions {
  std::string model;        // --model
  std::string status;       // --status as given
  bool mine = false;        // --mine
  int64_t page_number = 0;  // --page-number
  int64_t page_size = 0;    // --page-size
  // The global paging flags; the limit and the delay only when set.
  bool page_all = false;
  int64_t page_limit = 0;
  int64_t page_delay = 0;
  std::string format;  // the command's own --format
};
ListOptions bindListOptions(const common::RuntimeContext& rc);
Error runList(const Ctx& ctx, const ListOptions& opts, const common::Deps& deps);

// `update`: each field only when its flag was set.
struct UpdateOptions {
  std::string id;  // the argument
  bool dry_run = false;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<int64_t> rpm;
  std::optional<int64_t> tpm;
  std::optional<int64_t> cg_concurrent_requests;
  std::optional<int64_t> cg_create_task_rpm;
};
UpdateOptions bindUpdateOptions(const common::RuntimeContext& rc);
Error runUpdate(const Ctx& ctx, const UpdateOptions& opts, const common::Deps& deps);

void trackEndpointAction(const common::Deps& deps, std::string_view action, std::string_view resource_id,
                         std::string_view model_id);

}  // namespace zarn::inferendpointcmd
