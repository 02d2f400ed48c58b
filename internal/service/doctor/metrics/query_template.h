// Query templates: PromQL with typed placeholders `${name:type}` and the
// directive `${@filters}`, where extra label matchers go. Values are checked
// against their type and inserted as they are, so only whitelisted text ever
// reaches the query. Pure text work, no input or output.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/core/error.h"
#include "internal/service/doctor/metrics/catalog.h"

namespace zarn::doctor::metrics {

// One placeholder occurrence: its text as written ("${range:duration}"),
// its name and its type.
struct placeholder {
  std::string Raw;
  std::string Name;
  std::string Type;
};

// The placeholders in order of appearance. Every "${" must open a
// placeholder or the directive; otherwise the error counts the ones that
// do not.
Result<std::vector<placeholder>> scanTemplatePlaceholders(std::string_view tmpl);

// No error when `value` suits the parameter type; the value is never changed.
Error validateParamValue(std::string_view type, std::string_view value);

// The text that replaces the directive: for each filter in name order,
// `, name=~"value"`; empty for no filters.
Result<std::string> renderFilters(const std::map<std::string, std::string>& filters);

// The PromQL of an entry with the given parameter values (others take their
// defaults) and extra label filters, trimmed.
Result<std::string> Render(const Entry* entry, const std::map<std::string, std::string>& params,
                           const std::map<std::string, std::string>& filters);

}  // namespace zarn::doctor::metrics
