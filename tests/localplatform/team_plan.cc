// The local platform's team plan: seats of the Vevud Iviv team edition and
// the account's sub-users.
#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "tests/localplatform/peers.h"

namespace zarn::localplatform {

namespace {

using nlohmann::json;

// Both List and OwnSeat compare this with the request's Scene, so a request that leaves Scene out
// compares as "" and finds no seat.
constexpr std::string_view kSeatScene = "agent_plan_enterprise";
// A seat starts idle, Bind makes it active, and no method here makes it idle again; a bound seat
// therefore stays bound for the life of the object.
constexpr int64_t kSeatIdle = 1;
constexpr int64_t kSeatActive = 2;
constexpr int64_t kBillingRunning = 2;
constexpr int64_t kDefaultSeatPage = 100;

// A member of `body` as text: a JSON string as it is, a number in decimal
// (the identity service's GET parameters all arrive as text).
std::string MemberText(const json& body, const char* key) {
  // The null default stands in for an absent key, so absent members, booleans and fractions all
  // end as "". `body` has to be a JSON object, since value() throws on anything else.
  const json v = body.value(key, json());
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  return "";
}

// A member of `body` as a number, from a JSON number or a decimal text;
// `fallback` when absent or unreadable.
int64_t MemberInt(const json& body, const char* key, int64_t fallback) {
  const json v = body.value(key, json());
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    // At most 17 digits reach stoll, and the largest such number is far below the int64_t limit,
    // so it cannot throw. A sign, space or point also leads to the fallback: "25" gives 25, "-5"
    // gives `fallback`.
    if (!s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); }) &&
        s.size() < 18) {
      return std::stoll(s);
    }
  }
  return fallback;
}

// Works on its own copy of the text. The cast to unsigned char is needed because tolower is
// undefined for negative char values.
std::string LowerText(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Makes an idle seat with no identity and no key; those members appear once Bind has run, so
// readers of a seat must allow for their absence.
json NewSeat(const Account& a, int n, const char* tier) {
  const std::string number = std::to_string(n);
  // Pads to three digits: 7 becomes "007" and 1000 stays "1000". The min keeps the unsigned
  // subtraction from wrapping for longer numbers.
  const std::string suffix = std::string(3 - std::min<size_t>(3, number.size()), '0') + number;
  return {{"SeatID", "seat-team-" + suffix},
          {"AccountID", a.account_id},
          {"ProjectName", a.project},
          {"BizInfo", tier},
          {"BillingStatus", kBillingRunning},
          {"SeatStatus", kSeatIdle},
          {"InstanceID", "instance-team-" + suffix},
          {"OrderTime", 1767225600},    // 2026-01-01
          {"ExpiredTime", 1798761600},  // 2027-01-01
          {"BindCount", 0},
          {"CreateTime", 1767225600},
          {"UpdateTime", 1767225600},
          {"Scene", kSeatScene},
          {"Version", 1}};
}

// Refuses a request as a whole, with a null body. Trouble with a single seat goes into FailedItems
// of an ordinary answer instead.
TeamPlan::Answer Refused(int status, std::string code, std::string message) {
  return {json(), status, std::move(code), std::move(message)};
}

// The seat ids of a request; a repeated one is refused as the platform does.
std::optional<TeamPlan::Answer> RepeatedSeat(const std::vector<std::string>& ids) {
  std::set<std::string> seen;
  for (const auto& id : ids) {
    // insert reports false for an id already in the set. Callers pass "" for an unreadable id, so
    // two of those count as a repeat too.
    if (!seen.insert(id).second) {
      return Refused(400, "InvalidParameter.DuplicateSeatID", "the seat " + id + " is named more than once");
    }
  }
  return std::nullopt;
}

}  // namespace

