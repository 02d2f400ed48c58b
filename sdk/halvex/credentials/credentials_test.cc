/*
 * Checks the cache, the static and chained providers and the expiry arithmetic, without touching
 * real credentials. A stub provider counts its Retrieve calls, and the cache tests read that count
 * to tell a cached answer from a fresh one. The expiry test replaces the clock, so its times are
 * exact.
 */
#include "sdk/halvex/credentials/credentials.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "sdk/halvex/halvexerr/halvexerr.h"

namespace halvex::credentials {
namespace {

// Each call is counted before the optional delay and failure, so failed attempts count too. The
// tag goes into both the key and the error text, which shows which provider of a chain answered.
class CountingProvider : public Provider {
 public:
  explicit CountingProvider(bool fail = false, std::string tag = "p") : fail_(fail), tag_(std::move(tag)) {}
  bool IsExpired() override { return expired; }
  zarn::Result<Value> Retrieve() override {
    calls++;
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    if (fail_) return zarn::Fail(halvexerr::New("Fail" + tag_, "provider " + tag_ + " failed"));
    return Value{"AK" + tag_, "SK", "", "Counting"};
  }
  std::atomic<int> calls{0};
  bool expired = false;
  int delay_ms = 0;

 private:
  bool fail_;
  std::string tag_;
};

TEST(StaticTest, EmptySecretFailsEveryTime) {
  auto c = NewStaticCredentials("AK", "", "");
  // The second round shows that a failure is not cached: the refresh stays due and the same error
  // comes back.
  for (int i = 0; i < 2; i++) {
    auto v = c->Get();
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().Text(), "EmptyStaticCreds: static credentials are empty");
    EXPECT_TRUE(zarn::IsError(v.error(), ErrEmptyStaticCreds()));
  }
}

TEST(StaticTest, FilledValueAndProviderName) {
  auto c = NewStaticCredentials("AK", "SK", "TOK");
  auto v = c->Get();
  ASSERT_TRUE(v);
  // The name was passed as empty and is filled in by the provider on Retrieve.
  EXPECT_EQ(v->ProviderName, "StaticProvider");
  EXPECT_EQ(v->SessionToken, "TOK");
  auto b = c->GetBase("cn-beijing", "zarn");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->AccessKeyID, "AK");
  EXPECT_EQ(b->Region, "cn-beijing");
  EXPECT_EQ(b->Service, "zarn");
  EXPECT_EQ(b->SessionToken, "TOK");
}

TEST(CacheTest, ExpireForcesRetrieve) {
  auto p = std::make_shared<CountingProvider>();
  auto c = NewCredentials(p);
  // A new cache starts with a forced refresh, although the provider itself says it is not expired.
  EXPECT_TRUE(c->IsExpired());
  ASSERT_TRUE(c->Get());
  ASSERT_TRUE(c->Get());
  EXPECT_EQ(p->calls, 1);
  EXPECT_FALSE(c->IsExpired());
  c->Expire();
  ASSERT_TRUE(c->Get());
  EXPECT_EQ(p->calls, 2);
  // Without Expire, the provider's own answer is enough to make the third Get retrieve.
  p->expired = true;
  ASSERT_TRUE(c->Get());
  EXPECT_EQ(p->calls, 3);
}

TEST(CacheTest, FailureLeavesCacheAsItWas) {
  auto p = std::make_shared<CountingProvider>(true);
  auto c = NewCredentials(p);
  EXPECT_FALSE(c->Get());
  EXPECT_FALSE(c->Get());
  // Two failed Gets make two calls, since a failure does not clear the pending refresh.
  EXPECT_EQ(p->calls, 2);
  EXPECT_FALSE(c->GetBase("r", "s"));
}

TEST(CacheTest, ConcurrentReadersShareOneRetrieve) {
  auto p = std::make_shared<CountingProvider>();
  // The delay holds the exclusive lock long enough for the other threads to queue up behind the
  // first retrieval; they then find the cache filled.
  p->delay_ms = 50;
  auto c = NewCredentials(p);
  std::vector<std::jthread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; i++) {
    threads.emplace_back([&] {
      if (c->Get()) ok++;
    });
  }
  // Destroying the jthreads joins them, so both counters are final before they are read.
  threads.clear();
  EXPECT_EQ(ok, 8);
  EXPECT_EQ(p->calls, 1);
}

TEST(CacheTest, ExpiresAtOfStaticIsNotSupported) {
  auto c = NewStaticCredentials("AK", "SK", "");
  // The error text takes the provider name from the cached value, which is empty until a Get
  // succeeds.
  ASSERT_TRUE(c->Get());
  auto t = c->ExpiresAt();
  ASSERT_FALSE(t);
  EXPECT_EQ(halvexerr::Code(t.error()), "ProviderNotExpirer");
  EXPECT_EQ(halvexerr::Message(t.error()), "provider StaticProvider does not support ExpiresAt()");
}

TEST(ChainTest, FirstSuccessWins) {
  auto bad = std::make_shared<CountingProvider>(true, "1");
  auto good = std::make_shared<CountingProvider>(false, "2");
  ChainProvider chain({bad, good}, false);
  EXPECT_TRUE(chain.IsExpired());
  auto v = chain.Retrieve();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->AccessKeyID, "AK2");
  EXPECT_FALSE(chain.IsExpired());
  // The chain passes on the expiry of the provider that won, here the second one.
  good->expired = true;
  EXPECT_TRUE(chain.IsExpired());
}

TEST(ChainTest, AllFail) {
  auto p1 = std::make_shared<CountingProvider>(true, "1");
  auto p2 = std::make_shared<CountingProvider>(true, "2");
  ChainProvider quiet({p1, p2}, false);
  auto v = quiet.Retrieve();
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().Text(),
            "NoCredentialProviders: no valid providers in chain. Deprecated.\n"
            "\tFor verbose messaging see halvex.Config.CredentialsChainVerboseErrors");
  // After a round without a winner the chain counts as expired.
  EXPECT_TRUE(quiet.IsExpired());

  ChainProvider verbose({p1, p2}, true);
  auto w = verbose.Retrieve();
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().Text(),
            "NoCredentialProviders: no valid providers in chain\n"
            "caused by: Fail1: provider 1 failed\nFail2: provider 2 failed");
}

TEST(ExpiryTest, WindowAndStrictComparison) {
  Expiry e;
  auto now = std::chrono::system_clock::from_time_t(1000);
  // The clock reads now by reference, so adding to now below moves the time that e sees.
  e.CurrentTime = [&] { return now; };
  // 1000 s plus 10 s less the 10 s window stores 1000 s, equal to the current time.
  e.SetExpiration(now + std::chrono::seconds(10), std::chrono::seconds(10));
  EXPECT_EQ(e.ExpiresAt(), now);
  EXPECT_FALSE(e.IsExpired());  // not strictly before now
  now += std::chrono::seconds(1);
  EXPECT_TRUE(e.IsExpired());
  // A negative window is ignored: at 1001 s the stored time is 1006 s, not 1007 s.
  e.SetExpiration(now + std::chrono::seconds(5), std::chrono::seconds(-1));
  EXPECT_EQ(e.ExpiresAt(), now + std::chrono::seconds(5));
}

}  // namespace
}  // namespace halvex::credentials
