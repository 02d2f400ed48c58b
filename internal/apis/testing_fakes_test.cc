/*
 * Tests the scripted invoker itself: the order in which answers are served, what Verify reports,
 * the check at destruction, stream delivery and the wrapper that cannot stream. An unmet script is
 * a test failure, so the tests that expect one catch it with EXPECT_NONFATAL_FAILURE from
 * gtest-spi. Elsewhere the destructor's check applies as usual, and what a test scripts must be
 * used up unless it came from Allow.
 */
#include "internal/apis/testing_fakes.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace zarn::apis {
namespace {

using nlohmann::json;

// Takes the base class, so it can ask both the scripted invoker and the wrapper around it.
Result<json> Ask(RawInvoker& inv, const std::string& target) {
  return inv.Invoke(Ctx::Background(), Road::kZarnAction, target, json::object());
}

TEST(ScriptedInvokerTest, OneOffAnswersComeFirstInOrderThenTheStandingOne) {
  ScriptedInvoker inv;
  // The standing answer is scripted first, yet both one-offs are served before it: the calls below
  // give 1, the error "second", then 0 twice.
  inv.Always("T", json{{"n", 0}}).On("T", json{{"n", 1}}).On("T", Fail(std::string("second")));
  EXPECT_EQ(*Ask(inv, "T"), (json{{"n", 1}}));
  EXPECT_EQ(Ask(inv, "T").error().Text(), "second");
  EXPECT_EQ(*Ask(inv, "T"), (json{{"n", 0}}));
  EXPECT_EQ(*Ask(inv, "T"), (json{{"n", 0}}));
  EXPECT_EQ(inv.CallsTo("T").size(), 4u);
}

TEST(ScriptedInvokerTest, VerifyFailsForWhatWasNeverUsedAndForUnscriptedCalls) {
  struct Case {
    std::string what;
    std::function<void(ScriptedInvoker&)> script;
    std::string want;
  } cases[] = {
      {"a one-off answer", [](ScriptedInvoker& i) { i.On("T", json::object()); }, "1 answer(s) for T never asked for"},
      {"a standing answer", [](ScriptedInvoker& i) { i.Always("T", json::object()); },
       "the answer to every call of T never asked for"},
      {"a replaced standing answer",
       [](ScriptedInvoker& i) {
         // The call after the replacement uses the second answer, which leaves the replaced first
         // one as the only finding.
         i.Always("T", json::object()).Always("T", json::object());
         (void)Ask(i, "T");
       },
       "the answer to every call of T was replaced before any call"},
      {"a stream", [](ScriptedInvoker& i) { i.OnStream("S", {}); }, "1 stream(s) of S never asked for"},
      {"an unscripted call",
       [](ScriptedInvoker& i) { EXPECT_EQ(Ask(i, "U").error().Text(), "no answer scripted for U"); },
       "a call of U found no answer scripted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedInvoker inv;
    c.script(inv);
    // EXPECT_NONFATAL_FAILURE wants exactly one failure containing the given text, so each script
    // above must leave a single finding.
    EXPECT_NONFATAL_FAILURE(inv.Verify(), c.want);
    inv.Verify();  // each finding is reported once
  }
}

TEST(ScriptedInvokerTest, DestructionVerifies) {
  { ScriptedInvoker quiet; }  // nothing scripted, nothing asked: no finding
  {
    ScriptedInvoker quiet;
    quiet.Allow("T", json::object());  // a call the code may skip
  }
  // The block holds the invoker's whole life, because the failure is raised when inv is destroyed
  // at the closing brace.
  EXPECT_NONFATAL_FAILURE(
      {
        ScriptedInvoker inv;
        inv.On("T", json::object());
      },
      "1 answer(s) for T never asked for");
}

TEST(ScriptedInvokerTest, StreamsAndTheirCallbackErrors) {
  ScriptedInvoker inv;
  // The first stream delivers both chunks and then ends in the scripted error. The second is
  // scripted to end without one, so the error it returns below can come only from the callback.
  inv.OnStream("S", {"a", "b"}, Error::New("reset")).OnStream("S", {"a", "b"});
  std::vector<std::string> got;
  auto collect = [&](const StreamEvent& e) -> Error {
    got.push_back(e.Data);
    return {};
  };
  EXPECT_EQ(inv.InvokeStreamIter(Ctx::Background(), Road::kZarnRuntime, "S", json{{"k", 1}}, collect).Text(), "reset");
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
  const Error stop = Error::New("stop");
  EXPECT_TRUE(inv.InvokeStreamIter(Ctx::Background(), Road::kZarnRuntime, "S", json::object(), [&](const StreamEvent&) {
                   return stop;
                 }).SameAs(stop));
  EXPECT_EQ(inv.Bodies("S"), (std::vector<json>{json{{"k", 1}}, json::object()}));
}

TEST(ScriptedInvokerTest, WithoutStreamingAnswersButCannotStream) {
  auto inv = std::make_shared<ScriptedInvoker>();
  inv->On("T", json{{"ok", true}});
  auto plain = WithoutStreaming(inv);
  EXPECT_TRUE(inv->Streams());
  EXPECT_FALSE(plain->Streams());
  EXPECT_EQ(*Ask(*plain, "T"), (json{{"ok", true}}));
}

}  // namespace
}  // namespace zarn::apis
