/*
 * Checks the plan commands on two levels. The parse tests hand option structs straight to the
 * parsers and compare trimmed values or exact refusal texts, so changing a message or the order of
 * checks shows up here. The run tests send whole command lines through the shortcut tree, with
 * canned platform replies on a fake invoker, and then look at the exit error, the printed output
 * and the recorded calls. Replies have to be registered with On before Execute, since the command
 * asks for them while it runs.
 */
#include "shortcuts/plans/team.h"

#include <gtest/gtest.h>

#include "internal/output/exit.h"
#include "shortcuts/common/testing_fakes.h"
#include "shortcuts/plans/plans.h"

namespace zarn::plans {
namespace {

using nlohmann::json;

// The validation message of a refusal, or a note of what else came back.
template <class T>
std::string Refusal(const Result<T>& r) {
  // Each way out gives text rather than failing, so one EXPECT_EQ in the caller shows what came
  // back instead of the expected message: an accepted value, a plain error or another exit code.
  if (r) return "<accepted>";
  const auto* ee = output::AsExitError(r.error());
  if (ee == nullptr || !ee->Detail) return "<not an exit error> " + r.error().Text();
  // The message is handed back only for code 2 and type "validation", so a matching text proves
  // both of those as well.
  if (ee->Code != 2 || ee->Detail->Type != "validation") return "<code " + std::to_string(ee->Code) + ">";
  return ee->Detail->Message;
}

// A row with an empty refusal must parse into `want`; in the other rows `want` is unused. The
// first `=` and the first `:` do the splitting: "s1=42=x" gives the user id "42=x", and
// "s1=42:al:ice" gives the name "al:ice". Refusals quote the trimmed argument, so "s1= " is
// reported as "s1=".
TEST(ParseBindArg, Forms) {
  struct Case {
    std::string in;
    vevudiviv::AssignBinding want;
    std::string refusal;
  } cases[] = {
      {" s1 = 42 : alice ", {"s1", "42", "alice"}, ""},
      {"s1=42", {"s1", "42", ""}, ""},
      {"s1=42:", {"s1", "42", ""}, ""},  // an empty name is looked up
      {"s1=42:al:ice", {"s1", "42", "al:ice"}, ""},
      {"s1=42=x", {"s1", "42=x", ""}, ""},
      {"a,b=7", {"a,b", "7", ""}, ""},  // commas do not split bindings
      {" s1 ", {}, "--bind \"s1\" must be in the form seat-id=user-id[:user-name]"},
      {"=42", {}, "--bind \"=42\" must have non-empty seat-id and user-id on both sides of `=`"},
      {"s1= ", {}, "--bind \"s1=\" must have non-empty seat-id and user-id on both sides of `=`"},
      {"s1=:alice", {}, "--bind \"s1=:alice\" has empty user-id (left side of `:`)"},
  };
  for (const auto& c : cases) {
    auto got = parseBindArg(c.in);
    if (!c.refusal.empty()) {
      EXPECT_EQ(Refusal(got), c.refusal) << c.in;
      continue;
    }
    // ASSERT rather than EXPECT, because the lines below dereference the result; a failure here
    // ends the whole test, later rows included.
    ASSERT_TRUE(got) << c.in << ": " << got.error().Text();
    EXPECT_EQ(got->SeatID, c.want.SeatID) << c.in;
    EXPECT_EQ(got->UserID, c.want.UserID) << c.in;
    EXPECT_EQ(got->UserName, c.want.UserName) << c.in;
  }
}

TEST(ParseSeatAssignInput, PlanBindingsAndProject) {
  // The plan is trimmed and lowercased, so " Coding-Plan-TEAM " is accepted as "coding-plan-team".
  auto ok = parseSeatAssignInput({.plan = " Coding-Plan-TEAM ", .binds = {"s1=1", "s2=2:b"}, .project_name = " p "});
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(ok->plan, "coding-plan-team");
  EXPECT_EQ(ok->bindings.size(), 2u);
  EXPECT_EQ(ok->project_name, "p");

  // A known personal plan and an unknown word are refused with different messages. Among "s1=1",
  // "bad", "s1=2" the malformed binding is reported, not the repeated seat. Seat ids are compared
  // after trimming, so "s1=1" and " s1 =2:x" clash.
  const std::pair<SeatAssignOptions, std::string> refused[] = {
      {{.plan = " ", .binds = {"s1=1"}}, "--plan is required"},
      {{.plan = "team", .binds = {"s1=1"}}, "--plan must be one of agent-plan-team / coding-plan-team, got \"team\""},
      {{.plan = "Agent-Plan", .binds = {"s1=1"}},
       "--plan \"agent-plan\" is not a team plan; seat-assign only supports agent-plan-team / coding-plan-team"},
      {{.plan = "agent-plan-team"}, "--bind is required (use --bind seat-id=user-id, repeatable for batch)"},
      {{.plan = "agent-plan-team", .binds = {"s1=1", "bad", "s1=2"}},
       "--bind \"bad\" must be in the form seat-id=user-id[:user-name]"},
      {{.plan = "agent-plan-team", .binds = {"s1=1", " s1 =2:x"}},
       "--bind specifies SeatID \"s1\" more than once; server rejects duplicates"},
  };
  for (const auto& [opts, message] : refused) EXPECT_EQ(Refusal(parseSeatAssignInput(opts)), message);
}

TEST(ParseSeatListInput, ChecksRunInOrder) {
  // Blank pieces of the id list are dropped while repeats and order stay: " a, ,b,a " becomes a,
  // b, a.
  auto ok = parseSeatListInput({.plan = "coding-plan-team", .tier = " PRO ", .seat_ids = " a, ,b,a ",
                                .user_name = " al ", .seat_status = 1, .billing_status = 4, .project_name = " p ",
                                .page_number = 2, .page_size = 5});
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(ok->query.Tier, "pro");
  EXPECT_EQ(ok->query.SeatIDs, (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_EQ(ok->query.UserName, "al");
  EXPECT_EQ(ok->query.SeatStatus, 1);
  EXPECT_EQ(ok->query.BillingStatus, 4);
  EXPECT_EQ(ok->query.ProjectName, "p");
  EXPECT_EQ(ok->query.PageNumber, 2);
  EXPECT_EQ(ok->query.PageSize, 5);
  // A list of nothing but commas and blanks means no seat filter here. A status that was not given
  // reaches the query as 0, whereas an explicit 0 is refused below; the optional fields keep the
  // two apart.
  auto bare = parseSeatListInput({.plan = "agent-plan-team", .seat_ids = " , ,"});
  ASSERT_TRUE(bare) << bare.error().Text();
  EXPECT_TRUE(bare->query.SeatIDs.empty());
  EXPECT_EQ(bare->query.SeatStatus, 0);

  // Ids s0 to s1000, each followed by a comma; the empty piece after the last comma is not
  // counted, so the refusal says 1001, one above the limit.
  std::string many;
  for (int i = 0; i < 1001; ++i) many += "s" + std::to_string(i) + ",";
  // The tier is checked against the plan: "max" is a tier of agent-plan-team, yet it is refused
  // for coding-plan-team.
  const std::pair<SeatListOptions, std::string> refused[] = {
      {{.plan = "coding-plan"},
       "--plan \"coding-plan\" is not a team plan; seat-list only supports agent-plan-team / coding-plan-team"},
      {{.plan = "coding-plan-team", .tier = "max"},
       "--type \"max\" not allowed for --plan \"coding-plan-team\" (agent-plan-team takes small/medium/large/max; "
       "coding-plan-team takes lite/pro)"},
      {{.plan = "agent-plan-team", .seat_ids = many}, "--seat-ids exceeds single-call limit 1000 (got 1001)"},
      {{.plan = "agent-plan-team", .seat_status = 0}, "--seat-status must be 1 (Idle) or 2 (Active), got 0"},
      {{.plan = "agent-plan-team", .seat_status = 3}, "--seat-status must be 1 (Idle) or 2 (Active), got 3"},
      {{.plan = "agent-plan-team", .billing_status = 5},
       "--billing-status must be 1 (Pending) / 2 (Running) / 3 (Expired) / 4 (Reclaimed), got 5"},
      {{.plan = "agent-plan-team", .page_number = 0}, "--page-number must be >= 1, got 0"},
      {{.plan = "agent-plan-team", .page_size = -1}, "--page-size must be >= 1, got -1"},
      // The first failing check wins.
      {{.plan = "agent-plan-team", .seat_status = 9, .page_number = 0},
       "--seat-status must be 1 (Idle) or 2 (Active), got 9"},
  };
  for (const auto& [opts, message] : refused) EXPECT_EQ(Refusal(parseSeatListInput(opts)), message);
}

TEST(ParseTeamRotateInput, ScopeAndLimits) {
  // A blank value selects the scope "self" with no ids, while any accepted list selects "admin".
  auto self = parseTeamRotateInput({.seat_ids = "   "});
  ASSERT_TRUE(self);
  EXPECT_EQ(self->scope, "self");
  EXPECT_TRUE(self->seat_ids.empty());
  auto admin = parseTeamRotateInput({.seat_ids = " a, b ,a"});
  ASSERT_TRUE(admin);
  EXPECT_EQ(admin->scope, "admin");
  EXPECT_EQ(admin->seat_ids, (std::vector<std::string>{"a", "b", "a"}));  // repeats are the service's to refuse
  // The same id 1001 times: the limit counts entries, not distinct seats.
  std::string many;
  for (int i = 0; i < 1001; ++i) many += "s,";
  // Unlike in seat-list, a value of only commas is an error rather than "not given", so it can't
  // silently fall back to the caller's own seat.
  EXPECT_EQ(Refusal(parseTeamRotateInput({.seat_ids = " , , "})),
            "--seat-ids must contain at least one non-empty seat ID, got \", ,\"");
  EXPECT_EQ(Refusal(parseTeamRotateInput({.seat_ids = many})), "--seat-ids exceeds single-call limit 1000 (got 1001)");
}

common::RecordsRun TeamRun() {
  core::CliConfig cfg;
  cfg.APIKey = "k";
  return common::RecordsRun(Shortcuts(), cfg);
}

TEST(SeatAssignRun, APartialGrantPrintsTheResultThenExitsFive) {
  // Three seats are bound, one succeeds and two fail. s2 comes back without a FailedReason, which
  // the hint shows as "unknown".
  auto run = TeamRun();
  run.invoker->On("GrantSeats", json::parse(R"({"Result":{"SuccessItems":[{"SeatID":"s3","ApiKey":"zk-3"}],
      "FailedItems":[{"SeatID":"s1","FailedReason":"quota"},{"SeatID":"s2"}]}})"));
  Error err = run.root->Execute(
      {"plans", "team", "seat-assign", "--plan", "agent-plan-team", "--bind", "s1=1:a", "--bind", "s2=2:b",
       "--bind", "s3=3:c", "--project-name", "p9"});
  const auto* ee = output::AsExitError(err);
  // Stops the test before the null pointer would be dereferenced.
  ASSERT_NE(ee, nullptr) << err.Text();
  EXPECT_EQ(ee->Code, 5);
  EXPECT_EQ(ee->Detail->Type, "grant_seats_partial");
  EXPECT_EQ(ee->Detail->Message, "grant_seats had 2 failure(s) (success=1)");
  EXPECT_EQ(ee->Detail->Hint, "Failed seats: s1: quota; s2: unknown");
  EXPECT_EQ(run.invoker->Bodies("GrantSeats").at(0)["ProjectName"], "p9");
  // The command's own --project-name leaves the global option alone.
  EXPECT_EQ(run.factory->globals->ProjectName, "");
  // The result has to be on the output even though Execute returned an error, because the new key
  // of s3 is in it.
  auto printed = json::parse(run.out.str());
  EXPECT_EQ(printed["success"][0], json::parse(R"({"seat_id":"s3","api_key":"zk-3"})"));
  EXPECT_EQ(printed["failed_count"], 2);
}

TEST(TeamRotateRun, APartialRotationExitsFiveAndASeatlessCallerGetsTheHint) {
  auto run = TeamRun();
  run.invoker->On("RegenerateEnterpriseZidoziRuroApikey",
                  json::parse(R"({"Result":{"SuccessItems":[{"SeatID":"a","ApiKey":"zk-a"},{"SeatID":"b","ApiKey":"zk-b"}],
                                  "FailedItems":[{"SeatID":"c","FailedReason":"expired"}]}})"));
  Error err = run.root->Execute({"plans", "team", "rotate-apikey", "--seat-ids", "a,b,c", "--yes"});
  const auto* ee = output::AsExitError(err);
  ASSERT_NE(ee, nullptr) << err.Text();
  EXPECT_EQ(ee->Code, 5);
  EXPECT_EQ(ee->Detail->Type, "rotate_apikey_partial");
  EXPECT_EQ(ee->Detail->Message, "rotate had 1 failure(s) (success=2)");
  EXPECT_EQ(ee->Detail->Hint, "Failed seats: c: expired");

  // A second run with its own invoker: without --seat-ids the caller's own seat is looked up, and
  // the empty reply means there is none. That is a validation exit with code 2, and nothing is
  // printed.
  auto seatless = TeamRun();
  seatless.invoker->On("GetSeatInfo", json::object());
  Error none = seatless.root->Execute({"plans", "team", "rotate-apikey", "--yes"});
  const auto* ne = output::AsExitError(none);
  ASSERT_NE(ne, nullptr) << none.Text();
  EXPECT_EQ(ne->Code, 2);
  EXPECT_EQ(ne->Detail->Type, "validation");
  EXPECT_EQ(ne->Detail->Message, "no Vevud Iviv 企业版 seat bound to current identity");
  EXPECT_EQ(ne->Detail->Hint,
            "Subscribe agent-plan-team or have an admin grant a seat first; admins can also rotate specific seats by "
            "passing --seat-ids.");
  EXPECT_EQ(seatless.out.str(), "");
}

TEST(TeamRotateRun, RepeatedIdsAreRefusedByTheServiceAfterConfirmation) {
  auto run = TeamRun();
  Error err = run.root->Execute({"plans", "team", "rotate-apikey", "--seat-ids", "a,a", "--yes"});
  // The duplicate passes the parser and is refused further down, so it arrives as a plain error
  // with the command and service names in front, not as an exit error.
  EXPECT_EQ(output::AsExitError(err), nullptr);
  EXPECT_EQ(err.Text(), "plans team rotate-apikey: RotateTeamSeatAPIKeys: duplicate SeatID \"a\" in input");
  // No recorded call means that the refusal came before any request went out.
  EXPECT_TRUE(run.invoker->Calls().empty());
}

}  // namespace
}  // namespace zarn::plans
