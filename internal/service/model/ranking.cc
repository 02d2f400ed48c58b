/*
 * Decides which models a search keeps and in what order. Keyword and structured filters drop rows
 * and keep the input order of the rest; the re-ranking then puts each row in a bucket and sorts
 * within buckets by family, generation, tier, context and time. The functions share no mutable
 * state: rows come in by value and are moved to the result. Missing metadata is a recurring case,
 * which the strict flag settles: loose filtering lets an unknown value pass, strict filtering
 * drops the row.
 */
#include "internal/service/model/ranking.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <numeric>

#include "base/core/strings.h"
#include "base/text/utf8.h"

namespace zarn::model {

namespace {

// Compared with a row's customized tags for exact equality, with no trimming or case folding.
const char* const kHiddenTags[] = {"\u4f53\u9a8c\u9690\u85cf", "\u63a8\u7406\u9690\u85cf", "\u5e7f\u573a\u9690\u85cf"};
// Searched for as substrings of the lower-cased display name, unlike the hidden tags, which must
// match whole.
const char* const kDeprecationMarkers[] = {"\u5e9f\u5f03", "\u4e0b\u7ebf", "\u5df2\u4e0b\u67b6", "deprecated"};
const char* const kCoarseModalities[] = {"text", "image", "video", "audio"};
struct Tier {
  const char* word;
  int score;
};
// Scanned in this order and the first hit wins, so a name holding both "-pro" and "-mini" scores
// 100.
constexpr Tier kTiers[] = {{"pro", 100}, {"max", 95}, {"ultra", 95}, {"lite", 70},
                           {"flash", 60}, {"mini", 50}, {"nano", 40}};


// An empty part is not a number, so the gap in "a--1" is skipped. Since a sign is refused too,
// parsed values are never negative.
bool isPureDigits(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The word must be a whole dash-separated part after the first: "-pro" at the end or "-pro-"
// inside. "alpha-propel" and "pro-alpha" therefore do not match "pro".
bool hasTier(std::string_view name, std::string_view word) {
  std::string dash(1, '-');
  dash.append(word);
  if (name.size() >= dash.size() && name.substr(name.size() - dash.size()) == dash) return true;
  dash.push_back('-');
  return name.contains(dash);
}

int64_t contextOrZero(const SearchModel& row) { return row.ContextWindow.value_or(0); }

// Returns a reference into the row, so the row must outlive its use.
const std::string& timestampFor(const SearchModel& row) { return row.UpdateTime.empty() ? row.CreateTime : row.UpdateTime; }

}  // namespace

// The caller must lower-case the keyword. An empty keyword would match any non-empty field, so
// callers handle that case first.
bool matchesKeyword(std::string_view lowered_keyword, const std::vector<const std::string*>& fields) {
  for (const std::string* f : fields) {
    if (f->empty()) continue;
    if (text::ToLower(*f).contains(lowered_keyword)) return true;
  }
  return false;
}

std::vector<SearchModel> filterByKeyword(std::vector<SearchModel> rows, std::string_view keyword) {
  const std::string kw = text::ToLower(TrimSpace(keyword));
  if (kw.empty()) return rows;
  std::vector<SearchModel> out;
  for (auto& r : rows) {
    if (matchesKeyword(kw, {&r.Name, &r.DisplayName, &r.ShortName, &r.Description, &r.DisplayDescription,
                            &r.Introduction})) {
      out.push_back(std::move(r));
    }
  }
  return out;
}

bool containsFold(const std::vector<std::string>& list, std::string_view wanted) {
  const std::string w = text::ToLower(TrimSpace(wanted));
  for (const auto& e : list) {
    if (text::ToLower(TrimSpace(e)) == w) return true;
  }
  return false;
}

// Only the lifecycle status and the display name count; a marker in the description does not make
// a model deprecated.
bool isDeprecatedModel(const SearchModel& row) {
  if (text::ToLower(row.LifecycleStatus) == "shutdown") return true;
  const std::string display = text::ToLower(row.DisplayName);
  for (const char* marker : kDeprecationMarkers) {
    if (display.contains(text::ToLower(marker))) return true;
  }
  return false;
}

bool isHiddenModel(const SearchModel& row) {
  if (!row.FoundationModelTag) return false;
  for (const auto& t : row.FoundationModelTag->CustomizedTags) {
    for (const char* hidden : kHiddenTags) {
      if (t == hidden) return true;
    }
  }
  return false;
}

// The coarse modality is added to the required outputs, never the inputs, and on top of those
// listed explicitly, so a row must offer them all. A value outside the table, such as "3d", adds
// no requirement.
ModalityRequirements resolveModalityRequirements(const SearchModelsInput& input) {
  ModalityRequirements req{input.InputModalities, input.OutputModalities};
  const std::string coarse = text::ToLower(TrimSpace(input.Modality));
  for (const char* m : kCoarseModalities) {
    if (coarse == m) req.outputs.push_back(coarse);
  }
  return req;
}

bool passesModality(const ModalityRequirements& required, bool multimodal, bool strict, const SearchModel& row) {
  if (required.inputs.empty() && required.outputs.empty() && !multimodal) return true;
  // Only a row with both lists empty counts as unknown. A row that lists inputs but no outputs
  // fails any output requirement, even in loose mode.
  if (row.InputModalities.empty() && row.OutputModalities.empty()) return !strict;
  for (const auto& m : required.inputs) {
    if (!containsFold(row.InputModalities, m)) return false;
  }
  for (const auto& m : required.outputs) {
    if (!containsFold(row.OutputModalities, m)) return false;
  }
  // Multimodal means more than one input modality; outputs do not count.
  if (multimodal && row.InputModalities.size() <= 1) return false;
  return true;
}

bool passesCapabilities(const std::vector<std::string>& required, bool strict, const SearchModel& row) {
  if (required.empty()) return true;
  if (row.Capabilities.empty()) return !strict;
  for (const auto& cap : required) {
    // The wanted name is lower-cased but the map's keys are not, so only lower-case keys can be
    // found.
    auto it = row.Capabilities.find(text::ToLower(TrimSpace(cap)));
    if (it == row.Capabilities.end()) {
      if (strict) return false;
      continue;
    }
    // A capability recorded as false drops the row in both modes; only an absent one depends on
    // the strict flag.
    if (!it->second) return false;
  }
  return true;
}

namespace {

// Zero means no bound, and both bounds are inclusive: with minimum and maximum at 200000, a window
// of exactly 200000 passes.
bool passesContextWindow(const SearchModelsInput& in, const SearchModel& row) {
  if (in.MinContextWindow == 0 && in.MaxContextWindow == 0) return true;
  if (!row.ContextWindow) return !in.StrictFilter;
  if (in.MinContextWindow > 0 && *row.ContextWindow < in.MinContextWindow) return false;
  if (in.MaxContextWindow > 0 && *row.ContextWindow > in.MaxContextWindow) return false;
  return true;
}

// The two limits are checked independently, so in loose mode a row with an unknown input limit can
// still fail on its output limit.
bool passesTokenLimits(const SearchModelsInput& in, const SearchModel& row) {
  if (in.MinInputTokens > 0) {
    if (!row.MaxInputTokens) {
      if (in.StrictFilter) return false;
    } else if (*row.MaxInputTokens < in.MinInputTokens) {
      return false;
    }
  }
  if (in.MinOutputTokens > 0) {
    if (!row.MaxCompletionTokens) {
      if (in.StrictFilter) return false;
    } else if (*row.MaxCompletionTokens < in.MinOutputTokens) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::vector<SearchModel> applyStructuredFilters(std::vector<SearchModel> rows, const SearchModelsInput& input) {
  const ModalityRequirements req = resolveModalityRequirements(input);
  std::vector<SearchModel> out;
  for (auto& r : rows) {
    if (!input.IncludeDeprecated && isDeprecatedModel(r)) continue;
    if (!passesModality(req, input.Multimodal, input.StrictFilter, r)) continue;
    if (!passesContextWindow(input, r)) continue;
    if (!passesTokenLimits(input, r)) continue;
    if (!passesCapabilities(input.Capabilities, input.StrictFilter, r)) continue;
    out.push_back(std::move(r));
  }
  return out;
}

// Everything before the first all-digit part is the family. "alpha-1-5-pro-32k" splits into alpha,
// 1, 5, pro, 32k, giving family "alpha" and 1 * 100 + 5 = 105. The parts are views into the
// lower-cased copy, which must stay alive and unchanged until the end.
FamilyGen parseFamilyGen(std::string_view name) {
  const std::string lower = text::ToLower(name);
  std::vector<std::string_view> parts;
  std::string_view rest = lower;
  while (true) {
    size_t dash = rest.find('-');
    parts.push_back(rest.substr(0, dash));
    if (dash == std::string_view::npos) break;
    rest.remove_prefix(dash + 1);
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!isPureDigits(parts[i])) continue;
    FamilyGen fg;
    for (size_t k = 0; k < i; ++k) {
      if (k) fg.family.push_back('-');
      fg.family.append(parts[k]);
    }
    int64_t major = 0;
    auto [p, ec] = std::from_chars(parts[i].data(), parts[i].data() + parts[i].size(), major);
    // A major number that does not fit, or would overflow when multiplied by 100, gives generation
    // 0 but keeps the family.
    if (ec != std::errc() || major > INT64_MAX / 100) return {fg.family, 0};
    fg.generation = major * 100;
    if (i + 1 < parts.size() && isPureDigits(parts[i + 1])) {
      int64_t minor = 0;
      auto [q, ec2] = std::from_chars(parts[i + 1].data(), parts[i + 1].data() + parts[i + 1].size(), minor);
      // A minor number that does not fit is ignored, leaving the major generation.
      if (ec2 == std::errc() && minor <= INT64_MAX - fg.generation) fg.generation += minor;
    }
    return fg;
  }
  // With no numeric part the whole name is the family, tier word included: "Beta-Pro" becomes
  // "beta-pro" at generation 0.
  return {lower, 0};
}

int tierScore(std::string_view name) {
  const std::string lower = text::ToLower(name);
  for (const auto& t : kTiers) {
    if (hasTier(lower, t.word)) return t.score;
  }
  // Names without a tier word rank between lite (70) and max or ultra (95).
  return 80;
}

int bucketFor(std::string_view kw, const SearchModel& row) {
  // Checked first so that a hidden model stays last even when its name matches the keyword.
  if (isHiddenModel(row)) return 4;
  if (kw.empty()) return 3;
  if (matchesKeyword(kw, {&row.Name, &row.DisplayName, &row.ShortName})) return 1;
  if (matchesKeyword(kw, {&row.Description, &row.DisplayDescription, &row.Introduction})) return 2;
  return 3;
}

// Sorts indexes by precomputed keys and moves the rows only at the end. The keys point into the
// rows' strings, so the rows must not be moved or resized before the sort is done.
std::vector<SearchModel> reRankSearchResults(std::vector<SearchModel> rows, std::string_view keyword) {
  if (rows.empty()) return rows;
  const std::string kw = text::ToLower(TrimSpace(keyword));
  // Everything a comparison needs, computed once per row.
  struct Key {
    int bucket;
    FamilyGen fg;
    int tier;
    int64_t context;
    const std::string* time;
    const std::string* name;
  };
  std::vector<Key> keys;
  keys.reserve(rows.size());
  struct Family {
    int64_t context = 0;
    std::string time;
  };
  std::map<std::string, Family> families;
  // Family values are the largest context and latest time over all rows, whatever their bucket, so
  // a hidden row can lift its family's visible rows. Times are compared as strings.
  for (const auto& r : rows) {
    Key k{bucketFor(kw, r), parseFamilyGen(r.Name), tierScore(r.Name), contextOrZero(r), &timestampFor(r), &r.Name};
    Family& f = families[k.fg.family];
    f.context = std::max(f.context, k.context);
    if (*k.time > f.time) f.time = *k.time;
    keys.push_back(std::move(k));
  }
  std::vector<size_t> order(rows.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](size_t ia, size_t ib) {
    const Key& a = keys[ia];
    const Key& b = keys[ib];
    // The bucket outranks everything else, so a family whose rows fall in different buckets is
    // split between them.
    if (a.bucket != b.bucket) return a.bucket < b.bucket;
    // Within a family "alpha-2-0-pro" (200, tier 100) precedes "alpha-2-0" (200, tier 80), and
    // both precede "alpha-1-6" (106). Context, newer time and then name settle what is left.
    if (a.fg.family == b.fg.family) {
      if (a.fg.generation != b.fg.generation) return a.fg.generation > b.fg.generation;
      if (a.tier != b.tier) return a.tier > b.tier;
      if (a.context != b.context) return a.context > b.context;
      if (*a.time == *b.time) return *a.name < *b.name;
      return *a.time > *b.time;
    }
    // Every family was entered while the keys were built, so these lookups insert nothing during
    // the sort. The final comparison by family name keeps rows of tied families together instead
    // of interleaving them.
    const Family& fa = families[a.fg.family];
    const Family& fb = families[b.fg.family];
    if (fa.context != fb.context) return fa.context > fb.context;
    if (fa.time == fb.time) return a.fg.family < b.fg.family;
    return fa.time > fb.time;
  });
  std::vector<SearchModel> out;
  out.reserve(rows.size());
  // Each index occurs once, so no row is moved from twice.
  for (size_t i : order) out.push_back(std::move(rows[i]));
  return out;
}

}  // namespace zarn::model
