// The `infer endpoint` commands: direct control of inference endpoints
// (capability get, create, delete, get, list, start, stop, update), thin
// records over the endpoint service.
#pragma once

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
void trackEndpointAction(const core::CliConfig* config, std::string_view action, std::string_view resource_id,
                         std::string_view model_id);

}  // namespace zarn::inferendpointcmd
