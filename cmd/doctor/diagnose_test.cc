/*
 * Checks the endpoint and model diagnoses by calling their run functions directly, and the
 * argument count through the command tree. The fixture's factory asks for JSON, so a printed plan
 * is parsed back and compared as a value; key order needs its own check on the raw text, because a
 * parsed object no longer shows it. Refusals are unpacked into exit code, type and message by one
 * helper. The report test swaps the platform for scripted answers and makes the metrics service
 * fail.
 */
#include "base/core/json_library.h"
#include "cmd/doctor/diagnose.h"

#include <gtest/gtest.h>

#include "cmd/doctor/doctor.h"
#include "internal/apis/testing_fakes.h"
#include "internal/cmdutil/fixed_factory.h"
#include "internal/output/exit.h"
#include "internal/service/mtw/mtw.h"

namespace zarn::cmd::doctor {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The refusal's exit code, type and message (1, "error" for a plain error).
std::tuple<int, std::string, std::string> refusal(const Error& err) {
  // AsExitError gives null for a plain error, which then takes the line below. An exit error
  // passed here must carry a Detail, as it is read unconditionally.
  if (const auto* ee = output::AsExitError(err)) return {ee->Code, ee->Detail->Type, ee->Detail->Message};
  return {1, "error", err.Text()};
}

TEST(ParseWindow, DurationsThatArePositive) {
  EXPECT_EQ(*parseWindow(""), 24h);
  EXPECT_EQ(*parseWindow("  "), 24h);
  EXPECT_EQ(*parseWindow(" 90m "), 90min);
  EXPECT_EQ(*parseWindow("1h30m"), 90min);
  // Fractions are accepted: 1.5 × 60 is 90 minutes, the same value as the two spellings above.
  EXPECT_EQ(*parseWindow("1.5h"), 90min);
  struct Case {
    std::string in;
    // Just the start is compared where the duration parser's own text follows the colon.
    std::string want_prefix;
  } cases[] = {
      {"7d", "invalid --window \"7d\": "},
      {" x ", "invalid --window \"x\": "},
      {"0", "--window must be > 0"},
      {"-1h", "--window must be > 0"},
      {"0s", "--window must be > 0"},
  };
  // "7d" fails in the parser, which has no day unit. " x " is quoted as "x", so the text is
  // trimmed before it reaches the message. "0" does parse, without a unit, and is stopped by the
  // check for a positive value.
  for (const auto& c : cases) {
    auto w = parseWindow(c.in);
    ASSERT_FALSE(w) << c.in;
    auto [code, type, message] = refusal(w.error());
    EXPECT_EQ(code, 2);
    EXPECT_EQ(type, "validation");
    EXPECT_TRUE(message.starts_with(c.want_prefix)) << message;
  }
}

class DiagnoseCommands : public ::testing::Test {
 protected:
  // The record shares the fixture's factory, so changes a test makes to its globals or invoker
  // reach the run.
  DiagnoseOptions Options(std::string target, std::string window = "") {
    DiagnoseOptions opts;
    opts.factory = factory;
    opts.target = std::move(target);
    opts.window = std::move(window);
    return opts;
  }

