// A scripted platform client in place of the real one: each target answers
// from a handler, every call is recorded, and streams hand each scripted
// chunk to the callback.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/apis/registry.h"

namespace zarn::experience {

class FakeInvoker : public apis::StreamingIterInvoker {
 public:
  struct Call {
    std::string protocol;
    std::string target;
    nlohmann::json body;
  };
  using Handler = std::function<Result<nlohmann::json>(const nlohmann::json& body)>;

  // Answers every call of `target` with the handler's result.
  void On(const std::string& target, Handler h) { handlers_[target] = std::move(h); }
  // Answers every call of `target` with `answer`.
  void Answer(const std::string& target, nlohmann::json answer) {
    On(target, [answer](const nlohmann::json&) -> Result<nlohmann::json> { return answer; });
  }
  // The chunks (their Data) a stream of `target` delivers, then `end`.
  void Stream(const std::string& target, std::vector<std::string> chunks, Error end = {}) {
    streams_[target] = {std::move(chunks), std::move(end)};
  }

  std::vector<Call> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // The bodies sent to `target`, in order.
  std::vector<nlohmann::json> Bodies(const std::string& target) const {
    std::vector<nlohmann::json> out;
    for (const auto& c : Calls()) {
      if (c.target == target) out.push_back(c.body);
    }
    return out;
  }

  Result<nlohmann::json> Invoke(const Ctx&, const apis::Protocol& protocol, const std::string& target,
                                const nlohmann::json& body) override {
    {
      std::lock_guard lock(mu_);
      calls_.push_back({protocol, target, body});
    }
    auto it = handlers_.find(target);
    if (it == handlers_.end()) return Fail("no answer scripted for " + target);
    return it->second(body);
  }

  Error InvokeStreamIter(const Ctx&, const apis::Protocol& protocol, const std::string& target,
                         const nlohmann::json& body, const apis::StreamCallback& callback) override {
    {
      std::lock_guard lock(mu_);
      calls_.push_back({protocol, target, body});
    }
    auto it = streams_.find(target);
    if (it == streams_.end()) return Error::New("no stream scripted for " + target);
    for (const auto& data : it->second.first) {
      if (Error e = callback(apis::StreamEvent{"", data})) return e;
    }
    return it->second.second;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Call> calls_;
  std::map<std::string, Handler> handlers_;
  std::map<std::string, std::pair<std::vector<std::string>, Error>> streams_;
};

}  // namespace zarn::experience
