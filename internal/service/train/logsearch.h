// What every log-service read of the fine-tuning service shares: the time
// window, the queries, the page loop over a topic, the reading of entry
// values and the result files. The service's reads are built from these.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/env.h"
#include "base/core/error.h"
#include "base/core/json_library.h"
#include "internal/apis/registry.h"
#include "internal/service/train/train.h"

namespace zarn::train {

// --- Entry values; none of these fails ---

std::string strFromAny(const nlohmann::json* v);
// Integers clamp to the 64-bit range; a float that reads as infinite or not
// a number counts as 0.
int64_t atoiSafe(const nlohmann::json* v);
double atofSafe(const nlohmann::json* v);
int64_t intFromAny(const nlohmann::json* v);
double floatFromAny(const nlohmann::json* v);
// Milliseconds as an RFC 3339 time in UTC with seconds; "" for 0 or less.
std::string timeFromLQS(const nlohmann::json* v);
// The JSON value the text holds, else the text itself.
nlohmann::json parseJSONString(std::string_view text);

// --- Queries and windows ---

// [start, end] in milliseconds since the epoch, `since` back from now (30
// days when blank).
Result<std::pair<int64_t, int64_t>> resolveTimeWindow(std::string_view since);
Error validateAuth(const TrajectoryAuth& auth);
std::string buildLQSQuery(std::string_view raw, int64_t step, std::string_view phase, std::string_view sample_id);
std::string customLogQuery(std::string_view function_name, std::string_view search);
// The topic id of the job's trajectory topic, or why there is none.
Result<std::string> requireTrajectoryTopic(const std::optional<wire::ModelCustomizationJob>& job);

TrajectoryEntry projectEntry(const nlohmann::json& entry, bool full);
CustomLogEntry customLogEntry(const nlohmann::json& entry);

// --- The page loop ---

struct TopicQuery {
  std::string topic;
  std::string query;
  int64_t start_ms = 0;
  int64_t end_ms = 0;
};

// Pages through a topic newest first: at most `limit` entries (pages of up
// to 1000) unless `all`, then until the topic ends. Each page's entries go
// to `sink` in the order received; a sink error ends the loop. Returns the
// first page's hit count. A page gives at most the rows asked of it; with
// `all`, a topic still going after the page ceiling fails with its error,
// and so does one past the row ceiling when the sink holds the rows
// (`held`) rather than writing them out.
Result<int64_t> pageTopic(const Ctx& ctx, const LogSearch& search, const TopicQuery& q, int64_t limit, bool all,
                          bool held, const std::function<Error(std::vector<nlohmann::json>&)>& sink);

// --- Result files ---

// Indented by two, HTML-escaped, no final line feed, mode 0600, replaced whole.
Error writeTrajectoryFile(const std::string& path, const nlohmann::ordered_json& value);

// --- The reads ---

// The region's log service on the default HTTP client, its host chosen with
// the run's environment.
NewTrajectoryClient logServiceClients(Env env);

Result<FetchLogsOutput> fetchLogsOnce(const Ctx& ctx, apis::RawInvoker& invoker, const FetchLogsInput* input);
Result<FetchCustomLogsOutput> fetchCustomLogsOnce(const Ctx& ctx, Service& service, const NewTrajectoryClient& make,
                                                  const FetchCustomLogsInput* input);
Result<ListTrajectoryOutput> listTrajectory(const Ctx& ctx, Service& service, const NewTrajectoryClient& make,
                                            const ListTrajectoryInput* input);
Result<GetTrajectoryOutput> getTrajectory(const Ctx& ctx, Service& service, const NewTrajectoryClient& make,
                                          const GetTrajectoryInput* input);

}  // namespace zarn::train