  std::shared_ptr<cmdutil::FixedFactory> factory = [] {
    auto f = std::make_shared<cmdutil::FixedFactory>();
    f->globals->Format = "json";
    return f;
  }();
};

TEST_F(DiagnoseCommands, DryRunPrintsThePlanAndCallsNothing) {
  factory->globals->DryRun = true;  // and no platform client at all
  // The padded id must come out trimmed in the plan below, and the empty window as the 24-hour
  // default.
  ASSERT_FALSE(inferEndpointRun(Options(" ep-m-abc ")));
  const json plan = json::parse(factory->io->OutText());
  EXPECT_EQ(plan, json::parse(R"j({"command":"doctor infer-endpoint","dry_run":true,"endpoint_id":"ep-m-abc",
      "format":"json","window":"24h0m0s","would_call":[
      "Zarn InnerDescribeModelEndpointDetail(id=\"ep-m-abc\")",
      "Zarn GetInferenceUsage(endpoint=\"ep-m-abc\", interval=Hour, window=24h0m0s)",
      "Zarn GetFoundationModel (resolve model_info)",
      "Zarn ListModelRateLimit (quota_pressure.limit)",
      "Zarn ListTelemetryConfigs (resolve MTW workspace_id, soft-dep)",
      "MTW QueryRange × N (errors / error_rate / RPM peak / TPM peak, window=24h0m0s)"]})j"));
  // Keys in alphabetical order.
  const std::string text = factory->io->OutText();
  EXPECT_LT(text.find("\"command\""), text.find("\"dry_run\""));
  EXPECT_LT(text.find("\"format\""), text.find("\"window\""));
}

TEST_F(DiagnoseCommands, DryRunOfAModel) {
  factory->globals->DryRun = true;
  ASSERT_FALSE(modelRun(Options("m", "90m")));
  const json plan = json::parse(factory->io->OutText());
  EXPECT_EQ(plan["model_name"], "m");
  // The window is printed in normal form, not as typed: 90 minutes become one hour and thirty
  // minutes.
  EXPECT_EQ(plan["window"], "1h30m0s");
  EXPECT_EQ(plan["would_call"], json::parse(R"j([
      "Zarn GetFoundationModel(name=\"m\")",
      "Zarn ListEndpoints(filter=foundation_model=\"m\", page-all)",
      "Zarn InnerDescribeModelEndpoints(filter=foundation_model_names=[\"m\"], page-all)",
      "Zarn GetInferenceUsage(model=\"m\", interval=Hour, window=1h30m0s)",
      "Zarn ListModelRateLimit(model=\"m\")",
      "Zarn ListTelemetryConfigs (resolve MTW workspace_id, soft-dep)",
      "MTW QueryRange × N (errors / error_rate / RPM peak, window=1h30m0s)"])j"));
  EXPECT_EQ(plan["would_call"].size(), 7u);
}

TEST_F(DiagnoseCommands, RefusalsBeforeAnyCall) {
  // With a dry run on, a missing check would print a plan and succeed, so these cases show that
  // the arguments are checked first.
  factory->globals->DryRun = true;
  struct Case {
    Error (*run)(const DiagnoseOptions&);
    std::string target, window, message;
  } cases[] = {
      {inferEndpointRun, "  ", "", "endpoint id is required"},
      {modelRun, "", "", "model name is required"},
      {modelRun, "m", "-1h", "--window must be > 0"},
      {inferEndpointRun, "ep-1", "0", "--window must be > 0"},
  };
  for (const auto& c : cases) {
    auto [code, type, message] = refusal(c.run(Options(c.target, c.window)));
    EXPECT_EQ(code, 2);
    EXPECT_EQ(type, "validation");
    EXPECT_EQ(message, c.message);
  }
  // The four runs write to the same stream, so one look at the end catches a plan printed by any
  // of them.
  EXPECT_EQ(factory->io->OutText(), "");
}

TEST_F(DiagnoseCommands, TheClientsErrorIsReturnedUnchanged) {
  // No dry run here, so the diagnosis has to ask for the platform client and meets this error.
  // Code 3 instead of 1 shows that it was not turned into a plain error on the way.
  factory->invoker = Fail(output::ErrAuth("not logged in"));
  auto [code, type, message] = refusal(inferEndpointRun(Options("ep-1")));
  EXPECT_EQ(code, 3);
  EXPECT_EQ(message, "not logged in");
}

TEST(DiagnoseWithoutMetrics, TheReportHasZeroMetrics) {
  auto inv = std::make_shared<apis::ScriptedInvoker>();
  inv->On("GetFoundationModel", json{{"Result", {{"Name", "m"}}}});
  inv->On("ListEndpoints", json{{"Result", {{"Items", json::array()}}}});
  inv->On("InnerDescribeModelEndpoints", json{{"Result", {{"Items", json::array()}}}});
  inv->On("GetInferenceUsage", json{{"Result", {{"Fields", json::array()}, {"Data", json::array()}}}});
  // This answer has no "Result" at all, unlike the ones above, and the diagnosis must still
  // succeed.
  inv->On("ListModelRateLimit", json::object());
  // The other services are built over the scripted invoker; the metrics
  // workspace cannot be made.
  auto f = std::make_shared<cmdutil::FixedFactory>();
  f->invoker = std::shared_ptr<apis::RawInvoker>(inv);
  // Asking the factory for the metrics service now yields an error. The model diagnosis has to
  // carry on without it instead of failing as a whole.
  f->services.Give<mtw::Service>(Fail(std::string("no metrics")));
  DiagnoseOptions opts;
  opts.factory = f;
  opts.target = "m";
  Error err = modelRun(opts);
  ASSERT_FALSE(err) << err.Text();
  const json out = json::parse(f->io->OutText());
  // The errors block is still present, with a zero total and an empty list, so readers of the
  // report need not handle a missing key.
  EXPECT_EQ(out["errors"]["overall"], json::parse(R"({"total":0,"by_error_code":[]})"));
  // An answer without rows still counts as available usage.
  EXPECT_EQ(out["usage"]["available"], true);
  inv->Verify();
}

TEST(DoctorTree, SubcommandsTakeExactlyOneArgument) {
  auto f = std::make_shared<cmdutil::FixedFactory>();
  auto doctor = NewCmdDoctor(f);
  for (const char* sub : {"infer-endpoint", "model"}) {
    // The count is refused before the command's callback runs, so this factory needs no services.
    Error err = doctor->Execute({sub, "a", "b"});
    ASSERT_TRUE(err) << sub;
    EXPECT_EQ(err.Text(), "accepts 1 arg(s), received 2");
  }
}

}  // namespace
}  // namespace zarn::cmd::doctor