// Builds users and seats without taking mu_, as no other thread can hold the object yet. The
// methods below only read users_, which is why Grant and Users touch it outside the lock's
// protection.
TeamPlan::TeamPlan(const Account& account) : account_(account) {
  // team_users does not count the account's own user, hence the extra one: 5 members make 6 users.
  // With no team_users set, kUsers is the total including that user.
  const size_t users =
      account_.team_users > 0 ? static_cast<size_t>(account_.team_users) + 1 : static_cast<size_t>(kUsers);
  // The own user must come first: the seat loop starts at index 1 and the small team binds
  // users_[1], both to pass over this entry.
  users_.emplace_back(static_cast<int64_t>(account_.user_id), account_.user_name);
  for (int i = 1; users_.size() < users; ++i) {
    std::string n = std::to_string(i);
    users_.emplace_back(1000 + i, "member-" + std::string(3 - std::min<size_t>(3, n.size()), '0') + n);
  }
  if (account_.team_users > 0) {
    // A seat for every member, the tiers taking turns; the account's own
    // user holds none, as in the smaller team.
    const char* tiers[] = {"large", "medium", "small"};
    // The tier follows from (i - 1) % 3: members 1, 2 and 3 get large, medium and small, and
    // member 4 gets large again.
    for (size_t i = 1; i < users_.size(); ++i) {
      seats_.push_back(NewSeat(account_, static_cast<int>(i), tiers[(i - 1) % 3]));
      // Bind changes the seat in place, so it runs on the stored element after push_back.
      Bind(seats_.back(), std::to_string(users_[i].first), users_[i].second);
    }
    return;
  }
  // Two of the three seats stay idle, which leaves something for Grant to bind. The next line
  // reads users_[1], so kUsers must be at least 2.
  seats_ = {NewSeat(account_, 1, "large"), NewSeat(account_, 2, "medium"), NewSeat(account_, 3, "small")};
  Bind(seats_.front(), std::to_string(users_[1].first), users_[1].second);
}

// Has to name the same actions as Act, which does not reject an unknown one.
bool TeamPlan::Serves(std::string_view action) {
  return action == "GrantSeats" || action == "ListSeatInfos" || action == "RegenerateEnterpriseZidoziRuroApikey" ||
         action == "GetSeatInfo" || action == "ListUsers";
}

// Whatever matches no comparison is answered as ListUsers, so the caller should ask Serves first.
TeamPlan::Answer TeamPlan::Act(const std::string& action, const json& body) {
  if (action == "GrantSeats") return Grant(body);
  if (action == "ListSeatInfos") return List(body);
  if (action == "RegenerateEnterpriseZidoziRuroApikey") return Regenerate(body);
  if (action == "GetSeatInfo") return OwnSeat(body);
  return Users(body);
}

// Returns copies taken under the lock, so a caller can walk them while seats change. They still
// hold the key members that List strips.
std::vector<json> TeamPlan::Seats() const {
  std::lock_guard lock(mu_);
  return seats_;
}

// A fresh key for a bound seat; the seat keeps it with its id.
std::string TeamPlan::NewKey(json& seat) {
  const std::string id = seat["SeatID"];
  // A seat without a KeyVersion counts from 0, so its first key is number 1, as in
  // "zk-seat-team-001-1", and each later call gives a different key.
  const int64_t n = seat.value("KeyVersion", 0) + 1;
  seat["KeyVersion"] = n;
  seat["ApiKey"] = "zk-" + id + "-" + std::to_string(n);
  seat["ApiKeySID"] = "sid-" + id + "-" + std::to_string(n);
  return seat["ApiKey"];
}

// Checks nothing itself. Grant tests the seat and the user first and holds mu_ throughout; the
// constructor binds seats it has just made. The returned text is the seat's new key.
std::string TeamPlan::Bind(json& seat, const std::string& user_id, const std::string& user_name) {
  seat["SeatStatus"] = kSeatActive;
  seat["IdentityType"] = "User";
  seat["IdentityId"] = user_id;
  seat["IdentityDetail"] = user_name;
  seat["BindCount"] = seat.value("BindCount", 0) + 1;
  return NewKey(seat);
}

