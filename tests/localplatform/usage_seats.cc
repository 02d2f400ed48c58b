// The local platform's answers about what is left to the account: the
// per-seat usage of the team plans, the models' free inference quota and
// resource packs, and the media-asset library's quota.
#include <algorithm>
#include <string>
#include <vector>

#include "base/core/json_library.h"
#include "tests/localplatform/catalog.h"
#include "tests/localplatform/peers.h"

namespace zarn::localplatform {

namespace {

using nlohmann::json;

// A seat's share of its quota, fixed per seat so repeated reads agree.
double SeatShare(const std::string& seat_id, int period) {
  // The result lies between 5 and 94. The bytes of "seat-team-001" add up to 1087, so periods 0, 1
  // and 2 give 3261, 4348 and 5435 modulo 90, plus 5: 26, 33 and 40.
  size_t sum = 0;
  for (unsigned char c : seat_id) sum += c;
  return static_cast<double>((sum * (period + 3)) % 90) + 5;
}

// `share` is a percentage: a quota of 1000 with a share of 33 gives 330 used.
json AFPPeriod(double quota, double share, int64_t reset_ms) {
  return json{{"Quota", quota}, {"Used", quota * share / 100}, {"ResetTime", reset_ms}};
}

// Uses the same shares as SeatInfoUsage, so both actions agree about a seat: 26 used of 100 here
// is a ShortTermUsage of 26 there. The daily period is all zeros.
json SeatAFPUsage(const std::string& seat_id) {
  return json{{"SeatID", seat_id},
              {"PlanType", "Medium"},
              {"AFPFiveHour", AFPPeriod(100, SeatShare(seat_id, 0), 1767225600000)},
              {"AFPWeekly", AFPPeriod(1000, SeatShare(seat_id, 1), 1767484800000)},
              {"AFPMonthly", AFPPeriod(4000, SeatShare(seat_id, 2), kPlanPeriodEndMs)},
              {"AFPDaily", AFPPeriod(0, 0, 0)}};
}

json SeatInfoUsage(const std::string& seat_id) {
  return json{{"SeatID", seat_id},
              {"ShortTermUsage", SeatShare(seat_id, 0)},
              {"WeeklyUsage", SeatShare(seat_id, 1)},
              {"MonthlyUsage", SeatShare(seat_id, 2)},
              {"MonthlyResetMilestone", 1769904000}};
}

int64_t IntMember(const json& body, const char* key, int64_t fallback) {
  // A number sent as text gives the fallback; only a JSON integer is read.
  auto it = body.find(key);
  return it != body.end() && it->is_number_integer() ? it->get<int64_t>() : fallback;
}

// The figures are fixed; only the project name follows the request, with "default" for an empty
// one.
json AssetQuota(const std::string& project) {
  return json{{"quota",
               {{"tier", "standard"},
                {"write_qpm", 120},
                {"max_assets", 200},
                {"used_assets", 50},
                {"max_asset_groups", 20},
                {"used_asset_groups", 3},
                {"liveness_readable", true},
                {"aigc_readable", true},
                {"aigc_writable", true},
                {"updated_at_ms", 1767225600000},
                {"projects", json::array({{{"project_name", project.empty() ? "default" : project},
                                           {"used", 50},
                                           {"allocated", false}}})}}}};
}

}  // namespace

// An empty result tells the caller that the action is not one of these, which differs from an
// answer with empty lists.
std::optional<json> BalanceAnswer(const TeamPlan& team, std::string_view action, const json& body) {
  if (action == "ListSeatAFPUsage") {
    // Every seat of the team plan, in pages of PageSize by PageNumber.
    std::vector<std::string> seats;
    // Seats() hands out a copy, idle seats included, so the paging below works on a fixed list.
    for (const json& seat : team.Seats()) seats.push_back(seat["SeatID"]);
    const int64_t size = std::max<int64_t>(1, IntMember(body, "PageSize", 100));
    const int64_t number = std::max<int64_t>(1, IntMember(body, "PageNumber", 1));
    const auto total = static_cast<int64_t>(seats.size());
    json items = json::array();
    // Page 2 with a size of 100 covers indexes 100 to 199; a page past the end stays empty.
    for (int64_t i = (number - 1) * size; i < std::min(total, number * size); ++i) {
      items.push_back(SeatAFPUsage(seats[static_cast<size_t>(i)]));
    }
    return json{{"ProjectName", body.value("ProjectName", "")},
                {"TotalCount", total},
                {"PageNumber", IntMember(body, "PageNumber", 1)},
                {"PageSize", IntMember(body, "PageSize", 100)},
                {"Items", items}};
  }
  if (action == "ListSeatInfoUsages") {
    json data = json::array();
    // Ids are not checked against the team, so any text gets figures. Non-text entries are skipped
    // and not counted in Total.
    for (const auto& id : body.value("SeatIDs", json::array())) {
      if (id.is_string()) data.push_back(SeatInfoUsage(id.get<std::string>()));
    }
    return json{{"Data", data}, {"Total", data.size()}};
  }
  if (action == "GetAssetQuota") return AssetQuota(body.value("ProjectName", body.value("project_name", "")));
  return std::nullopt;
}

}  // namespace zarn::localplatform
