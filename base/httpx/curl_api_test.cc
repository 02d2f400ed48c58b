#include "base/httpx/curl_api.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace zarn::httpx::internal {
namespace {

constexpr size_t kMiB = 1 << 20;

// Blocks the test allocated, freed at its end unless kept.
struct Owned {
  std::vector<void*> blocks;
  void* New(size_t size) {
    void* p = std::malloc(size);
    std::memset(p, 1, size);
    blocks.push_back(p);
    return p;
  }
  ~Owned() {
    for (void* p : blocks) std::free(p);
  }
};

TEST(KeptBlocks, KeepsOnlyLargeBlocksAndHandsBackOneThatHoldsTheRequest) {
  KeptBlocks kept;
  Owned owned;
  EXPECT_EQ(kept.Take(kMiB), nullptr);
  EXPECT_FALSE(kept.Keep(nullptr));
  EXPECT_FALSE(kept.Keep(owned.New(64 * 1024)));
  void* big = owned.New(kMiB);
  void* mid = owned.New(KeptBlocks::kMin + 4096);
  ASSERT_TRUE(kept.Keep(big));
  ASSERT_TRUE(kept.Keep(mid));
  EXPECT_EQ(kept.Count(), 2u);

  struct Case {
    size_t size;
    bool served;
  };
  // Too large for either, below the kept size: never served.
  for (const Case& c : {Case{2 * kMiB, false}, Case{KeptBlocks::kMin - 1, false}, Case{1024, false}}) {
    EXPECT_EQ(kept.Take(c.size) != nullptr, c.served) << c.size;
  }
  // The smallest block that holds the request goes first, and whole: it can
  // be written to its end.
  void* first = kept.Take(KeptBlocks::kMin);
  EXPECT_EQ(first, mid);
  std::memset(first, 2, KeptBlocks::kMin);
  void* second = kept.Take(KeptBlocks::kMin);
  EXPECT_EQ(second, big);
  EXPECT_EQ(kept.Take(KeptBlocks::kMin), nullptr);
  EXPECT_EQ(kept.Count(), 0u);
}

TEST(KeptBlocks, KeepsNoMoreThanItsLimit) {
  KeptBlocks kept;
  Owned owned;
  for (size_t i = 0; i < KeptBlocks::kMax; ++i) ASSERT_TRUE(kept.Keep(owned.New(kMiB)));
  EXPECT_FALSE(kept.Keep(owned.New(kMiB)));
  EXPECT_EQ(kept.Count(), KeptBlocks::kMax);
  for (size_t i = 0; i < KeptBlocks::kMax; ++i) EXPECT_NE(kept.Take(kMiB), nullptr);
}

}  // namespace
}  // namespace zarn::httpx::internal
