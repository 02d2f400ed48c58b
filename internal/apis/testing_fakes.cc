#include "internal/apis/testing_fakes.h"

#include <gtest/gtest.h>

namespace zarn::apis {

ScriptedInvoker::~ScriptedInvoker() {
  // A test that already failed has said what went wrong; what it left
  // unused is a consequence, not news.
  if (!::testing::Test::HasFailure()) Verify();
}

ScriptedInvoker& ScriptedInvoker::On(const std::string& target, Result<nlohmann::json> answer) {
  return OnCall(target, [answer = std::move(answer)](const Ctx&, const nlohmann::json&) { return answer; });
}

ScriptedInvoker& ScriptedInvoker::OnCall(const std::string& target, Handler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  answers_[target].once.push_back(std::move(handler));
  return *this;
}

ScriptedInvoker& ScriptedInvoker::Always(const std::string& target, Result<nlohmann::json> answer) {
  return AlwaysCall(target, [answer = std::move(answer)](const Ctx&, const nlohmann::json&) { return answer; });
}

ScriptedInvoker& ScriptedInvoker::AlwaysCall(const std::string& target, Handler handler) {
  return Standing(target, std::move(handler), false);
}

ScriptedInvoker& ScriptedInvoker::Allow(const std::string& target, Result<nlohmann::json> answer) {
  return Standing(
      target, [answer = std::move(answer)](const Ctx&, const nlohmann::json&) { return answer; }, true);
}

ScriptedInvoker& ScriptedInvoker::Standing(const std::string& target, Handler handler, bool optional) {
  std::lock_guard<std::mutex> lock(mu_);
  auto& script = answers_[target];
  if (script.always && !script.always_used && !script.always_optional) {
    findings_.push_back("the answer to every call of " + target + " was replaced before any call");
  }
  script.always = std::move(handler);
  script.always_used = false;
  script.always_optional = optional;
  return *this;
}

ScriptedInvoker& ScriptedInvoker::OnStream(const std::string& target, std::vector<std::string> chunks, Error end) {
  return OnStreamCall(target, [chunks = std::move(chunks), end = std::move(end)](
                                  const Ctx&, const nlohmann::json&, const StreamCallback& callback) -> Error {
    for (const auto& data : chunks) {
      if (Error err = callback(StreamEvent{"", data})) return err;
    }
    return end;
  });
}

ScriptedInvoker& ScriptedInvoker::OnStreamCall(const std::string& target, StreamHandler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  streams_[target].once.push_back(std::move(handler));
  return *this;
}

Result<nlohmann::json> ScriptedInvoker::Invoke(const Ctx& ctx, const Protocol& protocol, const std::string& target,
                                               const nlohmann::json& body) {
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back({protocol, target, body, ctx.Done()});
    auto& script = answers_[target];
    if (!script.once.empty()) {
      handler = std::move(script.once.front());
      script.once.pop_front();
    } else if (script.always) {
      handler = *script.always;
      script.always_used = true;
    } else {
      findings_.push_back("a call of " + target + " found no answer scripted");
      return Fail("no answer scripted for " + target);
    }
  }
  // Outside the lock: a handler may wait on its context while other calls run.
  return handler(ctx, body);
}

Error ScriptedInvoker::InvokeStreamIter(const Ctx& ctx, const Protocol& protocol, const std::string& target,
                                        const nlohmann::json& body, const StreamCallback& callback) {
  StreamHandler handler;
  {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back({protocol, target, body, ctx.Done()});
    auto& script = streams_[target];
    if (script.once.empty()) {
      findings_.push_back("a stream of " + target + " found no stream scripted");
      return Error::New("no stream scripted for " + target);
    }
    handler = std::move(script.once.front());
    script.once.pop_front();
  }
  return handler(ctx, body, callback);
}

std::vector<ScriptedInvoker::Call> ScriptedInvoker::Calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

std::vector<ScriptedInvoker::Call> ScriptedInvoker::CallsTo(const std::string& target) const {
  std::vector<Call> out;
  for (auto& c : Calls()) {
    if (c.target == target) out.push_back(std::move(c));
  }
  return out;
}

std::vector<nlohmann::json> ScriptedInvoker::Bodies(const std::string& target) const {
  std::vector<nlohmann::json> out;
  for (auto& c : CallsTo(target)) out.push_back(std::move(c.body));
  return out;
}

void ScriptedInvoker::Verify() {
  std::vector<std::string> findings;
  {
    std::lock_guard<std::mutex> lock(mu_);
    findings.swap(findings_);
    for (auto& [target, script] : answers_) {
      if (!script.once.empty()) {
        findings.push_back(std::to_string(script.once.size()) + " answer(s) for " + target + " never asked for");
        script.once.clear();
      }
      if (script.always && !script.always_used && !script.always_optional) {
        findings.push_back("the answer to every call of " + target + " never asked for");
        script.always_used = true;
      }
    }
    for (auto& [target, script] : streams_) {
      if (!script.once.empty()) {
        findings.push_back(std::to_string(script.once.size()) + " stream(s) of " + target + " never asked for");
        script.once.clear();
      }
    }
  }
  for (const auto& f : findings) ADD_FAILURE() << "scripted invoker: " << f;
}

namespace {

class Plain final : public RawInvoker {
 public:
  explicit Plain(std::shared_ptr<ScriptedInvoker> inner) : inner_(std::move(inner)) {}
  Result<nlohmann::json> Invoke(const Ctx& ctx, const Protocol& protocol, const std::string& target,
                                const nlohmann::json& body) override {
    return inner_->Invoke(ctx, protocol, target, body);
  }

 private:
  std::shared_ptr<ScriptedInvoker> inner_;
};

}  // namespace

std::shared_ptr<RawInvoker> WithoutStreaming(std::shared_ptr<ScriptedInvoker> invoker) {
  return std::make_shared<Plain>(std::move(invoker));
}

}  // namespace zarn::apis
