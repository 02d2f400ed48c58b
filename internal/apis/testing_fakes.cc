/*
 * Implements an invoker for tests that answers from a script. Scripting calls store answers per
 * target and return the invoker so that they chain; Invoke and InvokeText then draw on them
 * through Take, which records the call, picks the answer and notes a finding when there is none.
 * Streams share the call record but have queues of their own, without standing answers. One mutex
 * guards all this state, and handlers run after it is released. Findings gather until Verify
 * reports them, at the latest on destruction.
 */
#include "internal/apis/testing_fakes.h"

#include <gtest/gtest.h>

#include "base/jsonx/json.h"
#include "internal/apis/zarnruntime/record_invoker.h"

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
  answers_[target].once.push_back({std::move(handler), std::nullopt});
  return *this;
}

ScriptedInvoker& ScriptedInvoker::OnText(const std::string& target, std::string text) {
  std::lock_guard<std::mutex> lock(mu_);
  // The null handler marks a text answer. Take puts a parsing handler in its place unless the text
  // itself is to be handed over.
  answers_[target].once.push_back({nullptr, std::move(text)});
  return *this;
}

ScriptedInvoker& ScriptedInvoker::AlwaysText(const std::string& target, std::string text) {
  return Standing(target, {nullptr, std::move(text)}, false);
}

ScriptedInvoker& ScriptedInvoker::HandsText(bool hands_text) {
  std::lock_guard<std::mutex> lock(mu_);
  hands_text_ = hands_text;
  return *this;
}

ScriptedInvoker& ScriptedInvoker::Always(const std::string& target, Result<nlohmann::json> answer) {
  // The lambda returns a copy of the answer it captured, so the same handler can serve call after
  // call.
  return AlwaysCall(target, [answer = std::move(answer)](const Ctx&, const nlohmann::json&) { return answer; });
}

ScriptedInvoker& ScriptedInvoker::AlwaysCall(const std::string& target, Handler handler) {
  return Standing(target, {std::move(handler), std::nullopt}, false);
}

ScriptedInvoker& ScriptedInvoker::Allow(const std::string& target, Result<nlohmann::json> answer) {
  return Standing(
      target, {[answer = std::move(answer)](const Ctx&, const nlohmann::json&) { return answer; }, std::nullopt},
      true);
}

ScriptedInvoker& ScriptedInvoker::Standing(const std::string& target, Answer answer, bool optional) {
  std::lock_guard<std::mutex> lock(mu_);
  auto& script = answers_[target];
  // Only the latest standing answer is kept, so Verify could not see that an earlier one went
  // unused; the finding is noted here instead. An answer that was already used, or that came from
  // Allow, is replaced without one.
  if (script.always && !script.always_used && !script.always_optional) {
    findings_.push_back("the answer to every call of " + target + " was replaced before any call");
  }
  script.always = std::move(answer);
  // Use is counted for the new answer alone: after Always, a call and a second Always, one more
  // call is needed or Verify reports the second answer.
  script.always_used = false;
  script.always_optional = optional;
  return *this;
}