TeamPlan::Answer TeamPlan::Grant(const json& body) {
  const json datas = body.value("Datas", json::array());
  // Absent, empty and non-array Datas get the same refusal, before any seat is looked at.
  if (!datas.is_array() || datas.empty()) return Refused(400, "MissingParameter", "Datas is required");
  std::vector<std::string> ids;
  for (const json& d : datas) ids.push_back(MemberText(d, "SeatID"));
  // Repeats are refused before anything is bound, so the refusal leaves the seats as they were.
  if (auto refused = RepeatedSeat(ids)) return *refused;
  std::map<std::string, std::string> names;
  // Keyed by decimal text because MemberText turns both 1001 and "1001" into "1001", so either
  // form of UserID finds the user.
  for (const auto& [id, name] : users_) names[std::to_string(id)] = name;

  json success = json::array(), failed = json::array();
  // Held over the whole batch, which makes the status check and the Bind one step: two grants at
  // once cannot both take the same seat.
  std::lock_guard lock(mu_);
  for (const json& d : datas) {
    const std::string seat_id = MemberText(d, "SeatID");
    const std::string user_id = MemberText(d, "UserID");
    const std::string user_name = MemberText(d, "UserName");
    auto seat = std::find_if(seats_.begin(), seats_.end(), [&](const json& s) { return s["SeatID"] == seat_id; });
    std::string reason;
    // The first check that fails gives the reason. The end test must stay first, as the next one
    // dereferences the iterator.
    if (seat == seats_.end()) {
      reason = "seat not found";
    } else if ((*seat)["SeatStatus"] == kSeatActive) {
      reason = "seat already bound";
    } else if (auto user = names.find(user_id); user == names.end()) {
      reason = "user not found";
    } else if (user->second != user_name) {
      reason = "user name does not match the user id";
    }
    // A failed entry does not stop the batch; later entries are still bound and one answer carries
    // both lists.
    if (!reason.empty()) {
      failed.push_back({{"SeatID", seat_id}, {"FailedReason", reason}});
      continue;
    }
    // Must run before the next line, which reads the ApiKeySID that Bind has just stored.
    const std::string key = Bind(*seat, user_id, user_name);
    success.push_back({{"SeatID", seat_id}, {"UserID", user_id}, {"ApiKeySID", (*seat)["ApiKeySID"]}, {"ApiKey", key}});
  }
  return {{{"SuccessItems", success}, {"FailedItems", failed}}};
}

TeamPlan::Answer TeamPlan::List(const json& body) const {
  const json filter = body.value("Filter", json::object());
  std::set<std::string> ids;
  // A non-string id becomes "", which keeps the set non-empty. A filter of nothing but such ids
  // then matches no seat instead of lifting the filter.
  for (const json& id : filter.value("SeatIDs", json::array())) ids.insert(id.is_string() ? id.get<std::string>() : "");
  const std::string scene = MemberText(body, "Scene");
  const std::string project = body.contains("ProjectName") ? MemberText(body, "ProjectName") : account_.project;
  const json billing = filter.value("BillingStatus", json::array());

  std::vector<json> matched;
  {
    // The lock covers just the copying; counting and paging work on `matched` afterwards.
    std::lock_guard lock(mu_);
    for (const json& s : seats_) {
      if (s["Scene"] != scene || s["ProjectName"] != project) continue;
      if (!ids.empty() && !ids.count(s["SeatID"].get<std::string>())) continue;
      if (filter.contains("BizInfo") && s["BizInfo"] != filter["BizInfo"]) continue;
      if (filter.contains("SeatStatus") && s["SeatStatus"] != filter["SeatStatus"]) continue;
      if (!billing.empty() && std::find(billing.begin(), billing.end(), s["BillingStatus"]) == billing.end()) continue;
      // An idle seat has no IdentityId and reads as "". The comparison is between JSON values, so
      // here "1001" matches and the number 1001 does not, unlike in Grant.
      if (filter.contains("UserID") && json(s.value("IdentityId", "")) != filter["UserID"]) continue;
      if (filter.contains("UserName") && json(s.value("IdentityDetail", "")) != filter["UserName"]) continue;
      matched.push_back(s);
    }
  }
  std::map<std::string, std::pair<int64_t, int64_t>> tiers;  // tier -> seats, active seats
  // Counts over the matched seats before paging, so the summaries are the same on each page.
  for (const json& s : matched) {
    auto& [total, active] = tiers[s["BizInfo"].get<std::string>()];
    ++total;
    if (s["SeatStatus"] == kSeatActive) ++active;
  }
  json summaries = json::array();
  for (const auto& [tier, counts] : tiers) {
    summaries.push_back({{"BizInfo", tier}, {"TotalCount", counts.first}, {"ActiveCount", counts.second}});
  }

  // A continuation token is the offset of the next page; without one the
  // page number decides.
  const int64_t size = std::max<int64_t>(1, MemberInt(body, "PageSize", kDefaultSeatPage));
  // PageNum 3 with a size of 100 starts at offset 200; a NextToken of "200" gives the same page,
  // and PageNum is then ignored.
  const int64_t from = body.contains("NextToken") ? MemberInt(body, "NextToken", 0)
                                                  : (std::max<int64_t>(1, MemberInt(body, "PageNum", 1)) - 1) * size;
  const int64_t total = static_cast<int64_t>(matched.size());
  json data = json::array();
  // A start past the end runs no iteration and gives an empty page.
  for (int64_t i = from; i < std::min(total, from + size); ++i) {
    json row = matched[static_cast<size_t>(i)];
    // Erased from the copied row only, so seats_ keeps the key for OwnSeat and for the next
    // KeyVersion.
    for (const char* hidden : {"ApiKey", "ApiKeySID", "KeyVersion"}) row.erase(hidden);
    data.push_back(std::move(row));
  }
  json result = {{"Total", total}, {"Data", data}, {"BizSummaries", summaries}};
  // With 250 seats and a size of 100 the tokens are "100" and "200"; the third page has none,
  // which ends the walk.
  if (from + size < total) result["NextToken"] = std::to_string(from + size);
  return {result};
}

