// A stand-in for the platform client: an invoker that answers each target
// from its own queue of scripted answers and keeps every call it got. Safe
// to call from several tasks at once.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "internal/apis/registry.h"

namespace zarn::apis {

class ScriptedInvoker final : public RawInvoker {
 public:
  struct Call {
    std::string protocol;
    std::string target;
    nlohmann::json body;
  };

  // Appends an answer for the next call to `target` that has none yet.
  ScriptedInvoker& On(const std::string& target, Result<nlohmann::json> answer) {
    std::lock_guard<std::mutex> lock(mu_);
    answers_[target].push_back(std::move(answer));
    return *this;
  }

  Result<nlohmann::json> Invoke(const Ctx&, const Protocol& protocol, const std::string& target,
                                const nlohmann::json& body) override {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back({protocol, target, body});
    auto& queue = answers_[target];
    if (queue.empty()) return Fail("no answer scripted for " + target);
    auto next = std::move(queue.front());
    queue.pop_front();
    return next;
  }

  std::vector<Call> Calls() const {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  // The calls to one target, in arrival order.
  std::vector<Call> CallsTo(const std::string& target) const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<Call> out;
    for (const auto& c : calls_) {
      if (c.target == target) out.push_back(c);
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::deque<Result<nlohmann::json>>> answers_;
  std::vector<Call> calls_;
};

}  // namespace zarn::apis