ScriptedInvoker& ScriptedInvoker::OnStream(const std::string& target, std::vector<std::string> chunks, Error end) {
  return OnStreamCall(target, [chunks = std::move(chunks), end = std::move(end)](
                                  const Ctx&, const nlohmann::json&, const StreamCallback& callback) -> Error {
    for (const auto& data : chunks) {
      // An error from the callback ends the stream at once and becomes its result; the remaining
      // chunks and the scripted end are dropped.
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

namespace {

// The object a text answer gives, as the client reads it.
Result<nlohmann::json> ObjectOf(const std::string& text) {
  // A parse failure becomes the call's error, so a test can script malformed text to see how the
  // code under test copes with a bad answer.
  auto parsed = jsonx::Parse(text);
  if (!parsed) return Fail(parsed.error());
  return ToObject(std::move(*parsed));
}

}  // namespace

// Picks the answer in a fixed order: the oldest one-off, then the standing answer, else an error.
// A one-off is moved out and gone, while the standing one is copied and stays, so with one On and
// one Always, three calls get the On answer once and the Always answer twice. The returned answer
// still holds text only for a text call while hands_text_ is true; in the other cases the caller
// runs its handler.
Result<ScriptedInvoker::Answer> ScriptedInvoker::Take(const Ctx& ctx, Road road, const std::string& target,
                                                       const nlohmann::json& body, bool for_text) {
  std::lock_guard<std::mutex> lock(mu_);
  // The call is recorded before an answer is looked for, so unscripted calls show up in Calls()
  // too. The context is asked now, which makes ctx_done tell its state on arrival, not after the
  // handler ran.
  calls_.push_back({std::string(RoadName(road)), target, body, ctx.Done(), for_text});
  auto& script = answers_[target];
  Answer answer;
  if (!script.once.empty()) {
    answer = std::move(script.once.front());
    script.once.pop_front();
  } else if (script.always) {
    script.always_used = true;
    answer = *script.always;
  } else {
    // The error goes to the code under test, which may swallow it; the finding makes the test fail
    // even then.
    findings_.push_back("a call of " + target + " found no answer scripted");
    return Fail("no answer scripted for " + target);
  }
  // Text becomes its object but for a call for text that is handed text; a
  // call for text that is not gets the object, as the client's does under
  // --debug.
  if (answer.text && !(for_text && hands_text_)) {
    // The new Answer is built in full before it is assigned, so the text is moved into the lambda
    // before the old value is overwritten. Parsing waits until the handler runs, outside the lock.
    answer = {[text = *std::move(answer.text)](const Ctx&, const nlohmann::json&) { return ObjectOf(text); },
              std::nullopt};
  }
  return answer;
}

Result<nlohmann::json> ScriptedInvoker::Invoke(const Ctx& ctx, Road road, const std::string& target,
                                               const nlohmann::json& body) {
  auto answer = Take(ctx, road, target, body, false);
  if (!answer) return Fail(answer.error());
  // Outside the lock: a handler may wait on its context while other calls run.
  return answer->handler(ctx, body);
}

Result<AnswerText> ScriptedInvoker::InvokeText(const Ctx& ctx, Road road, const std::string& target,
                                               const nlohmann::json& body) {
  auto answer = Take(ctx, road, target, body, true);
  if (!answer) return Fail(answer.error());
  // Text is set only on this path. A caller tells the two forms apart by it, since Object is
  // filled only when Text is absent.
  if (answer->text) return AnswerText{.Text = std::move(answer->text)};
  auto object = answer->handler(ctx, body);
  if (!object) return Fail(object.error());
  return AnswerText{.Object = std::move(*object)};
}

Result<nlohmann::json> ScriptedInvoker::InvokeRecord(const Ctx& ctx, zarnruntime::Target target,
                                                     const zarnruntime::Request& request) {
  // Passes itself on as the invoker, so that the record is answered from the same script as its
  // JSON object.
  return zarnruntime::InvokeAsJSON(ctx, *this, target, request);
}

Error ScriptedInvoker::InvokeRecordStream(const Ctx& ctx, zarnruntime::Target target,
                                          const zarnruntime::Request& request, const StreamCallback& callback) {
  return zarnruntime::InvokeStreamAsJSON(ctx, *this, target, request, callback);
}

// Does not go through Take: the stream is recorded in calls_ but answered from streams_, where
// each handler serves one stream. The handler is moved out under the lock and run after it, so a
// callback may call this invoker again without deadlocking on the mutex.
Error ScriptedInvoker::InvokeStreamIter(const Ctx& ctx, Road road, const std::string& target,
                                        const nlohmann::json& body, const StreamCallback& callback) {
  StreamHandler handler;
  {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back({std::string(RoadName(road)), target, body, ctx.Done()});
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
  // Calls() returns a copy, so its elements can be moved from without disturbing the record.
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

// Collects under the lock and reports after releasing it. Whatever is collected is also cleared or
// marked as used, so a second run, such as the one in the destructor, does not repeat it.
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
  // ADD_FAILURE is non-fatal, so one finding does not keep the rest from being shown.
  for (const auto& f : findings) ADD_FAILURE() << "scripted invoker: " << f;
}

namespace {

// Forwards calls and records to the wrapped invoker, so they are answered from, and recorded in,
// the script the test holds. Streams, InvokeStreamIter and InvokeText are not overridden and
// behave as the base class has them.
class Plain final : public RawInvoker {
 public:
  explicit Plain(std::shared_ptr<ScriptedInvoker> inner) : inner_(std::move(inner)) {}
  Result<nlohmann::json> Invoke(const Ctx& ctx, Road road, const std::string& target,
                                const nlohmann::json& body) override {
    return inner_->Invoke(ctx, road, target, body);
  }
  Result<nlohmann::json> InvokeRecord(const Ctx& ctx, zarnruntime::Target target,
                                      const zarnruntime::Request& request) override {
    return inner_->InvokeRecord(ctx, target, request);
  }
  Error InvokeRecordStream(const Ctx& ctx, zarnruntime::Target target, const zarnruntime::Request& request,
                           const StreamCallback& callback) override {
    return inner_->InvokeRecordStream(ctx, target, request, callback);
  }

 private:
  // Shared ownership keeps the script alive as long as this wrapper, so the check at destruction
  // waits until the last owner lets go.
  std::shared_ptr<ScriptedInvoker> inner_;
};

}  // namespace

std::shared_ptr<RawInvoker> WithoutStreaming(std::shared_ptr<ScriptedInvoker> invoker) {
  return std::make_shared<Plain>(std::move(invoker));
}

}  // namespace zarn::apis
