// The local platform's log service: the searches of the jobs' trajectory
// and custom-log topics, signed with the account's STS keys.
#include <algorithm>
#include <string_view>

#include "tests/fixtures/lqs_signature.h"
#include "tests/localplatform/peers.h"

namespace zarn::localplatform {

namespace {

using nlohmann::json;

constexpr int64_t kFirstMs = 1767225600000;  // 2026-01-01T00:00:00Z

// Rollout `k` of `total`, newest first: three samples a step, the latest
// step first (30 rollouts are steps 10 down to 1).
json Rollout(const std::string& job_id, int64_t k, int64_t total) {
  // The +2 rounds the division up, so a total that is no multiple of three leaves the newest step
  // short: with 4 rollouts, k=0 gives 6/3 = step 2, and k=1 to 3 give step 1.
  const int64_t step = (total - k + 2) / 3;
  // The three rollouts of a full step have consecutive k, so k % 3 tells them apart. With 30
  // rollouts, k=0 is smpl-10-0 and k=5 is smpl-9-2, the samples the custom log lines mention.
  const std::string sample = "smpl-" + std::to_string(step) + "-" + std::to_string(k % 3);
  return {{"__time__", std::to_string(kFirstMs + (total - k) * 60000)},
          {"step", std::to_string(step)},
          {"sample_id", sample},
          {"phase", step % 5 == 0 ? "eval" : "train"},
          {"status", "success"},
          {"reward", std::to_string(0.1 * static_cast<double>(k % 10))},
          {"metrics", json{{"system/advantages/advantage", 0.25},
                           {"system/rollout/prompt_tokens", 120 + k},
                           {"system/rollout/completion_tokens", 300 + k},
                           {"system/timing/rollout_duration_seconds", 1.5}}
                          .dump()},
          {"sample", json{{"prompt", "What is " + std::to_string(step) + " + " + std::to_string(k) + "?"}}.dump()},
          {"trajectory",
           json::array({json{{"role", "assistant"}, {"content", "The answer is " + std::to_string(step + k)}}}).dump()},
          {"reward_details", json{{"exact_match", k % 2}}.dump()},
          {"model_customization_job", json{{"Id", job_id}}.dump()}};
}

std::vector<json> CustomLines() {
  std::vector<json> out;
  const char* lines[][2] = {{"reward_fn", "score=1 for smpl-10-0"},
                            {"rollout_fn", "rollout smpl-10-0 finished in 1.5s"},
                            {"reward_fn", "score=0 for smpl-9-2"},
                            {"rollout_fn", "rollout smpl-9-2 started"}};
  // Newest first, like the rollouts: the four lines fall 10, 9, 8 and 7 minutes after kFirstMs.
  int64_t at = kFirstMs + 10 * 60000;
  for (const auto& [fn, content] : lines) {
    // The time is a number here but a text in Rollout; Matches compares both through TextOf.
    out.push_back({{"__time__", at}, {"function_name", fn}, {"pod_name", "plugin-0"}, {"log_type", "stdout"},
                   {"content", content}});
    at -= 60000;
  }
  return out;
}

// Calling dump() on a string would add JSON quotes and escapes, and no plain query value would
// equal it.
std::string TextOf(const json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// A quoted value without its quotes and backslash escapes.
std::string Unquote(std::string_view v) {
  // The size check keeps a lone quote from counting as both the opening and the closing one.
  if (v.size() < 2 || v.front() != '"' || v.back() != '"') return std::string(v);
  std::string out;
  for (size_t i = 1; i + 1 < v.size(); ++i) {
    // A backslash gives way to the character after it, so "a\"b" becomes a"b. One directly before
    // the closing quote has nothing to escape and stays.
    if (v[i] == '\\' && i + 2 < v.size()) ++i;
    out += v[i];
  }
  return out;
}

bool MatchesAll(std::string_view query) { return query == "*" || query.empty(); }

// The query is a chain of key:value terms joined by " AND ", and an entry must satisfy each of
// them; the first that fails ends the check.
bool Matches(const json& entry, std::string_view query) {
  if (MatchesAll(query)) return true;
  for (size_t start = 0;;) {
    const size_t end = query.find(" AND ", start);
    const std::string_view term = query.substr(start, end == std::string_view::npos ? end : end - start);
    // The first colon splits the term, so the value may hold colons itself.
    const size_t colon = term.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string key(term.substr(0, colon));
    const std::string value = Unquote(term.substr(colon + 1));
    // Looking up an absent key in a const json object is undefined, so this test must come before
    // the lookup.
    if (!entry.contains(key)) return false;
    const std::string have = TextOf(entry[key]);
    // Log content matches on a part of the text; other fields must be equal as a whole.
    if (key == "content" ? have.find(value) == std::string::npos : have != value) return false;
    if (end == std::string_view::npos) return true;
    // 5 is the length of " AND ".
    start = end + 5;
  }
}

fake::Reply JSONReply(int status, const json& body) {
  return fake::Reply{.status = status, .headers = {{"Content-Type", "application/json"}}, .body = body.dump()};
}

}  // namespace

fake::Reply LogSearch(const Account& account, const fake::Request& req, bool check_signature) {
  if (std::string bad = check_signature ? fixtures::CheckLqsSignature(req, {account.access_key, account.secret_key,
                                                                            account.region})
                                        : "";
      !bad.empty()) {
    return JSONReply(403, {{"ErrorCode", "SignatureNotMatch"}, {"ErrorMessage", bad}});
  }
  // With exceptions off, malformed JSON yields a discarded value, which is no object and so gets
  // the 400 below.
  const json body = json::parse(req.body, nullptr, false);
  if (!body.is_object() || !body.contains("TopicId")) {
    return JSONReply(400, {{"ErrorCode", "InvalidArgument"}, {"ErrorMessage", "TopicId is required"}});
  }
  const std::string topic = TextOf(body["TopicId"]);
  const std::string query = body.value("Query", "");
  const std::string cursor = body.value("Context", "");
  size_t offset = 0;
  // The cursor is the Context of the previous answer: the index of the next hit, in decimal.
  if (!cursor.empty()) {
    try {
      offset = std::stoul(cursor);
    } catch (...) {
      return JSONReply(400, {{"ErrorCode", "InvalidArgument"}, {"ErrorMessage", "Context is invalid"}});
    }
  }
  const int64_t limit = body.value("Limit", int64_t{100});
  const size_t want = static_cast<size_t>(std::max<int64_t>(limit, 1));

  std::vector<json> page;
  size_t hit_count = 0;
  // A topic that belongs to neither job is no error: it leaves the loop with no hits and gets an
  // empty, finished page.
  for (const std::string id : {"j1", "j3"}) {
    const bool rollouts = topic == TrajectoryTopic(id);
    if (!rollouts && topic != CustomLogTopic(id)) continue;
    const int64_t total = rollouts ? std::max<int64_t>(account.rollouts, 0) : 0;
    if (rollouts && MatchesAll(query)) {
      // Everything asked for: the page's rollouts made as they are sent, so
      // a topic of many pages costs one page a request.
      hit_count = static_cast<size_t>(total);
      // A cursor past the end becomes an empty last page.
      offset = std::min(offset, hit_count);
      for (size_t k = offset; k < std::min(hit_count, offset + want); ++k) {
        page.push_back(Rollout(id, static_cast<int64_t>(k), total));
      }
      break;
    }
    // A filtered search has to build and test each entry, because HitCount covers the matches
    // outside the page too.
    std::vector<json> hits;
    for (int64_t k = 0; k < total; ++k) {
      json e = Rollout(id, k, total);
      if (Matches(e, query)) hits.push_back(std::move(e));
    }
    if (!rollouts) {
      for (json& e : CustomLines()) {
        if (Matches(e, query)) hits.push_back(std::move(e));
      }
    }
    hit_count = hits.size();
    // Without this clamp, a cursor past the end would put the iterators below outside the vector.
    offset = std::min(offset, hit_count);
    page.assign(hits.begin() + static_cast<std::ptrdiff_t>(offset),
                hits.begin() + static_cast<std::ptrdiff_t>(std::min(hit_count, offset + want)));
    break;
  }
  // With 250 hits and a limit of 100, the pages end at 100, 200 and 250. The third is over and
  // returns an empty Context, which, if sent back, would start again at the first hit.
  const size_t end = std::min(hit_count, offset + page.size());
  const bool over = end >= hit_count;
  return JSONReply(200, {{"ResultStatus", "Complete"},
                         {"Analysis", false},
                         {"ListOver", over},
                         {"HitCount", hit_count},
                         {"Count", page.size()},
                         {"Limit", limit},
                         {"Context", over ? "" : std::to_string(end)},
                         {"Logs", json(std::move(page))}});
}

}  // namespace zarn::localplatform
