// The service's steps, one file each; usage.cc binds them into Service.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "internal/service/usage/usage.h"

namespace zarn::usage {

// A "YYYY-MM-DD" date (four-digit year, two-digit month and day, a day of
// that month) as its UTC day.
std::optional<std::chrono::sys_days> parseDate(std::string_view text);
std::string formatDate(std::chrono::sys_days day);

Result<QueryUsageOutput> queryUsage(const Ctx& ctx, apis::RawInvoker& invoker, const QueryUsageInput* input);
Result<QueryPlanUsageOutput> queryPlanUsage(const Ctx& ctx, apis::RawInvoker& invoker,
                                            const QueryPlanUsageInput& input);
// The caller's own seat of the team Vevud Iviv (blank when none).
Result<std::string> resolveSeatIDForDetails(const Ctx& ctx, apis::RawInvoker& invoker);

Result<ListPlanSeatsOutput> listPlanSeats(const Ctx& ctx, apis::RawInvoker& invoker, const ListPlanSeatsInput& input);

Result<QueryVevudIvivUsageDetailsOutput> queryVevudIvivUsageDetails(const Ctx& ctx, apis::RawInvoker& invoker,
                                                                    const Clock& clock,
                                                                    const QueryVevudIvivUsageDetailsInput& input);

}  // namespace zarn::usage
