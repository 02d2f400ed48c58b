// Stand-ins for two services a diagnosis reads: a metrics workspace that
// answers each query from a handler and keeps every query it got, and a
// usage service that answers the inference statistics from a handler.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "internal/service/mtw/mtw.h"
#include "internal/service/usage/usage.h"

namespace zarn::doctor::common {

class FakeMetrics final : public mtw::Service {
 public:
  // What the service says; by default "ws-1" is bound and every query
  // answers no series.
  Result<mtw::PrecheckOutcome> precheck = mtw::PrecheckOutcome{.WorkspaceID = "ws-1"};
  Result<std::string> bound = std::string("ws-1");
  std::function<Result<mtw::QueryOutput>(const mtw::QueryInput&)> answer = [](const mtw::QueryInput&) {
    return Result<mtw::QueryOutput>(mtw::QueryOutput{});
  };

  Result<std::string> EnsureWorkspaceBound(const Ctx&) override {
    std::lock_guard lock(mu_);
    ++ensure_calls;
    return bound;
  }
  Result<mtw::PrecheckOutcome> Precheck(const Ctx&) override {
    std::lock_guard lock(mu_);
    ++precheck_calls;
    return precheck;
  }
  Result<mtw::QueryOutput> Query(const Ctx&, const mtw::QueryInput* input) override {
    std::lock_guard lock(mu_);
    queries.push_back(*input);
    return answer(*input);
  }
  Result<std::string> ResolveWorkspaceID(const Ctx&) override { return bound; }

  std::vector<mtw::QueryInput> queries;
  int ensure_calls = 0;
  int precheck_calls = 0;

 private:
  std::mutex mu_;
};

class FakeUsage final : public usage::Service {
 public:
  std::function<Result<usage::QueryUsageOutput>(const usage::QueryUsageInput&)> answer =
      [](const usage::QueryUsageInput&) { return Result<usage::QueryUsageOutput>(usage::QueryUsageOutput{}); };
  std::vector<usage::QueryUsageInput> inputs;

  Result<usage::QueryVevudIvivUsageDetailsOutput> QueryVevudIvivUsageDetails(
      const Ctx&, const usage::QueryVevudIvivUsageDetailsInput*) override {
    return Fail(std::string("not used"));
  }
  Result<usage::QueryPlanUsageOutput> QueryPlanUsage(const Ctx&, const usage::QueryPlanUsageInput*) override {
    return Fail(std::string("not used"));
  }
  Result<usage::ListPlanSeatsOutput> ListPlanSeats(const Ctx&, const usage::ListPlanSeatsInput*) override {
    return Fail(std::string("not used"));
  }
  Result<usage::QueryUsageOutput> QueryUsage(const Ctx&, const usage::QueryUsageInput* input) override {
    inputs.push_back(*input);
    return answer(*input);
  }
};

// One series of points (timestamp, value) with its labels.
inline mtw::MetricSeries Series(std::map<std::string, std::string> tags, std::vector<mtw::DataPoint> points) {
  return {std::move(tags), std::move(points)};
}

}  // namespace zarn::doctor::common
