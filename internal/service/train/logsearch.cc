/*
 * Reads a training job's logs and trajectory entries and turns loosely typed JSON rows into typed
 * records. The reads that search a log topic check the credentials, look up the job to learn its
 * topic and fix a time window. The listing reads then drive pageTopic, which hands each page to a
 * callback, while getTrajectory makes a single search. fetchLogsOnce goes another way, through the
 * raw invoker with a cursor loop of its own. Given an output path, the topic reads write a file
 * and return a record that names it.
 */
#include "internal/service/train/logsearch.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "base/jsonx/json.h"
#include "base/reflect/record_codec.h"
#include "base/reflect/value.h"
#include "internal/apis/call.h"
#include "internal/apis/lqs/lqs.h"
#include "internal/output/atomic_write.h"
#include "internal/service/pagination/pagination.h"

namespace zarn::train {

ZARN_RECORD_CODEC(CustomLogEntry);
ZARN_RECORD_CODEC(FetchCustomLogsOutput);
ZARN_RECORD_CODEC(TrajectoryEntry);
ZARN_RECORD_CODEC(ListTrajectoryOutput);
ZARN_RECORD_CODEC(GetTrajectoryOutput);

namespace {

constexpr int64_t kPageMax = 1000;
constexpr int64_t kTaskLogsDefault = 1000;
constexpr int64_t kCustomLogsDefault = 200;
constexpr int64_t kTrajectoryDefault = 1000;
// Thirty days of 86,400 seconds each.
constexpr std::chrono::seconds kDefaultWindow{2'592'000};
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();

// The result points into entry and is valid only as long as entry is. Null means the key is
// missing or entry is no object; a key holding a JSON null still gives a pointer.
const nlohmann::json* field(const nlohmann::json& entry, const char* key) {
  if (!entry.is_object()) return nullptr;
  auto it = entry.find(key);
  return it == entry.end() ? nullptr : &*it;
}

// A decimal integer; out of range clamps to the nearest end.
std::optional<int64_t> parseClampedInt(std::string_view t) {
  if (auto n = ParseInt64(t)) return n;
  // Text that ParseInt64 refuses although it is just an optional sign and digits is taken as out
  // of range, and the sign picks the end: "-99999999999999999999" gives the smallest int64.
  std::string_view digits = t;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return negative ? kInt64Min : kInt64Max;
}

// A float that reads whole; infinities and NaN count as not reading.
std::optional<double> parseFiniteFloat(std::string_view t) {
  if (t.empty()) return std::nullopt;
  const std::string text(t);
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  // The end check rules out text with a tail such as "1.5s", and the finite check rules out "inf",
  // "nan" and an overflow like "1e999".
  if (end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
  // Hexadecimal forms are not decimal numbers.
  if (text.find_first_of("xX") != std::string::npos) return std::nullopt;
  return v;
}

int64_t clampToInt(double v) {
  if (!std::isfinite(v)) return 0;
  // As a double this literal is 2^63, one past the largest int64, so a value that gets as far as
  // the cast fits. Casting one out of range would be undefined.
  if (v >= 9223372036854775807.0) return kInt64Max;
  if (v <= -9223372036854775808.0) return kInt64Min;
  return static_cast<int64_t>(v);
}

// A failed lookup is wrapped with the job id, while an empty optional passes through, so the
// caller must still check that there is a job.
Result<std::optional<wire::ModelCustomizationJob>> readJob(const Ctx& ctx, Service& service, const std::string& id) {
  auto job = service.GetFinetuneJob(ctx, id);
  if (!job) return Fail(Wrap("resolve job " + id, job.error()));
  return job;
}

// The job's trajectory topic and the window of a read, once the
// credentials are there.
Result<TopicQuery> trajectoryRead(const Ctx& ctx, Service& service, const std::string& job_id,
                                  const TrajectoryAuth& auth, std::string_view since) {
  // This check needs no lookup, so it runs before the job is read. The window comes last, which
  // puts its end after the lookup.
  if (Error err = validateAuth(auth)) return Fail(err);
  auto job = readJob(ctx, service, job_id);
  if (!job) return Fail(job.error());
  auto topic = requireTrajectoryTopic(*job);
  if (!topic) return Fail(topic.error());
  auto window = resolveTimeWindow(since);
  if (!window) return Fail(window.error());
  // The query is left unset: listTrajectory fills it in, and getTrajectory builds its own request.
  return TopicQuery{.topic = *topic, .start_ms = window->first, .end_ms = window->second};
}

LogSearch searchFor(const NewTrajectoryClient& make, const TrajectoryAuth& auth) { return make(auth); }

std::string writeJSON(const nlohmann::ordered_json& v) {
  return jsonx::Write(v, {.indent = 2, .escape_html = true, .trailing_newline = false});
}

// The ceilings of a walk through every page, before page `pages` (0 the
// first) with `rows` rows held so far.
Error pastCeiling(int64_t pages, int64_t rows) {
  // Pages are refused at their ceiling, rows only beyond theirs. As the check runs before a fetch,
  // a walk holding exactly kMaxRows may ask for another page, and a final page that goes over is
  // kept because no check follows it.
  if (pages >= pagination::kMaxPages) return pagination::ErrPagesCeiling();
  if (rows > pagination::kMaxRows) return pagination::ErrRowsCeiling();
  return {};
}

}  // namespace

// --- Entry values ---

std::string strFromAny(const nlohmann::json* v) {
  if (v == nullptr) return "";
  if (v->is_string()) return v->get<std::string>();
  return gofmt::FormatV(*v);
}

// Goes through text, so the string "3.5" does not read as an integer and gives 0, whereas
// intFromAny cuts a JSON number 3.5 to 3.
int64_t atoiSafe(const nlohmann::json* v) {
  return parseClampedInt(TrimSpace(strFromAny(v))).value_or(0);
}

double atofSafe(const nlohmann::json* v) { return parseFiniteFloat(TrimSpace(strFromAny(v))).value_or(0); }

// Strings are parsed and clamped, and JSON floats are cut toward zero, so 3.9 gives 3. A missing
// field, a boolean, a list or an object gives 0, which the caller cannot tell from a real 0.
int64_t intFromAny(const nlohmann::json* v) {
  if (v == nullptr) return 0;
  if (v->is_string()) return parseClampedInt(TrimSpace(v->get_ref<const std::string&>())).value_or(0);
  if (v->is_number_integer()) {
    if (v->is_number_unsigned()) return clampToInt(static_cast<double>(v->get<uint64_t>()));
    return v->get<int64_t>();
  }
  if (v->is_number_float()) return clampToInt(v->get<double>());
  return 0;
}

double floatFromAny(const nlohmann::json* v) {
  if (v == nullptr) return 0;
  if (v->is_string()) return parseFiniteFloat(TrimSpace(v->get_ref<const std::string&>())).value_or(0);
  if (v->is_number()) {
    const double d = v->get<double>();
    return std::isfinite(d) ? d : 0;
  }
  return 0;
}

// Takes milliseconds since 1970 as a number or a string and drops what is below a second, so 1500
// counts as 1 second. Zero, negative and unreadable values give an empty string instead of a date
// around 1970.
std::string timeFromLQS(const nlohmann::json* v) {
  if (v == nullptr) return "";
  int64_t ms = 0;
  if (v->is_string()) {
    ms = parseClampedInt(TrimSpace(v->get_ref<const std::string&>())).value_or(0);
  } else if (v->is_number()) {
    ms = intFromAny(v);
  } else {
    return "";
  }
  if (ms <= 0) return "";
  return gofmt::RFC3339(std::chrono::system_clock::time_point(std::chrono::seconds(ms / 1000)));
}

// Text that is not JSON comes back as a JSON string, so its content is kept instead of lost.
nlohmann::json parseJSONString(std::string_view text) {
  auto parsed = jsonx::Parse(text);
  if (!parsed) return nlohmann::json(std::string(text));
  return *parsed;
}

// --- Queries and windows ---

Result<std::pair<int64_t, int64_t>> resolveTimeWindow(std::string_view since) {
  const std::string_view t = TrimSpace(since);
  std::chrono::nanoseconds span = kDefaultWindow;
  if (!t.empty()) {
    auto d = gofmt::ParseDuration(t);
    if (!d) return Fail("--since: invalid duration " + gofmt::Quote(t) + " (use 30m / 2h / 24h)");
    span = *d;
  }
  // The clock is read once and both ends derive from it: "2h" puts the start 7,200,000 ms before
  // the end.
  const int64_t end = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  return std::pair<int64_t, int64_t>{end - std::chrono::duration_cast<std::chrono::milliseconds>(span).count(), end};
}

Error validateAuth(const TrajectoryAuth& auth) {
  if (auth.Region.empty()) return Error::New("trajectory: missing region (auth not resolved by caller)");
  if (auth.AccessKey.empty() || auth.SecretKey.empty()) {
    return Error::New("trajectory: missing access/secret key (auth not resolved by caller)");
  }
  return {};
}

// A raw query that is not blank replaces the other filters altogether. Otherwise those that are
// set are joined: step 3 with phase " train " gives "step:3 AND phase:train". A step of zero or
// less is no filter, and with no filter at all the query is "*".
std::string buildLQSQuery(std::string_view raw, int64_t step, std::string_view phase, std::string_view sample_id) {
  if (!IsBlank(raw)) return std::string(TrimSpace(raw));
  std::vector<std::string> terms;
  if (step > 0) terms.push_back("step:" + std::to_string(step));
  if (!IsBlank(phase)) terms.push_back("phase:" + std::string(TrimSpace(phase)));
  if (!IsBlank(sample_id)) terms.push_back("sample_id:" + std::string(TrimSpace(sample_id)));
  return terms.empty() ? "*" : Join(terms, " AND ");
}

// The search text goes in quoted, so several words stay in one term: name "f" and search "out of
// memory" give function_name:f AND content:"out of memory".
std::string customLogQuery(std::string_view function_name, std::string_view search) {
  std::vector<std::string> terms;
  if (!IsBlank(function_name)) terms.push_back("function_name:" + std::string(function_name));
  if (!IsBlank(search)) terms.push_back("content:" + gofmt::Quote(search));
  return terms.empty() ? "*" : Join(terms, " AND ");
}

// The refusals keep three causes apart: no job, a job created without trajectory logging, and a
// topic that does not exist yet. Only the last one asks the user to retry.
Result<std::string> requireTrajectoryTopic(const std::optional<wire::ModelCustomizationJob>& job) {
  if (!job) return Fail("job not found");
  if (!job->EnableTrajectory) {
    return Fail("job " + job->Id +
                " did not enable trajectory logging at create time (pass --enable-trajectory on `train finetune "
                "create`)");
  }
  if (!job->TrajectoryLQSConfig || IsBlank(job->TrajectoryLQSConfig->TopicID)) {
    return Fail("job " + job->Id + " has trajectory enabled but LQS topic not yet provisioned — retry in a few minutes");
  }
  return job->TrajectoryLQSConfig->TopicID;
}

// Turns one log row into an entry. The small fields are filled in either mode, with zero or an
// empty string for a missing one, while the bulky ones are parsed only when full is set.
TrajectoryEntry projectEntry(const nlohmann::json& entry, bool full) {
  TrajectoryEntry e;
  e.Step = atoiSafe(field(entry, "step"));
  e.StepID = strFromAny(field(entry, "step_id"));
  e.SampleID = strFromAny(field(entry, "sample_id"));
  e.Phase = strFromAny(field(entry, "phase"));
  e.Status = strFromAny(field(entry, "status"));
  e.Reward = atofSafe(field(entry, "reward"));
  e.Time = timeFromLQS(field(entry, "__time__"));
  e.Error = strFromAny(field(entry, "error"));
  // The metrics arrive as JSON text inside the row and need a parse of their own. Text that does
  // not parse, or is no object, is passed over and the fields taken from it keep their initial
  // values.
  if (const nlohmann::json* m = field(entry, "metrics"); m != nullptr && m->is_string() && !m->get_ref<const std::string&>().empty()) {
    auto parsed = jsonx::Parse(m->get_ref<const std::string&>());
    if (parsed && parsed->is_object()) {
      e.Advantage = floatFromAny(field(*parsed, "system/advantages/advantage"));
      e.PromptTokens = intFromAny(field(*parsed, "system/rollout/prompt_tokens"));
      e.CompletionTokens = intFromAny(field(*parsed, "system/rollout/completion_tokens"));
      e.RolloutDurationS = floatFromAny(field(*parsed, "system/timing/rollout_duration_seconds"));
      // The move has to come last, because the reads above still need the parsed object.
      if (full && !parsed->empty()) e.Metrics = std::move(*parsed);
    }
  }
  if (!full) return e;
  auto heavy = [&](const char* key, nlohmann::json& dst) {
    const nlohmann::json* v = field(entry, key);
    if (v != nullptr && v->is_string() && !v->get_ref<const std::string&>().empty()) {
      dst = parseJSONString(v->get_ref<const std::string&>());
    }
  };
  heavy("sample", e.Sample);
  heavy("trajectory", e.Trajectory);
  heavy("reward_details", e.RewardDetails);
  heavy("plugin_details", e.PluginDetails);
  heavy("model_customization_job", e.JobMeta);
  return e;
}

CustomLogEntry customLogEntry(const nlohmann::json& entry) {
  return CustomLogEntry{.Time = timeFromLQS(field(entry, "__time__")),
                        .FunctionID = strFromAny(field(entry, "function_id")),
                        .FunctionName = strFromAny(field(entry, "function_name")),
                        .PodName = strFromAny(field(entry, "pod_name")),
                        .LogType = strFromAny(field(entry, "log_type")),
                        .Content = strFromAny(field(entry, "content"))};
}

// --- The page loop ---

Result<int64_t> pageTopic(const Ctx& ctx, const LogSearch& search, const TopicQuery& q, int64_t limit, bool all,
                          bool held, const std::function<Error(std::vector<nlohmann::json>&)>& sink) {
  // Non-empty pages go to sink one by one, and the result is the first page's hit count, not the
  // number of rows fetched. Without all, limit must be positive, or the loop ends before any
  // search. held says that the caller keeps the rows in memory; only then does the row ceiling
  // count, while the page ceiling bounds a walk with all in either case.
  int64_t gathered = 0;
  int64_t hit_count = 0;
  std::string cursor;
  for (int64_t pages = 0;; ++pages) {
    const bool first = pages == 0;
    if (all) {
      if (Error err = pastCeiling(pages, held ? gathered : 0)) return Fail(err);
    }
    int64_t size = kPageMax;
    if (!all) {
      if (gathered >= limit) break;
      // A limit of 2500 asks for 1000, 1000 and then at most 500 rows.
      size = std::min(limit - gathered, kPageMax);
    }
    lqs::SearchLogsRequest req{.TopicID = q.topic,
                               .Query = q.query,
                               .StartTime = q.start_ms,
                               .EndTime = q.end_ms,
                               .Limit = static_cast<int>(size),
                               .Sort = "desc",
                               .Context = cursor,
                               .HighLight = false};
    auto page = search(ctx, req);
    if (!page) return Fail(page.error());
    if (first) hit_count = page->HitCount;
    std::vector<nlohmann::json>& logs = page->Logs;
    // Noted before the rows go to sink, which gets them by non-const reference and may empty the
    // list.
    const bool empty = logs.empty();
    // At most the rows asked, which is never more than the limit leaves.
    if (static_cast<int64_t>(logs.size()) > size) logs.resize(static_cast<size_t>(size));
    gathered += static_cast<int64_t>(logs.size());
    if (!logs.empty()) {
      if (Error err = sink(logs)) return Fail(err);
    }
    // A cursor equal to the one just sent would ask for the same page without end, so it stops the
    // walk as a missing one does.
    if (empty || page->ListOver || page->Context.empty() || page->Context == cursor) break;
    cursor = page->Context;
  }
  return hit_count;
}

// --- Result files ---

Error writeTrajectoryFile(const std::string& path, const nlohmann::ordered_json& value) {
  return output::WriteSensitiveFile(path, writeJSON(value));
}

// --- The reads ---

NewTrajectoryClient logServiceClients(Env env) {
  return [env = std::move(env)](const TrajectoryAuth& auth) -> LogSearch {
    auto client =
        std::make_shared<lqs::Client>(lqs::New(auth.Region, auth.AccessKey, auth.SecretKey, auth.SessionToken, env));
    // The search holds a shared pointer, so the client lives as long as any copy of the search.
    // Region and keys are bound once, when the search is made.
    return [client](const Ctx& ctx, const lqs::SearchLogsRequest& req) { return client->SearchLogs(ctx, &req); };
  };
}

// Puts each later page ahead of the lines already gathered: pages [c, d] and [a, b] end as [a, b,
// c, d]. Unlike pageTopic it starts from the caller's cursor and returns the next one, so another
// call can go on from there.
Result<FetchLogsOutput> fetchLogsOnce(const Ctx& ctx, apis::RawInvoker& invoker, const FetchLogsInput* input) {
  if (input == nullptr) return Fail("input required");
  if (IsBlank(input->JobID)) return Fail("JobID required");
  const int64_t limit = input->Limit > 0 ? input->Limit : kTaskLogsDefault;
  FetchLogsOutput out;
  std::string cursor = input->Ctx;
  int64_t count = 0;
  for (int64_t pages = 0;; ++pages) {
    if (input->All) {
      if (Error err = pastCeiling(pages, count)) return Fail(err);
    }
    int64_t size = kPageMax;
    if (!input->All) {
      if (count >= limit) break;
      size = std::min(limit - count, kPageMax);
    }
    wire::GetTaskLogsRequest req;
    req.ResourceId = input->JobID;
    req.ResourceType = "modelcustomizationjob";
    req.Limit = size;
    req.FilterExpression = input->Search;
    req.StartTime = input->StartTime;
    req.EndTime = input->EndTime;
    req.SortOrder = input->SortOrder;
    req.Ctx = cursor;
    auto resp = apis::Call(ctx, invoker, wire::GetTaskLogs(), req);
    if (!resp) return Fail(resp.error());
    // A response without a result ends the walk with what has been gathered so far, not with an
    // error.
    if (!resp->Result) break;
    wire::GetTaskLogsResult& page = *resp->Result;
    if (out.LogFiles.empty() && !page.LogFiles.empty()) out.LogFiles = page.LogFiles;
    out.HasNewLog = page.HasNewLog;
    if (page.Contents.empty()) {
      // An empty page still hands its cursor back, so the caller can ask again from this point.
      out.NextCtx = page.Ctx;
      break;
    }
    if (static_cast<int64_t>(page.Contents.size()) > size) {
      page.Contents.erase(page.Contents.begin() + size, page.Contents.end());
    }
    std::vector<std::string> lines;
    for (const wire::LogContent& c : page.Contents) {
      if (!IsBlank(c.Content)) lines.push_back(c.Content);
    }
    lines.insert(lines.end(), std::make_move_iterator(out.Lines.begin()), std::make_move_iterator(out.Lines.end()));
    out.Lines = std::move(lines);
    if (page.Ctx.empty() || page.ListOver) {
      out.NextCtx.clear();
      break;
    }
    // Set before the limit can end the loop, so a read cut short by its limit still returns the
    // cursor to go on from.
    out.NextCtx = page.Ctx;
    if (page.Ctx == cursor) break;
    cursor = page.Ctx;
    // Counts the rows of the page, blank ones included, so fewer lines than the limit may come
    // back.
    count += static_cast<int64_t>(page.Contents.size());
  }
  return out;
}

Result<FetchCustomLogsOutput> fetchCustomLogsOnce(const Ctx& ctx, Service& service, const NewTrajectoryClient& make,
                                                  const FetchCustomLogsInput* input) {
  if (input == nullptr || IsBlank(input->JobID)) return Fail("JobID required");
  if (Error err = validateAuth(input->Auth)) return Fail(err);
  auto job = readJob(ctx, service, input->JobID);
  if (!job) return Fail(job.error());
  if (!*job) return Fail("job not found");
  // Refers into job, which therefore has to outlive the uses of custom below.
  const auto& custom = (*job)->CustomLQSConfig;
  if (!custom || IsBlank(custom->TopicID)) {
    return Fail("job " + input->JobID +
                " has no CustomLQSConfig — only RL jobs (GRPO/PPO) with --enable-trajectory + project-level LQS "
                "enabled produce plugin stdout logs");
  }
  TopicQuery q{.topic = custom->TopicID, .query = customLogQuery(input->FunctionName, input->Search)};
  auto window = resolveTimeWindow(input->Since);
  if (!window) return Fail(window.error());
  std::tie(q.start_ms, q.end_ms) = *window;

  FetchCustomLogsOutput out{.JobID = input->JobID, .TopicID = custom->TopicID, .Items = std::vector<CustomLogEntry>{}};
  auto hits = pageTopic(ctx, searchFor(make, input->Auth), q, input->Limit > 0 ? input->Limit : kCustomLogsDefault,
                        input->All, true, [&](std::vector<nlohmann::json>& logs) {
                          for (const auto& entry : logs) out.Items->push_back(customLogEntry(entry));
                          return Error();
                        });
  if (!hits) return Fail(Wrap("LQS SearchLogs (custom topic)", hits.error()));
  out.HitCount = *hits;
  out.Count = static_cast<int64_t>(out.Items->size());
  const std::string path(TrimSpace(input->OutputFile));
  if (path.empty()) return out;
  // Written while Items is filled and OutputFile unset, so the file holds the rows but not its own
  // path. The returned record is the reverse: path and counts, no rows.
  if (Error err = writeTrajectoryFile(path, reflect::ToValue(out).ToJSON())) return Fail(Wrap("--output " + path, err));
  out.OutputFile = path;
  out.Items.reset();
  return out;
}

Result<ListTrajectoryOutput> listTrajectory(const Ctx& ctx, Service& service, const NewTrajectoryClient& make,
                                            const ListTrajectoryInput* input) {
  if (input == nullptr || IsBlank(input->JobID)) return Fail("job-id is required");
  auto read = trajectoryRead(ctx, service, input->JobID, input->Auth, input->Since);
  if (!read) return Fail(read.error());
  TopicQuery q = std::move(*read);
  q.query = buildLQSQuery(input->Query, input->Step, input->Phase, input->SampleID);
  const int64_t limit = input->Limit > 0 ? input->Limit : kTrajectoryDefault;
  ListTrajectoryOutput out{.JobID = input->JobID, .TopicID = q.topic};
  const std::string path(TrimSpace(input->OutputFile));

  if (path.empty()) {
    // Set even if no row matches, so an empty list differs from the unset one returned after
    // writing a file.
    out.Items.emplace();
    auto hits = pageTopic(ctx, searchFor(make, input->Auth), q, limit, input->All, true,
                          [&](std::vector<nlohmann::json>& logs) {
      for (const auto& entry : logs) out.Items->push_back(projectEntry(entry, input->Full));
      return Error();
    });
    if (!hits) return Fail(Wrap("LQS SearchLogs", hits.error()));
    out.HitCount = *hits;
    out.Count = static_cast<int64_t>(out.Items->size());
    return out;
  }

  // The file always holds full entries. They go to a scratch file page by
  // page, so a whole topic never sits in memory; the target is replaced
  // only once every page has come.
  output::ListingFile file;
  // Opening the file ahead of the first search makes a bad path fail before any page is fetched.
  if (Error err = file.Open(path)) return Fail(Wrap("--output " + path, err));
  // pageTopic returns an error of its callback just like a search error. Keeping the write error
  // here, and testing it first below, lets it be reported as an --output failure.
  Error write_err;
  auto hits = pageTopic(ctx, searchFor(make, input->Auth), q, limit, input->All, false,
                        [&](std::vector<nlohmann::json>& logs) {
    for (const auto& entry : logs) {
      if (Error err = file.Add(reflect::ToValue(projectEntry(entry, true)).ToJSON())) {
        write_err = Wrap("--output " + path, err);
        return write_err;
      }
    }
    return Error();
  });
  if (write_err) return Fail(write_err);
  if (!hits) return Fail(Wrap("LQS SearchLogs", hits.error()));
  // Both counts must be set before head is copied, or the file would carry their old values.
  out.HitCount = *hits;
  out.Count = file.Count();
  // The record as the writer renders it, its list still empty.
  ListTrajectoryOutput head = out;
  head.Items.emplace();
  if (Error err = file.Finish(writeJSON(reflect::ToValue(head).ToJSON()), "items")) {
    return Fail(Wrap("--output " + path, err));
  }
  out.OutputFile = path;
  return out;
}

// Fetches one entry in full, by sample id or by step and index. The sample id wins: step and index
// are then ignored. The entry stays in the returned record even when it is also written to a file.
Result<GetTrajectoryOutput> getTrajectory(const Ctx& ctx, Service& service, const NewTrajectoryClient& make,
                                          const GetTrajectoryInput* input) {
  if (input == nullptr || IsBlank(input->JobID)) return Fail("job-id is required");
  const std::string sample(TrimSpace(input->SampleID));
  if (sample.empty() && input->Step <= 0) return Fail("either --sample-id or --step is required");
  auto read = trajectoryRead(ctx, service, input->JobID, input->Auth, input->Since);
  if (!read) return Fail(read.error());
  const std::string& topic = read->topic;
  lqs::SearchLogsRequest req{.TopicID = topic, .StartTime = read->start_ms, .EndTime = read->end_ms, .Sort = "desc"};
  if (!sample.empty()) {
    req.Query = "sample_id:" + sample;
    req.Limit = 1;
  } else {
    if (input->Index < 0) return Fail("--index must be >= 0 (got " + std::to_string(input->Index) + ")");
    req.Query = "step:" + std::to_string(input->Step);
    // The wanted row is the last one asked for, so index 999 needs 1000 rows and passes, while
    // index 1000 would need 1001 and is refused.
    if (input->Index + 1 > kPageMax) {
      return Fail("--index " + std::to_string(input->Index) + " exceeds LQS limit " + std::to_string(kPageMax - 1) +
                  "; narrow with --sample-id");
    }
    req.Limit = static_cast<int>(input->Index + 1);
  }
  auto page = searchFor(make, input->Auth)(ctx, req);
  if (!page) return Fail(Wrap("LQS SearchLogs", page.error()));
  if (page->Logs.empty()) return Fail("no trajectory entry matches: " + req.Query);
  size_t pick = 0;
  if (sample.empty()) {
    // The step may have fewer rows than were asked for: with 3 rollouts, the valid indexes are 0
    // to 2.
    if (input->Index >= static_cast<int64_t>(page->Logs.size())) {
      return Fail("step " + std::to_string(input->Step) + " only has " + std::to_string(page->Logs.size()) +
                  " rollout(s); --index " + std::to_string(input->Index) + " out of range");
    }
    pick = static_cast<size_t>(input->Index);
  }
  GetTrajectoryOutput out{.JobID = input->JobID, .TopicID = topic, .Item = projectEntry(page->Logs[pick], true)};
  const std::string path(TrimSpace(input->OutputFile));
  if (path.empty()) return out;
  if (Error err = writeTrajectoryFile(path, reflect::ToValue(out).ToJSON())) return Fail(Wrap("--output " + path, err));
  out.OutputFile = path;
  return out;
}

}  // namespace zarn::train
