/*
 * Binds team seats to users and lists the seats of a team plan. Assignment checks every binding
 * locally, fills in missing login names from the account's user list, and only then sends one
 * grant request, so a bad binding or an unknown user stops it before any seat changes. Listing
 * turns a query into a filter in which empty or non-positive values mean no constraint, then maps
 * each seat to a flat row. Both refuse other plans and use the default project when none is named.
 * Seats the platform refuses to grant come back in the result, and a helper turns them into one
 * line of text.
 */
#include "internal/service/vevudiviv/team.h"

#include <map>
#include <memory>
#include <optional>
#include <set>

#include "base/core/strings.h"
#include "base/gofmt/gofmt.h"
#include "base/reflect/record_codec.h"
#include "internal/apis/call.h"
#include "internal/apis/iam/iam.h"
#include "internal/apis/trade/trade.h"
#include "internal/core/config.h"
#include "internal/service/vevudiviv/vevudiviv.h"

namespace zarn::vevudiviv {

ZARN_RECORD_CODEC(AssignSeatSuccessEntry);
ZARN_RECORD_CODEC(AssignSeatFailedEntry);
ZARN_RECORD_CODEC(AssignSeatsResult);
ZARN_RECORD_CODEC(SeatListItem);
ZARN_RECORD_CODEC(SeatListResult);

namespace {

namespace trade = apis::trade;

// Serves both as the page size asked for and as the mark of a full page: fewer entries than this
// end the scan.
constexpr int64_t kUsersPerPage = 100;
// At most 100 pages of users are read: an account that large names its
// users on the command line instead.
constexpr int64_t kUserScanLimit = 10000;
// Starts with a space because it is appended straight after "scanned 10000 offsets".
constexpr std::string_view kRefineHint =
    " without exhausting; refine input or pass --bind seat-id=user-id:user-name explicitly";

bool isTeam(std::string_view plan) { return plan == kAgentPlanTeam || plan == kCodingPlanTeam; }

// The coding team plan has no scene; its empty text becomes an unset Scene in the list request.
std::string teamPlanScene(std::string_view plan) {
  return plan == kAgentPlanTeam ? std::string(kTeamScene) : std::string();
}

// The binding as a person reads it in an error: its field names and values.
std::string describeBinding(const AssignBinding& b) {
  return "{SeatID:" + b.SeatID + " UserID:" + b.UserID + " UserName:" + b.UserName + "}";
}

// The text of a failed base-10 parse, worded as the platform's tools word it.
Error parseIntError(std::string_view text) {
  // Called only after the parse has failed, so text made of digits after an optional sign must be
  // too large. "99999999999999999999" gives "value out of range", while "12a" and the empty text
  // give "invalid syntax".
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  const bool all_digits =
      !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  return Error::New("strconv.ParseInt: parsing " + gofmt::Quote(text) +
                    (all_digits ? ": value out of range" : ": invalid syntax"));
}

// Every user of the account by id, read 100 at a time until a short page.
Result<std::map<int64_t, std::string>> listAllIamUserNames(const Ctx& ctx, apis::RawInvoker& invoker) {
  std::map<int64_t, std::string> names;
  for (int64_t offset = 0;;) {
    apis::iam::ListUsersRequest req;
    req.Limit = kUsersPerPage;
    req.Offset = offset;
    auto resp = apis::Call(ctx, invoker, apis::iam::ListUsers(), req);
    if (!resp) return Fail(Wrap("IAM ListUsers (offset=" + std::to_string(offset) + ")", resp.error()));
    // Counts the entries as received, including those skipped below. Otherwise a full page holding
    // one user without a name would count 99 and be taken for the last page.
    size_t page = 0;
    if (resp->Result) {
      page = resp->Result->UserMetadata.size();
      for (const auto& user : resp->Result->UserMetadata) {
        // An entry without an id or a name cannot answer a lookup, so its user is later reported
        // as not found.
        if (user.Id != 0 && !user.UserName.empty()) names[user.Id] = user.UserName;
      }
    }
    if (page < static_cast<size_t>(kUsersPerPage)) return names;
    const int64_t next = offset + kUsersPerPage;
    // Offsets run 0, 100, up to 9900. A full page at 9900 makes next 10000 and ends in an error,
    // so 9999 entries can be read to the end but exactly 10000 cannot. Returning the partial map
    // instead would make existing users look missing.
    if (next >= kUserScanLimit) {
      return Fail("IAM ListUsers: scanned " + std::to_string(next) + " offsets" + std::string(kRefineHint));
    }
    if (names.size() >= static_cast<size_t>(kUserScanLimit)) {
      return Fail("IAM ListUsers: scanned " + std::to_string(names.size()) +
                  " users without finding all bindings; refine input or pass --bind seat-id=user-id:user-name "
                  "explicitly");
    }
    offset = next;
  }
}

// Looks up login names by user id.
class iamUserNameResolver {
 public:
  // Must be virtual because AssignTeamSeats destroys the resolver through a pointer to this base.
  virtual ~iamUserNameResolver() = default;
  virtual Result<std::string> resolve(const Ctx& ctx, const std::string& user_id) = 0;
};

// Reads the account's user list on the first lookup and answers every later
// one from it; a failed read is not kept, so the next lookup reads again.
class defaultIAMResolver final : public iamUserNameResolver {
 public:
  explicit defaultIAMResolver(apis::RawInvoker& invoker) : invoker_(invoker) {}