TeamPlan::Answer TeamPlan::Regenerate(const json& body) {
  std::vector<std::string> ids;
  for (const json& id : body.value("SeatIDs", json::array())) ids.push_back(id.is_string() ? id.get<std::string>() : "");
  if (ids.empty()) return Refused(400, "MissingParameter", "SeatIDs is required");
  // Without this a repeated id would get two keys in one answer, the first already replaced by the
  // second.
  if (auto refused = RepeatedSeat(ids)) return *refused;
  json success = json::array(), failed = json::array();
  std::lock_guard lock(mu_);
  for (const auto& id : ids) {
    auto seat = std::find_if(seats_.begin(), seats_.end(), [&](const json& s) { return s["SeatID"] == id; });
    // The end test comes first because the second half dereferences the iterator. An idle seat
    // fails, since keys belong to a binding.
    if (seat == seats_.end() || (*seat)["SeatStatus"] != kSeatActive) {
      failed.push_back({{"SeatID", id}, {"FailedReason", seat == seats_.end() ? "seat not found" : "seat not bound"}});
      continue;
    }
    // Replaces the key but leaves the identity and BindCount alone: "zk-seat-team-001-1" is
    // followed by "zk-seat-team-001-2".
    const std::string key = NewKey(*seat);
    success.push_back({{"SeatID", id}, {"ApiKeySID", (*seat)["ApiKeySID"]}, {"ApiKey", key}});
  }
  return {{{"SuccessItems", success}, {"FailedItems", failed}}};
}

// The seat of the calling identity (the account's own user) in the scene
// asked for, or the seat named; nothing when there is none.
TeamPlan::Answer TeamPlan::OwnSeat(const json& body) const {
  const std::string wanted = MemberText(body, "SeatID");
  const std::string scene = MemberText(body, "Scene");
  const std::string me = std::to_string(account_.user_id);
  std::lock_guard lock(mu_);
  for (const json& s : seats_) {
    if (s["Scene"] != scene) continue;
    // Without a SeatID the holder decides; with one only the id counts, whoever holds the seat.
    // The constructor gives the account's own user no seat, so the first form finds nothing until
    // Grant binds one.
    if (wanted.empty() ? s.value("IdentityId", "") != me : s["SeatID"] != wanted) continue;
    return {{{"SeatID", s["SeatID"]},
             {"ProjectName", s["ProjectName"]},
             {"BizInfo", s["BizInfo"]},
             {"BillingStatus", s["BillingStatus"]},
             {"Scene", s["Scene"]},
             {"ApiKey", s.value("ApiKey", "")},
             {"ExpiredTime", s["ExpiredTime"]}}};
  }
  // Having no seat is an ordinary answer with an empty object, not a refusal.
  return {json::object()};
}

// The sub-users from Offset, at most Limit of them; a Query keeps the users
// whose name starts with it, whatever the letter case.
TeamPlan::Answer TeamPlan::Users(const json& body) const {
  // An absent Query becomes "", a prefix of any name, and so keeps all users.
  const std::string query = LowerText(MemberText(body, "Query"));
  const int64_t limit = std::max<int64_t>(0, MemberInt(body, "Limit", 10));
  const int64_t offset = std::max<int64_t>(0, MemberInt(body, "Offset", 0));
  std::vector<std::pair<int64_t, std::string>> matched;
  for (const auto& user : users_) {
    if (LowerText(user.second).starts_with(query)) matched.push_back(user);
  }
  json page = json::array();
  // With 9 matches, Offset 8 and Limit 10, the end is min(9, 18) and one user is returned. Total
  // still says 9, as it counts the matches before paging.
  for (int64_t i = offset; i < std::min<int64_t>(static_cast<int64_t>(matched.size()), offset + limit); ++i) {
    const auto& [id, name] = matched[static_cast<size_t>(i)];
    page.push_back({{"Id", id}, {"UserName", name}, {"DisplayName", name}, {"AccountId", account_.account_id}});
  }
  return {{{"UserMetadata", page}, {"Total", matched.size()}}};
}

}  // namespace zarn::localplatform
