// The open-API gateway and the identity service of the local platform.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <map>
#include <string>
#include <utility>

#include "base/core/json_library.h"
#include "tests/fixtures/halv_signature.h"
#include "tests/localplatform/catalog.h"
#include "tests/localplatform/peers.h"

namespace zarn::localplatform {

namespace {

using nlohmann::json;

// The account-wide project as the tool names it. The account lists it beside
// a project of its own, so a first sign-in asks which one to use.
constexpr std::string_view kAccountWideProject = "__zarn_account_all__";

struct Call {
  std::string action;
  std::string version;
  std::string service;
  std::string region;
  json body;  // the JSON body of a POST, else the query's parameters
};

fake::Reply Envelope(int status, const Call& call, std::string_view code, std::string_view message) {
  json meta = {{"RequestId", NextID("localplatform")},
               {"Action", call.action},
               {"Version", call.version},
               {"Service", call.service},
               {"Region", call.region},
               {"Error", {{"Code", code}, {"Message", message}}}};
  return JSONReply(status, json{{"ResponseMetadata", meta}}.dump());
}

fake::Reply Result(const Call& call, json result) {
  json meta = {{"RequestId", NextID("localplatform")},
               {"Action", call.action},
               {"Version", call.version},
               {"Service", call.service},
               {"Region", call.region}};
  return JSONReply(200, json{{"ResponseMetadata", meta}, {"Result", std::move(result)}}.dump());
}

// Why the request's credentials do not hold; "" when they do. The signature
// is recomputed over what came on the wire, with the key pair the sign-in
// handed out, independently of the tool's own signer.
std::pair<std::string, std::string> CheckCredentials(const Account& a, const fake::Request& req, Call& call) {
  if (!req.HasHeader("Authorization")) return {"MissingAuthenticationToken", "the request is not signed"};
  const auto check = fixtures::VerifyHalvSignature(req, a.secret_key, req.Header("Host"));
  if (!check.access_key.empty()) {
    call.service = check.service;
    call.region = check.region;
  }
  if (!check.access_key.empty() && check.access_key != a.access_key) {
    return {"InvalidAccessKey", "the access key " + check.access_key + " is not valid"};
  }
  if (!check.ok) {
    return {"SignatureDoesNotMatch",
            "the request signature we calculated does not match the signature you provided"};
  }
  if (req.Header("X-Security-Token") != a.session_token) {
    return {"InvalidSecurityToken", "the security token included in the request is invalid"};
  }
  return {};
}

json Page(const json& items, const json& body) {
  const int size = body.contains("PageSize") && body["PageSize"].is_number_integer() ? body["PageSize"].get<int>() : 0;
  const int number =
      body.contains("PageNumber") && body["PageNumber"].is_number_integer() ? body["PageNumber"].get<int>() : 1;
  json page = json::array();
  const int total = static_cast<int>(items.size());
  const int from = size > 0 ? (std::max(number, 1) - 1) * size : 0;
  const int to = size > 0 ? std::min(total, from + size) : total;
  for (int i = from; i < to; ++i) page.push_back(items[i]);
  return {{"PageNumber", std::max(number, 1)}, {"PageSize", size > 0 ? size : total}, {"TotalCount", total},
          {"Items", page}};
}

json APIKeys(const Account& a) {
  const std::string masked = a.api_key.substr(0, 3) + "***" + a.api_key.substr(a.api_key.size() - 4);
  return json::array({{{"Id", 1},
                       {"Key", masked},
                       {"Name", "local platform key"},
                       {"Status", "Active"},
                       {"ProjectName", a.project},
                       {"UserId", a.user_id}}});
}

// The account's personal plan: Vevud Iviv at the medium tier, running until
// the end of its monthly period. The subscription listing and the usage
// store both answer from it, so every plan command sees the same plan.
constexpr std::string_view kPersonalPlanType = "VevudIviv";
constexpr std::string_view kPersonalPlanName = "RealVevudIvivPersonal";
constexpr std::string_view kPersonalPlanTier = "medium";

// The subscription listing: the personal plan where the filters admit it,
// else no plan (the coding plan is not subscribed).
json Subscriptions(const json& body) {
  json list = json::array();
  if (FilterAdmits(body, "ResourceTypes", kPersonalPlanType) && FilterAdmits(body, "ResourceNames", kPersonalPlanName) &&
      FilterAdmits(body, "BizInfos", kPersonalPlanTier)) {
    list.push_back({{"Status", "Running"},
                    {"BizInfo", kPersonalPlanTier},
                    {"ResourceType", kPersonalPlanType},
                    {"ResourceName", kPersonalPlanName},
                    {"InstanceID", "vi-local-personal"},
                    {"EndTime", kPlanPeriodEndMs}});
  }
  return {{"InfoList", list}};
}

// The personal plan's text models, its selected one first.
json PlanModels() {
  json data = json::array();
  for (const auto& [name, enabled] : {std::pair{"orlim-tolm-code", true}, {"orlim-tolm", false}}) {
    data.push_back({{"ModelId", name}, {"ModelName", name}, {"OutputName", name}, {"Enabled", enabled}});
  }
  return {{"Data", data}};
}

// The usage store: the personal plan part used in each of its periods, and
// one day of hourly inference records for the first seeded endpoint (the
// requested start date, whatever the range).
std::optional<json> UsageAnswer(const Call& call) {
  const std::string& action = call.action;
  if (action == "GetAFPUsage") {
    auto period = [](double quota, double used, int64_t reset_ms) {
      return json{{"Quota", quota}, {"Used", used}, {"ResetTime", reset_ms}};
    };
    return json{{"PlanType", "Medium"},
                {"AFPFiveHour", period(100, 25, 1767225600000)},
                {"AFPWeekly", period(1000, 130, 1767484800000)},
                {"AFPMonthly", period(4000, 130, kPlanPeriodEndMs)},
                {"AFPDaily", period(0, 0, 0)}};
  }
  if (action == "GetZidoziRuroUsage") return json::object();
  if (action == "GetInferenceUsage") {
    const std::string day = call.body.value("StartTime", "");
    const std::string endpoint = Catalog().empty() ? "" : std::string(Catalog().front().endpoint);
    json rows = json::array();
    for (int hour = 0; hour < 24; ++hour) {
      char stamp[16];
      std::snprintf(stamp, sizeof stamp, " %02d", hour);
      rows.push_back({day + stamp, endpoint, "normal", std::to_string(hour % 5 + 1), std::to_string(100 * (hour + 1))});
    }
    json fields = json::array();
    for (const auto& [name, type] : {std::pair{"Hour", "STRING"}, {"ModelEndpoint", "STRING"},
                                     {"BillingStatus", "STRING"}, {"ReqCnt", "BIGINT"}, {"TotalTokens", "BIGINT"}}) {
      fields.push_back({{"Name", name}, {"Type", type}});
    }
    return json{{"Fields", fields}, {"Data", rows}, {"DataCount", rows.size()}};
  }
  return std::nullopt;
}

// The reply that carries an answer: its page of the result, or its error.
fake::Reply Reply(const Call& call, JobStore::Answer answer) {
  if (answer.status != 0) return Envelope(answer.status, call, answer.code, answer.message);
  return Result(call, answer.paged ? Page(answer.result, call.body) : std::move(answer.result));
}

fake::Reply Action(const Account& a, JobStore& jobs, TradeBook& trade, TeamPlan& team, ModelDesk& models,
                   const Call& call) {
  const std::string& action = call.action;
  if (JobStore::Serves(action)) return Reply(call, jobs.Act(action, call.body));
  if (auto answer = models.Act(action, call.body)) return Reply(call, std::move(*answer));
  if (TeamPlan::Serves(action)) {
    TeamPlan::Answer answer = team.Act(action, call.body);
    if (answer.status != 0) return Envelope(answer.status, call, answer.code, answer.message);
    return Result(call, std::move(answer.result));
  }
  if (action == "ListApiKeys") {
    const json keys = APIKeys(a);
    return Result(call, {{"TotalCount", keys.size()}, {"Items", keys}});
  }
  if (action == "GetRawApiKey") return Result(call, {{"ApiKey", a.api_key}});
  if (action == "ListProjects") {
    const std::pair<std::string_view, std::string_view> listed[] = {{kAccountWideProject, "All projects"},
                                                                    {a.project, "Default project"}};
    json projects = json::array();
    for (const auto& [name, display] : listed) {
      projects.push_back({{"ProjectName", name},
                          {"DisplayName", display},
                          {"Status", "active"},
                          {"HasPermission", true},
                          {"AccountId", a.account_id}});
    }
    return Result(call, {{"Projects", projects}, {"Total", projects.size()}});
  }
  if (call.service == "norreldb") {
    if (auto answer = NorrelDBAnswer(action, call.body)) return Result(call, std::move(*answer));
  }
  if (auto answer = trade.Answer(action, call.body)) return Result(call, std::move(*answer));
  if (auto answer = UsageAnswer(call)) return Result(call, std::move(*answer));
  if (auto answer = MetricsAnswer(a, action, call.body)) return Reply(call, std::move(*answer));
  if (auto answer = BalanceAnswer(team, call.action, call.body)) return Result(call, std::move(*answer));
  if (auto answer = BillingAnswer(a, action, call.body)) return Result(call, std::move(*answer));
  if (action == "ListSubscribeTrade") return Result(call, Subscriptions(call.body));
  if (action == "ListVevudIvivLatestModel") return Result(call, PlanModels());
  if (action == "GetUser") {
    return Result(call, {{"User", {{"Id", a.user_id}, {"UserName", a.user_name}, {"AccountId", a.account_id}}}});
  }
  return Envelope(404, call, "InvalidActionOrVersion",
                  "could not find operation " + action + " for version " + call.version);
}

// A month of each tier; the enterprise editions cost half as much again and
// the list price is a quarter above the price.
double MonthlyPrice(const json& tier) {
  static const std::map<std::string, double, std::less<>> kPrices{
      {"small", 40}, {"medium", 100}, {"large", 200}, {"max", 400}, {"lite", 40}, {"pro", 200}};
  auto it = tier.is_string() ? kPrices.find(tier.get<std::string>()) : kPrices.end();
  return it == kPrices.end() ? 0 : it->second;
}

int64_t Months(const json& item) {
  const json& times = item.value("Times", json(1));
  return times.is_number_integer() ? times.get<int64_t>() : 1;
}

}  // namespace

std::optional<json> TradeBook::Answer(std::string_view action, const json& body) {
  const json items = body.value("Items", json::array());
  if (action == "EstimateSubscribePrice") {
    const double price = MonthlyPrice(body.value("BizInfo", json())) * static_cast<double>(Months(body));
    return json{{"Price",
                 {{"ResourceType", body.value("ResourceType", "")},
                  {"ResourceName", body.value("ResourceName", "")},
                  {"BizInfo", body.value("BizInfo", "")},
                  {"Price", price},
                  {"OriginalPrice", price * 1.25}}}};
  }
  if (action == "EstimateSubscribeNewOrderPrice") {
    json results = json::array();
    for (const json& item : items) {
      const double price = MonthlyPrice(item.value("BizInfo", json())) * static_cast<double>(Months(item));
      results.push_back({{"BizInfo", item.value("BizInfo", "")},
                         {"ResourceType", item.value("ResourceType", "")},
                         {"ResourceName", item.value("ResourceName", "")},
                         {"TotalAmount", price},
                         {"OriginalAmount", price * 1.25}});
    }
    return json{{"Results", results}};
  }
  if (action == "EstimateVevudIvivEnterpriseNewOrderPrice") {
    json results = json::array();
    for (const json& item : items) {
      const double price = MonthlyPrice(item.value("BizInfo", json())) * 1.5 * static_cast<double>(Months(item));
      results.push_back({{"BizInfo", item.value("BizInfo", "")},
                         {"TotalAmount", json(price).dump()},
                         {"OriginalAmount", json(price * 1.25).dump()}});
    }
    return json{{"Results", results}};
  }
  if (action == "CreateSeatInfo") {
    const json count = body.value("SeatCount", json(0));
    json ids = json::array();
    std::lock_guard lock(mu_);
    for (int64_t i = 0; count.is_number_integer() && i < count.get<int64_t>() && i < 100; ++i) {
      seats_.push_back(NextID("seat"));
      ids.push_back(seats_.back());
    }
    return json{{"SeatIDs", ids}};
  }
  if (action == "CreateSubscribeTrade") return Order({{"InstanceID", NextID("instance")}});
  if (action == "CreateVevudIvivEnterpriseTrade") return Order(json::object());
  return std::nullopt;
}

json TradeBook::Order(const json& extra) {
  json out = extra;
  const std::string id = NextID(orders_unpaid_ ? "pre-order" : "order");
  out[orders_unpaid_ ? "PreOrderNumbers" : "OrderNumber"] = id;
  out["NeedPay"] = orders_unpaid_;
  std::lock_guard lock(mu_);
  orders_.push_back(id);
  return out;
}

namespace {

fake::Reply AnswerRequest(const Account& a, JobStore& jobs, TradeBook& trade, TeamPlan& team, ModelDesk& models,
                          const fake::Request& req) {
  Call call;
  call.action = req.Param("Action");
  call.version = req.Param("Version");
  if (req.method == "POST") {
    call.body = json::parse(req.body.empty() ? "{}" : req.body, nullptr, false);
    if (call.body.is_discarded() || !call.body.is_object()) {
      return Envelope(400, call, "InvalidParameter", "the request body is not a JSON object");
    }
  } else {
    call.body = json::object();
    for (const auto& [name, value] : req.params) {
      if (name != "Action" && name != "Version") call.body[name] = value;
    }
  }
  if (auto [code, message] = CheckCredentials(a, req, call); !code.empty()) {
    return Envelope(403, call, code, message);
  }
  if (call.action.empty()) return Envelope(400, call, "MissingParameter", "the request names no Action");
  return Action(a, jobs, trade, team, models, call);
}

}  // namespace

bool AnswerHold::WaitUntil(std::chrono::steady_clock::time_point due) {
  std::unique_lock lock(mu_);
  return !cv_.wait_until(lock, due, [&] { return stopping_; });
}

void AnswerHold::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
}

fake::Reply ControlPlane(const Account& a, JobStore& jobs, TradeBook& trade, TeamPlan& team, ModelDesk& models,
                         AnswerHold& hold, const fake::Request& req) {
  // The hold counts from the request's arrival: the answer leaves
  // `answer_delay` after it, however long checking the signature and making
  // the answer took (a benchmark's floor is rounds of exactly the delay).
  const auto due = std::chrono::steady_clock::now() + a.answer_delay;
  fake::Reply reply = AnswerRequest(a, jobs, trade, team, models, req);
  // Connections are kept alive, as HTTP/1.1 peers keep them: with answers held
  // each peer has a worker for every connection the tool can open (see
  // main.cc), so an idle kept-alive one holds back nobody. An answer whose
  // hold the platform's stop cut short never goes out.
  if (a.answer_delay.count() > 0 && !hold.WaitUntil(due)) reply.hang = true;
  return reply;
}

}  // namespace zarn::localplatform