  Result<std::string> resolve(const Ctx& ctx, const std::string& user_id) override {
    // Parsed before the list is read, so an id that is not a number costs no call.
    const auto id = ParseInt64(user_id);
    if (!id) {
      return Fail(Wrap("UserID " + gofmt::Quote(user_id) + " is not a numeric IAM user id", parseIntError(user_id)));
    }
    if (!loaded_) {
      auto all = listAllIamUserNames(ctx, invoker_);
      if (!all) return Fail(all.error());
      cache_ = std::move(*all);
      // Set only once the cache is filled; the early return above leaves it false after a failed
      // read.
      loaded_ = true;
    }
    if (auto it = cache_.find(*id); it != cache_.end()) return it->second;
    return Fail("IAM user with id=" + std::to_string(*id) + " not found in current account (scanned " +
                std::to_string(cache_.size()) + " users)");
  }

 private:
  // Not owned: the invoker must outlive the resolver.
  apis::RawInvoker& invoker_;
  std::map<int64_t, std::string> cache_;
  // Kept apart from cache_.empty(), so an account without named users is not read again on each
  // lookup.
  bool loaded_ = false;
};

std::unique_ptr<iamUserNameResolver> newDefaultIAMResolver(apis::RawInvoker& invoker) {
  return std::make_unique<defaultIAMResolver>(invoker);
}

// Turns empty text into an unset optional, so that "no constraint" is not mistaken for "match the
// empty string".
std::optional<std::string> strPtrIfNonEmpty(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

trade::ListSeatInfosFilter buildFilter(const TeamSeatQuery& q) {
  trade::ListSeatInfosFilter f;
  f.SeatIDs = q.SeatIDs;
  f.BizInfo = strPtrIfNonEmpty(q.Tier);
  // Zero or a negative status means any status, and the filter field stays unset.
  if (q.SeatStatus > 0) f.SeatStatus = q.SeatStatus;
  // The query allows one billing status but the filter takes a list, hence the list of one.
  if (q.BillingStatus > 0) f.BillingStatus = {q.BillingStatus};
  f.UserName = strPtrIfNonEmpty(q.UserName);
  return f;
}

SeatListItem toSeatListItem(const trade::SeatBaseInfo& s) {
  // Designated initialisers must follow the order in which SeatListItem declares its members, so
  // reordering that struct means reordering this list too. The two numeric statuses become names
  // here.
  return {.SeatID = s.SeatID,
          .Tier = s.BizInfo,
          .SeatStatus = trade::SeatStatusName(s.SeatStatus),
          .BillingStatus = trade::BillingStatusName(s.BillingStatus),
          .UserID = s.IdentityId,
          .UserName = s.IdentityDetail,
          .ProjectName = s.ProjectName,
          .InstanceID = s.InstanceID,
          .OrderTime = s.OrderTime,
          .ExpiredTime = s.ExpiredTime,
          .CreateTime = s.CreateTime,
          .UpdateTime = s.UpdateTime};
}

std::string seatLimitText(size_t count) {
  return "exceeds single-call limit " + std::to_string(kMaxSeatIDsPerCall) + " (got " + std::to_string(count) + ")";
}

}  // namespace

Result<AssignSeatsResult> AssignTeamSeats(const Ctx& ctx, apis::RawInvoker& invoker, std::string_view plan,
                                          const std::vector<AssignBinding>& bindings, std::string_view project) {
  if (!isTeam(plan)) return Fail("AssignTeamSeats: plan " + gofmt::Quote(plan) + " is not a team plan");
  if (bindings.empty()) return Fail(std::string("AssignTeamSeats: at least one binding is required"));
  std::set<std::string> seen;
  // The whole list is checked before anything is sent, so a bad last binding costs no user lookup
  // for the earlier ones. Ids are compared exactly as written.
  for (const auto& b : bindings) {
    if (b.SeatID.empty() || b.UserID.empty()) {
      return Fail("AssignTeamSeats: binding requires non-empty SeatID and UserID, got " + describeBinding(b));
    }
    if (!seen.insert(b.SeatID).second) {
      return Fail("AssignTeamSeats: duplicate SeatID " + gofmt::Quote(b.SeatID) +
                  " in bindings (server rejects duplicates)");
    }
  }

  // One resolver serves the whole loop, so ten bindings without names share one scan of the users.
  auto resolver = newDefaultIAMResolver(invoker);
  trade::GrantSeatsRequest req;
  for (const auto& b : bindings) {
    // A name given by the caller is used as it is, with no lookup. The UserID then does not have
    // to pass the numeric check, and accounts too large to scan can still be handled.
    std::string name = b.UserName;
    if (name.empty()) {
      auto found = resolver->resolve(ctx, b.UserID);
      // One name that cannot be found fails the whole assignment while no seat has been granted
      // yet.
      if (!found) return Fail(Wrap("AssignTeamSeats: resolve UserName for UserID=" + b.UserID, found.error()));
      name = std::move(*found);
    }
    req.Datas.push_back({b.SeatID, b.UserID, std::move(name)});
  }
  req.ProjectName = project.empty() ? std::string(core::kDefaultProject) : std::string(project);

  auto resp = apis::Call(ctx, invoker, trade::GrantSeats(), req);
  if (!resp) return Fail(Wrap("GrantSeats", resp.error()));
  AssignSeatsResult out;
  out.Plan = std::string(plan);
  // Reports the project actually sent, after the default has been filled in.
  out.ProjectName = req.ProjectName;
  if (resp->Result) {
    for (const auto& s : resp->Result->SuccessItems) out.Success.push_back({s.SeatID, s.UserID, s.ApiKeySID, s.ApiKey});
    for (const auto& f : resp->Result->FailedItems) out.Failed.push_back({f.SeatID, f.FailedReason});
  }
  // Seats may be refused while the call succeeds, so a caller has to look at FailedCount or Failed
  // as well as at the error.
  out.SuccessCount = static_cast<int64_t>(out.Success.size());
  out.FailedCount = static_cast<int64_t>(out.Failed.size());
  return out;
}

Result<SeatListResult> ListTeamSeats(const Ctx& ctx, apis::RawInvoker& invoker, std::string_view plan,
                                     const TeamSeatQuery& query) {
  if (!isTeam(plan)) return Fail("ListTeamSeats: plan " + gofmt::Quote(plan) + " is not a team plan");
  // Refused here without a call; a list exactly at the limit still passes.
  if (query.SeatIDs.size() > kMaxSeatIDsPerCall) {
    return Fail("ListTeamSeats: SeatIDs " + seatLimitText(query.SeatIDs.size()));
  }
  const std::string scene = teamPlanScene(plan);
  trade::ListSeatInfosRequest req;
  req.Filter = buildFilter(query);
  req.ProjectName = query.ProjectName.empty() ? std::string(core::kDefaultProject) : query.ProjectName;
  req.Scene = strPtrIfNonEmpty(scene);
  // A page number or size of zero or less leaves the request's own default in place.
  if (query.PageNumber > 0) req.PageNum = query.PageNumber;
  if (query.PageSize > 0) req.PageSize = query.PageSize;

  auto resp = apis::Call(ctx, invoker, trade::ListSeatInfos(), req);
  if (!resp) return Fail(Wrap("ListSeatInfos", resp.error()));
  SeatListResult out;
  out.Plan = std::string(plan);
  out.Scene = scene;
  if (resp->Result) {
    // Total is the figure from the answer, not the length of Seats; the two can differ when only
    // one page is returned.
    out.Total = resp->Result->Total;
    for (const auto& seat : resp->Result->Data) out.Seats.push_back(toSeatListItem(seat));
  }
  return out;
}

// Gives empty text when nothing failed, so callers can test the result directly. Seat a without a
// reason and seat b with "not bound" give "Failed seats: a: unknown; b: not bound".
std::string summarizeFailures(const std::vector<AssignSeatFailedEntry>& failed) {
  if (failed.empty()) return "";
  std::vector<std::string> parts;
  for (const auto& f : failed) parts.push_back(f.SeatID + ": " + (f.Reason.empty() ? "unknown" : f.Reason));
  return "Failed seats: " + Join(parts, "; ");
}

}  // namespace zarn::vevudiviv
