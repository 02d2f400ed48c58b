/*
 * Checks when the cache calls its issuer and which key it then returns, using a fake issuer and a
 * clock that is set by hand. The number in a key comes from the call count, so it tells which call
 * produced the key. The margin cases move the clock to leave a chosen number of seconds, and the
 * two concurrency cases use the issuer's delay to keep a call running while other tasks ask.
 */
#include "sdk/service/zarnruntime/resource_keys.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/core/testing_fakes.h"

namespace halvex::zarnruntime {
namespace {

using std::chrono::seconds;
const auto kStart = std::chrono::system_clock::time_point(seconds(1'700'000'000));
constexpr int64_t kStartUnix = 1'700'000'000;

// A control plane that issues "key-N" valid for `lifetime` seconds, or
// fails while `failing` is set.
struct FakeIssuer {
  std::atomic<int> calls{0};
  std::atomic<bool> failing{false};
  std::chrono::milliseconds delay{0};
  int64_t lifetime = 604800;
  std::shared_ptr<zarn::FixedClock> clock;
  std::vector<zarnsvc::GetApiKeyInput> inputs;
  std::mutex mu;

  ApiKeyIssuer Issuer() {
    return [this](const zarn::Ctx&, zarnsvc::GetApiKeyInput& in) -> zarn::Result<IssuedKey> {
      // Failed calls count too, so the key issued after one failure is key-2.
      const int n = ++calls;
      {
        std::lock_guard<std::mutex> lock(mu);
        inputs.push_back(in);
      }
      std::this_thread::sleep_for(delay);
      if (failing) return zarn::Fail("control plane down");
      const int64_t now = std::chrono::duration_cast<seconds>(clock->Now().time_since_epoch()).count();
      return IssuedKey{"key-" + std::to_string(n), now + lifetime};
    };
  }
};

class ResourceKeys : public ::testing::Test {
 protected:
  // Declaration order matters: the issuer is built from the clock, and the cache's callback keeps
  // a pointer to the issuer, which must therefore outlive it.
  std::shared_ptr<zarn::FixedClock> clock = std::make_shared<zarn::FixedClock>(kStart);
  FakeIssuer issuer{.clock = clock};
  ResourceKeyCache cache{issuer.Issuer(), clock};
  zarn::Ctx ctx = zarn::Ctx::Background();

  // Moves the clock so that the first key has `left` seconds to live.
  void Leave(int64_t left) { clock->Set(kStart + seconds(issuer.lifetime - left)); }
};

TEST_F(ResourceKeys, FirstKeyIsAskedForWithTheResourceAndItsLifetime) {
  auto key = cache.ResourceKey(ctx, "presetendpoint", "m-1", "proj");
  ASSERT_TRUE(key) << key.error().Text();
  EXPECT_EQ(*key, "key-1");
  ASSERT_EQ(issuer.inputs.size(), 1u);
  const auto& in = issuer.inputs[0];
  EXPECT_EQ(in.DurationSeconds, 604800);
  EXPECT_EQ(in.ResourceType, "presetendpoint");
  EXPECT_EQ(in.ResourceIds, std::vector<std::string>{"m-1"});
  EXPECT_EQ(in.ProjectName, "proj");
  ASSERT_TRUE(cache.GetEndpointStsToken(ctx, "ep-1"));
  EXPECT_FALSE(issuer.inputs[1].ProjectName.has_value());  // an empty project is left out
}

TEST_F(ResourceKeys, AFailingFirstRenewalFailsTheRequest) {
  issuer.failing = true;
  auto key = cache.ResourceKey(ctx, "endpoint", "ep-1", "");
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().Text(), "control plane down");
  issuer.failing = false;
  EXPECT_EQ(*cache.ResourceKey(ctx, "endpoint", "ep-1", ""), "key-2");  // failures are not remembered
}

TEST_F(ResourceKeys, RenewalFollowsTheMargins) {
  struct Case {
    int64_t left;
    bool failing;
    std::string want;  // "" : the request fails
    int calls_after;
  };
  // Each case starts from a fresh key-1 issued at kStart.
  const std::vector<Case> cases = {
      {1800, false, "key-1", 1},  // fresh: no call
      {1799, false, "key-2", 2},  // due: renewed
      {1000, true, "key-1", 2},   // due, renewal fails: old key used
      {600, true, "key-1", 2},    // exactly the mandatory margin: still tolerated
      {599, true, "", 2},         // urgent: the failure fails the request
      {300, true, "", 2},
      {300, false, "key-2", 2},   // urgent and renewed
  };
  for (const auto& c : cases) {
    ResourceKeyCache fresh(issuer.Issuer(), clock);
    // Restarting the count makes each case's first key key-1 again.
    issuer.calls = 0;
    issuer.failing = false;
    clock->Set(kStart);
    ASSERT_EQ(*fresh.ResourceKey(ctx, "endpoint", "ep-1", ""), "key-1");
    // With 1799 left the clock stands at kStart + 603001 s, as 604800 - 1799 = 603001.
    Leave(c.left);
    issuer.failing = c.failing;
    auto key = fresh.ResourceKey(ctx, "endpoint", "ep-1", "");
    if (c.want.empty()) {
      EXPECT_FALSE(key) << c.left;
    } else {
      ASSERT_TRUE(key) << c.left << ": " << key.error().Text();
      EXPECT_EQ(*key, c.want) << c.left;
    }
    // A tolerated failure returns key-1 just as a fresh key does; the count tells them apart, 2
    // calls against 1.
    EXPECT_EQ(issuer.calls, c.calls_after) << c.left;
  }
}

TEST_F(ResourceKeys, OneRenewalServesTasksThatNeedAKeyAtOnce) {
  // The 200 ms call gives the other tasks time to arrive while the first still holds the renewal
  // lock; they wait, find the new key and make no call.
  issuer.delay = std::chrono::milliseconds(200);
  std::vector<std::string> got(4);
  {
    // The inner scope joins the threads before got is read.
    std::vector<std::jthread> tasks;
    for (size_t i = 0; i < got.size(); ++i) {
      tasks.emplace_back([&, i] {
        auto key = cache.ResourceKey(ctx, "endpoint", "ep-1", "");
        got[i] = key ? *key : key.error().Text();
      });
    }
  }
  for (const auto& g : got) EXPECT_EQ(g, "key-1");
  EXPECT_EQ(issuer.calls, 1);
}

TEST_F(ResourceKeys, ADueKeyIsUsedWithoutWaitingForARunningRenewal) {
  ASSERT_TRUE(cache.ResourceKey(ctx, "endpoint", "ep-1", ""));
  Leave(1000);
  // Set after the first key, so only the renewal below is slow.
  issuer.delay = std::chrono::milliseconds(400);
  std::jthread renewing([&] { (void)cache.ResourceKey(ctx, "endpoint", "ep-1", ""); });
  while (issuer.calls < 2) std::this_thread::yield();
  const auto before = std::chrono::steady_clock::now();
  // 1000 s lies between the margins of 600 and 1800, so a task that finds the renewal lock taken
  // returns the old key at once.
  EXPECT_EQ(*cache.ResourceKey(ctx, "endpoint", "ep-1", ""), "key-1");
  // Waiting for the renewal would take about 400 ms, so a limit of 300 ms tells the two apart.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(300));
}

TEST_F(ResourceKeys, EndpointAndBotKeysOfOneIdAreSeparate) {
  EXPECT_EQ(*cache.ResourceKey(ctx, "endpoint", "x-1", ""), "key-1");
  EXPECT_EQ(*cache.ResourceKey(ctx, "bot", "x-1", ""), "key-2");
  // The third call finds endpoint#x-1 still stored beside bot#x-1, so no third key is issued.
  EXPECT_EQ(*cache.ResourceKey(ctx, "endpoint", "x-1", ""), "key-1");
}

}  // namespace
}  // namespace halvex::zarnruntime
