// A stand-in for the platform client: an invoker that answers each target
// from what the test scripted and keeps every call it got. Safe to call from
// several tasks at once.
//
//   auto inv = std::make_shared<apis::ScriptedInvoker>();
//   inv->On("ListThings", json{{"Result", ...}});   // the next call of ListThings
//   inv->Always("ZarnModels", catalog);             // every call, at least one
//   inv->OnStream("CreateResponsesStream", {R"({"type":"response.completed"})"});
//   inv->OnText("QueryRange", R"({"Result":{}})");  // the answer's text, as the client hands it over
//
// Verify() fails the test for every answer scripted but never asked for and
// for every call nothing was scripted for (it gets an error). It runs by
// itself when the invoker is destroyed, so a forgotten call still fails; a
// test that expects no call scripts nothing. Allow names a call the code may
// or may not make, which Verify leaves alone.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/apis/call_raw.h"
#include "internal/apis/registry.h"
#include "internal/apis/text_invoker.h"

namespace zarn::apis {

// Serves every road of the platform client: calls, calls for text,
// streams and data-plane records (as their JSON objects, which the calls
// record).
class ScriptedInvoker final : public RawInvoker {
 public:
  struct Call {
    std::string protocol;  // the road's name
    std::string target;
    nlohmann::json body;
    bool ctx_done = false;  // whether the call's context had already ended
    bool for_text = false;  // whether it came through InvokeText
  };
  using Handler = std::function<Result<nlohmann::json>(const Ctx& ctx, const nlohmann::json& body)>;
  using StreamHandler =
      std::function<Error(const Ctx& ctx, const nlohmann::json& body, const StreamCallback& callback)>;

  ScriptedInvoker() = default;
  ScriptedInvoker(const ScriptedInvoker&) = delete;
  ScriptedInvoker& operator=(const ScriptedInvoker&) = delete;
  ~ScriptedInvoker() override;

  // Answers the next call of `target` that has no answer yet. (The
  // initializer-list forms take a JSON literal: On("T", {{"id", "t1"}}).)
  ScriptedInvoker& On(const std::string& target, Result<nlohmann::json> answer);
  ScriptedInvoker& On(const std::string& target, nlohmann::json::initializer_list_t answer) {
    return On(target, Result<nlohmann::json>(nlohmann::json(answer)));
  }
  ScriptedInvoker& OnCall(const std::string& target, Handler handler);
  // Answers every call of `target` that no On answer is waiting for,
  // replacing an earlier Always of that target.
  ScriptedInvoker& Always(const std::string& target, Result<nlohmann::json> answer);
  ScriptedInvoker& Always(const std::string& target, nlohmann::json::initializer_list_t answer) {
    return Always(target, Result<nlohmann::json>(nlohmann::json(answer)));
  }
  ScriptedInvoker& AlwaysCall(const std::string& target, Handler handler);
  // Like Always, for a call the code may or may not make (a lookup in the
  // background of what the test is about): no call is no finding.
  ScriptedInvoker& Allow(const std::string& target, Result<nlohmann::json> answer);
  // Serves the next stream of `target`: each chunk's Data in turn, then `end`.
  ScriptedInvoker& OnStream(const std::string& target, std::vector<std::string> chunks, Error end = {});
  ScriptedInvoker& OnStreamCall(const std::string& target, StreamHandler handler);
  // Answers the next call (or, Always, every call) of `target` with the
  // answer's text as the platform client hands it over: InvokeText gives
  // the text as it is, Invoke the object read from it (or the reader's
  // error, as the client's would be).
  ScriptedInvoker& OnText(const std::string& target, std::string text);
  ScriptedInvoker& AlwaysText(const std::string& target, std::string text);
  // Whether InvokeText hands text answers over as text (the default) or, as
  // the client does under --debug, as their object.
  ScriptedInvoker& HandsText(bool hands_text);

  Result<nlohmann::json> Invoke(const Ctx& ctx, Road road, const std::string& target,
                                const nlohmann::json& body) override;
  Result<AnswerText> InvokeText(const Ctx& ctx, Road road, const std::string& target,
                                const nlohmann::json& body) override;
  bool Streams() const override { return true; }
  Error InvokeStreamIter(const Ctx& ctx, Road road, const std::string& target, const nlohmann::json& body,
                         const StreamCallback& callback) override;
  Result<nlohmann::json> InvokeRecord(const Ctx& ctx, zarnruntime::Target target,
                                      const zarnruntime::Request& request) override;
  Error InvokeRecordStream(const Ctx& ctx, zarnruntime::Target target, const zarnruntime::Request& request,
                           const StreamCallback& callback) override;

  // Every call and stream, in arrival order.
  std::vector<Call> Calls() const;
  // The calls of one target, in arrival order.
  std::vector<Call> CallsTo(const std::string& target) const;
  // The bodies sent to one target, in arrival order.
  std::vector<nlohmann::json> Bodies(const std::string& target) const;

  // Fails the running test for what was scripted and never used and for
  // calls nothing was scripted for; each finding is reported once.
  void Verify();

 private:
  // One scripted answer: a handler, or the answer's text.
  struct Answer {
    Handler handler;
    std::optional<std::string> text;
  };
  ScriptedInvoker& Standing(const std::string& target, Answer answer, bool optional);
  // The answer for a call of `target`, recorded; an error for an
  // unscripted call.
  Result<Answer> Take(const Ctx& ctx, Road road, const std::string& target, const nlohmann::json& body,
                      bool for_text);

  template <class H>
  struct Script {
    std::deque<H> once;
    std::optional<H> always;
    bool always_used = false;
    bool always_optional = false;
  };

  mutable std::mutex mu_;
  std::map<std::string, Script<Answer>> answers_;
  std::map<std::string, Script<StreamHandler>> streams_;
  std::vector<Call> calls_;
  std::vector<std::string> findings_;  // unscripted calls and replaced answers that were never used
  bool hands_text_ = true;
};

// The JSON object a request record sends; a record that fails to encode
// fails the running test (and gives null).
template <class T>
nlohmann::json EncodeRequest(const T& record) {
  auto m = ToMap(record);
  EXPECT_TRUE(m) << m.error().Text();
  return m ? *m : nlohmann::json();
}

// The same invoker without its streaming side (Streams() is false), for
// code that must refuse an invoker that cannot stream.
std::shared_ptr<RawInvoker> WithoutStreaming(std::shared_ptr<ScriptedInvoker> invoker);

}  // namespace zarn::apis
