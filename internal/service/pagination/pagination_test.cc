#include "internal/service/pagination/pagination.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <map>
#include <numeric>
#include <string>
#include <thread>

namespace zarn::pagination {
namespace {

using Page = PageResult<int>;
using namespace std::chrono_literals;

// Pages of consecutive integers: page p holds (p-1)*size .. p*size-1, cut at total.
Page MakePage(int64_t page, int64_t size, int64_t total) {
  Page r;
  r.TotalCount = total;
  for (int64_t i = (page - 1) * size; i < std::min(page * size, total); ++i) r.Items.push_back(static_cast<int>(i));
  return r;
}

std::vector<int> Range(int n) {
  std::vector<int> v(static_cast<size_t>(n));
  std::iota(v.begin(), v.end(), 0);
  return v;
}

TEST(FetchAllTest, RefusesAMissingFetchFunctionAndABadPageSize) {
  auto r = FetchAll<int>(Ctx::Background(), {.PageSize = 10}, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "pagination: fetch func is required");
  auto r2 = FetchAll<int>(Ctx::Background(), {.PageSize = 0},
                          [](const Ctx&, int64_t, int64_t) -> Result<std::optional<Page>> { return std::nullopt; });
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().Text(), "pagination: page size must be greater than 0");
}

TEST(FetchAllTest, FirstPageDecidesWhetherMorePagesAreFetched) {
  struct Case {
    const char* name;
    std::optional<Page> first;
    std::vector<int> want;
    int64_t want_total;
  } cases[] = {
      {"empty listing", Page{0, {}}, {}, 0},
      {"absent first page", std::nullopt, {}, 0},
      {"empty first page ends it", Page{250, {}}, {}, 250},
      {"first page holds everything", Page{3, {0, 1, 2}}, {0, 1, 2}, 3},
      {"platform ignored the page size", MakePage(1, 500, 250), Range(250), 250},
  };
  for (const auto& c : cases) {
    int calls = 0;
    auto r = FetchAll<int>(Ctx::Background(), {.PageSize = 100},
                           [&](const Ctx&, int64_t, int64_t) -> Result<std::optional<Page>> {
                             ++calls;
                             return c.first;
                           });
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->Items, c.want) << c.name;
    EXPECT_EQ(r->TotalCount, c.want_total) << c.name;
    EXPECT_EQ(calls, 1) << c.name;
  }
}

TEST(FetchAllTest, PagesComeBackInOrderWhenALaterPageFinishesFirst) {
  std::mutex mu;
  std::condition_variable cv;
  bool page3_done = false;
  std::vector<int64_t> finished;
  auto r = FetchAll<int>(Ctx::Background(), {.PageSize = 100},
                         [&](const Ctx&, int64_t page, int64_t size) -> Result<std::optional<Page>> {
                           if (page == 2) {
                             std::unique_lock lock(mu);
                             cv.wait_for(lock, 10s, [&] { return page3_done; });
                           }
                           std::lock_guard lock(mu);
                           finished.push_back(page);
                           if (page == 3) page3_done = true;
                           cv.notify_all();
                           return MakePage(page, size, 250);
                         });
  ASSERT_TRUE(r);
  EXPECT_EQ(finished, (std::vector<int64_t>{1, 3, 2}));
  EXPECT_EQ(r->Items, Range(250));
  EXPECT_EQ(r->TotalCount, 250);
}

TEST(FetchAllTest, MaxPagesCutsTheRun) {
  std::atomic<int> calls = 0;
  auto r = FetchAll<int>(Ctx::Background(), {.PageSize = 100, .MaxPages = 2},
                         [&](const Ctx&, int64_t page, int64_t size) -> Result<std::optional<Page>> {
                           ++calls;
                           return MakePage(page, size, 250);
                         });
  ASSERT_TRUE(r);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(r->Items, Range(200));
  EXPECT_EQ(r->TotalCount, 250);
}

// Runs a listing of `pages` pages and returns the most fetches seen at once.
// Each fetch after the first holds until `expect` fetches are in flight (or a
// generous limit passes), so the count reaches the pool's size when it can.
int MaxInFlight(int64_t pages, int64_t max_concurrency, int expect) {
  std::mutex mu;
  std::condition_variable cv;
  int in_flight = 0, most = 0;
  auto r = FetchAll<int>(Ctx::Background(), {.PageSize = 10, .MaxConcurrency = max_concurrency},
                         [&](const Ctx&, int64_t page, int64_t size) -> Result<std::optional<Page>> {
                           if (page > 1) {
                             std::unique_lock lock(mu);
                             ++in_flight;
                             most = std::max(most, in_flight);
                             cv.notify_all();
                             cv.wait_for(lock, 2s, [&] { return most >= expect; });
                             --in_flight;
                           }
                           return MakePage(page, size, pages * 10);
                         });
  EXPECT_TRUE(r);
  EXPECT_EQ(r->Items.size(), static_cast<size_t>(pages * 10));
  return most;
}

TEST(FetchAllTest, WorkersAreBoundedByTheLimitAndThePagesLeft) {
  EXPECT_EQ(MaxInFlight(20, 0, 8), 8);
  EXPECT_EQ(MaxInFlight(3, 0, 2), 2);
  EXPECT_EQ(MaxInFlight(20, 3, 3), 3);
}

TEST(FetchAllTest, FirstErrorIsReturnedUnchangedWithNoItems) {
  const Error boom = Error::New("page 3 broke");
  std::atomic<bool> later_saw_cancel = false;
  auto r = FetchAll<int>(Ctx::Background(), {.PageSize = 100, .MaxConcurrency = 1},
                         [&](const Ctx& ctx, int64_t page, int64_t size) -> Result<std::optional<Page>> {
                           if (page == 3) return Fail(boom);
                           if (page > 3) later_saw_cancel = true;
                           return MakePage(page, size, 1000);
                         });
  ASSERT_FALSE(r);
  EXPECT_TRUE(IsError(r.error(), boom));
  EXPECT_EQ(r.error().Text(), "page 3 broke");
  EXPECT_FALSE(later_saw_cancel) << "pages after the failure are not fetched";
}

TEST(FetchAllTest, AFirstPageErrorIsReturnedUnchanged) {
  const Error boom = Error::New("denied");
  auto r = FetchAll<int>(Ctx::Background(), {.PageSize = 100},
                         [&](const Ctx&, int64_t, int64_t) -> Result<std::optional<Page>> { return Fail(boom); });
  ASSERT_FALSE(r);
  EXPECT_TRUE(IsError(r.error(), boom));
}

TEST(FetchAllTest, AnAbsentEmptyOrShortPageEndsTheListingWhateverTheTotalSays) {
  struct Case {
    const char* name;
    int64_t end_page;                   // the page that ends the listing
    std::optional<std::vector<int>> end;  // what it holds; none: absent
    std::vector<int> want;
  };
  std::vector<int> short_page3 = Range(250);
  const Case cases[] = {
      {"absent page 2", 2, std::nullopt, Range(100)},
      {"empty page 3", 3, std::vector<int>{}, Range(200)},
      {"short page 3 is kept", 3, std::vector<int>(short_page3.begin() + 200, short_page3.end()), Range(250)},
      {"short first page", 1, Range(50), Range(50)},
  };
  for (const auto& c : cases) {
    std::atomic<int> calls = 0;
    auto r = FetchAll<int>(Ctx::Background(), {.PageSize = 100, .MaxConcurrency = 1},
                           [&](const Ctx&, int64_t page, int64_t size) -> Result<std::optional<Page>> {
                             ++calls;
                             if (page != c.end_page) return MakePage(page, size, 100000);
                             if (!c.end) return std::nullopt;
                             return Page{100000, *c.end};
                           });
    ASSERT_TRUE(r) << c.name << ": " << r.error().Text();
    EXPECT_EQ(r->Items, c.want) << c.name;
    EXPECT_EQ(calls, c.end_page) << c.name << ": nothing is asked after the end";
  }
}

TEST(FetchAllTest, PagingThatNeverEndsFailsAtTheCeiling) {
  std::atomic<int64_t> calls = 0, highest = 0;
  auto full = [&](int64_t page, int64_t total) {
    ++calls;
    int64_t seen = highest.load();
    while (page > seen && !highest.compare_exchange_weak(seen, page)) {
    }
    return Page{total, {static_cast<int>(page)}};
  };
  auto endless = FetchAll<int>(Ctx::Background(), {.PageSize = 1},
                               [&](const Ctx&, int64_t page, int64_t) -> Result<std::optional<Page>> {
                                 return full(page, 1'000'000'000'000'000);
                               });
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().Text(), "paging did not end after 10000 pages");
  EXPECT_EQ(calls, kMaxPages);
  EXPECT_EQ(highest, kMaxPages);

  // A listing of exactly the ceiling's pages, or one that ends at it, is whole.
  calls = 0;
  auto exact = FetchAll<int>(Ctx::Background(), {.PageSize = 1},
                             [&](const Ctx&, int64_t page, int64_t) -> Result<std::optional<Page>> {
                               return full(page, kMaxPages);
                             });
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->Items.size(), static_cast<size_t>(kMaxPages));
  auto ends_last = FetchAll<int>(Ctx::Background(), {.PageSize = 1},
                                 [&](const Ctx&, int64_t page, int64_t) -> Result<std::optional<Page>> {
                                   if (page == kMaxPages) return Page{1'000'000'000'000'000, {}};
                                   return full(page, 1'000'000'000'000'000);
                                 });
  ASSERT_TRUE(ends_last);
  EXPECT_EQ(ends_last->Items.size(), static_cast<size_t>(kMaxPages - 1));
  EXPECT_EQ(ends_last->Items.back(), kMaxPages - 1);
}

// What is held is capped by rows: a page gives at most the rows asked
// (one more is dropped), a page that repeats the one before ends the
// listing there, and honest pages past the row ceiling fail.
TEST(FetchAllTest, RowsAreBoundedWhateverThePeerSends) {
  // One row more than asked on every page, of a listing that ends at 250.
  auto longer = FetchAll<int>(Ctx::Background(), {.PageSize = 100},
                              [&](const Ctx&, int64_t page, int64_t size) -> Result<std::optional<Page>> {
                                return MakePage(page, size + 1, 251);
                              });
  ASSERT_TRUE(longer) << longer.error().Text();
  EXPECT_EQ(longer->Items.size(), 249u);
  EXPECT_EQ(longer->Items[99], 99);
  EXPECT_EQ(longer->Items[100], 101) << "page 2 starts where the peer put it, its extra row dropped";

  // The same page again and again: the listing ends before the first repeat.
  std::atomic<int> calls = 0;
  auto repeated = FetchAll<int>(Ctx::Background(), {.PageSize = 10, .MaxConcurrency = 1},
                                [&](const Ctx&, int64_t page, int64_t size) -> Result<std::optional<Page>> {
                                  ++calls;
                                  return MakePage(std::min<int64_t>(page, 3), size, 1'000'000'000);
                                });
  ASSERT_TRUE(repeated) << repeated.error().Text();
  EXPECT_EQ(repeated->Items, Range(30));
  EXPECT_EQ(calls, 4);

  // Pages past the repeat are still in flight when it ends the listing; the
  // cancel that stops them is no failure of the listing.
  auto in_flight = FetchAll<int>(Ctx::Background(), {.PageSize = 10},
                                 [&](const Ctx& ctx, int64_t page, int64_t size) -> Result<std::optional<Page>> {
                                   if (page > 4) {
                                     while (!ctx.Done()) std::this_thread::sleep_for(1ms);
                                     return Fail(ctx.Err());
                                   }
                                   return MakePage(std::min<int64_t>(page, 3), size, 1'000'000'000);
                                 });
  ASSERT_TRUE(in_flight) << in_flight.error().Text();
  EXPECT_EQ(in_flight->Items, Range(30));

  // Honest full pages without end: the row ceiling comes before the page one.
  calls = 0;
  auto endless = FetchAll<int>(Ctx::Background(), {.PageSize = 100},
                               [&](const Ctx&, int64_t page, int64_t size) -> Result<std::optional<Page>> {
                                 ++calls;
                                 return MakePage(page, size, 1'000'000'000);
                               });
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().Text(), "paging did not end after 50000 rows");
  EXPECT_EQ(calls, kMaxRows / 100);

  // A listing of exactly the row ceiling is whole.
  auto exact = FetchAll<int>(Ctx::Background(), {.PageSize = 100},
                             [&](const Ctx&, int64_t page, int64_t size) -> Result<std::optional<Page>> {
                               return MakePage(page, size, kMaxRows);
                             });
  ASSERT_TRUE(exact) << exact.error().Text();
  EXPECT_EQ(exact->Items.size(), static_cast<size_t>(kMaxRows));
}

TEST(SamePageTest, ComparesItemsByValueOrJSON) {
  EXPECT_TRUE(SamePage(std::vector<int>{1, 2}, std::vector<int>{1, 2}));
  EXPECT_FALSE(SamePage(std::vector<int>{1, 2}, std::vector<int>{1}));
  EXPECT_FALSE(SamePage(std::vector<int>{1, 2}, std::vector<int>{2, 1}));
}

TEST(FetchAllTest, PageStartsAreStaggeredByTheDelay) {
  using Clock = std::chrono::steady_clock;
  std::mutex mu;
  std::map<int64_t, Clock::time_point> started;
  Clock::time_point first_done;
  auto r = FetchAll<int>(Ctx::Background(), {.PageSize = 100, .PageDelay = 30ms},
                         [&](const Ctx&, int64_t page, int64_t size) -> Result<std::optional<Page>> {
                           std::lock_guard lock(mu);
                           started[page] = Clock::now();
                           auto p = MakePage(page, size, 300);
                           if (page == 1) first_done = Clock::now();
                           return p;
                         });
  ASSERT_TRUE(r);
  EXPECT_GE(started[2] - first_done, 30ms);
  EXPECT_GE(started[3] - first_done, 60ms);
}

TEST(FetchAllTest, CallerCancellationWhilePagesWaitIsAnError) {
  auto [ctx, cancel] = Ctx::Background().WithCancel();
  auto r = FetchAll<int>(ctx, {.PageSize = 100, .PageDelay = 10s},
                         [&, cancel = cancel](const Ctx&, int64_t page, int64_t size) -> Result<std::optional<Page>> {
                           if (page == 1) cancel();
                           return MakePage(page, size, 300);
                         });
  ASSERT_FALSE(r);
  EXPECT_TRUE(IsError(r.error(), ErrCanceled()));
}

// Pages of `size` texts of `row_bytes` bytes each, without end.
PageResult<std::string> FatPage(int64_t page, int64_t size, size_t row_bytes) {
  PageResult<std::string> r{1'000'000'000'000'000, {}};
  for (int64_t i = 0; i < size; ++i) {
    std::string row = std::to_string(page) + "-" + std::to_string(i) + ":";
    row.resize(row_bytes, 'x');
    r.Items.push_back(std::move(row));
  }
  return r;
}

// What is held is capped in bytes too: fat rows end the run long before
// the row ceiling, and a page bigger than the budget alone fails at once;
// a fat listing that ends below the budget is whole.
TEST(FetchAllTest, BytesHeldAreBoundedWhateverARowWeighs) {
  struct Case {
    const char* name;
    int64_t page_size;
    size_t row_bytes;
    int64_t last_page;  // 0: endless; else the page after it is empty
    int64_t most_calls;
  };
  constexpr size_t kMiB = size_t{1} << 20;
  const Case cases[] = {
      {"endless pages of 1 MiB rows", 10, kMiB, 0, 7 + 2 * 8},
      {"one first page over the budget", 100, kMiB, 0, 1},
      // The page that ends it, and at most the other seven workers' pages
      // already asked for when the end became known.
      {"a fat listing below the budget", 10, kMiB, 5, 5 + 1 + 7},
  };
  for (const auto& c : cases) {
    std::atomic<int64_t> calls = 0;
    auto r = FetchAll<std::string>(
        Ctx::Background(), {.PageSize = c.page_size},
        [&](const Ctx&, int64_t page, int64_t size) -> Result<std::optional<PageResult<std::string>>> {
          ++calls;
          if (c.last_page > 0 && page > c.last_page) return PageResult<std::string>{};
          return FatPage(page, size, c.row_bytes);
        });
    if (c.last_page > 0) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().Text();
      EXPECT_EQ(r->Items.size(), static_cast<size_t>(c.last_page * c.page_size)) << c.name;
      EXPECT_TRUE(r->Items.back().starts_with(std::to_string(c.last_page) + "-" + std::to_string(c.page_size - 1) + ":"))
          << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().Text(), "paging held more than 67108864 bytes") << c.name;
    }
    EXPECT_LE(calls, c.most_calls) << c.name;
  }
}

TEST(RowBytesTest, CountsTextsThroughListsMapsAndOptionals) {
  EXPECT_EQ(RowBytes(std::string(40, 'x')), 40u);
  EXPECT_EQ(RowBytes(std::vector<std::string>{"ab", "cde"}), 5u);
  EXPECT_EQ(RowBytes(std::optional<std::string>()), 0u);
  EXPECT_EQ(RowBytes(std::map<std::string, std::string>{{"key", "value"}}), 8u);
  EXPECT_EQ(RowBytes(int64_t{7}), sizeof(int64_t));
}

// With a sink the rows leave page by page in page order and nothing piles
// up: an endless listing of rows that weigh more than the budget in all
// ends at the row ceiling, every row handed over once.
TEST(FetchAllTest, ASinkTakesThePagesInOrderAndHoldsNothing) {
  std::vector<std::string> seen;
  int64_t next_row = 0;
  bool in_order = true;
  size_t bytes = 0;
  auto r = FetchAll<std::string>(
      Ctx::Background(), {.PageSize = 100},
      [&](const Ctx&, int64_t page, int64_t size) -> Result<std::optional<PageResult<std::string>>> {
        return FatPage(page, size, 2000);
      },
      [&](std::span<const std::string> rows) -> Error {
        for (const auto& row : rows) {
          const std::string want = std::to_string(next_row / 100 + 1) + "-" + std::to_string(next_row % 100) + ":";
          in_order = in_order && row.starts_with(want);
          ++next_row;
          bytes += row.size();
        }
        if (seen.size() < 3) seen.push_back(rows.front().substr(0, 4));
        return {};
      });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "paging did not end after 50000 rows");
  EXPECT_EQ(next_row, kMaxRows);
  EXPECT_TRUE(in_order);
  EXPECT_GT(bytes, static_cast<size_t>(kMaxBytes));
  EXPECT_EQ(seen, (std::vector<std::string>{"1-0:", "2-0:", "3-0:"}));

  // A listing that ends: the result holds no rows but counts them.
  std::vector<int> got;
  auto whole = FetchAll<int>(
      Ctx::Background(), {.PageSize = 100},
      [&](const Ctx&, int64_t page, int64_t size) -> Result<std::optional<Page>> { return MakePage(page, size, 250); },
      [&](std::span<const int> rows) -> Error {
        got.insert(got.end(), rows.begin(), rows.end());
        return {};
      });
  ASSERT_TRUE(whole) << whole.error().Text();
  EXPECT_TRUE(whole->Items.empty());
  EXPECT_EQ(whole->ItemCount, 250);
  EXPECT_EQ(whole->TotalCount, 250);
  EXPECT_EQ(got, Range(250));
}

// The listing's own ends hold with a sink: a repeated page is left out, a
// short one kept, and a sink's error stops the run and is its result.
TEST(FetchAllTest, ASinkSeesTheSameEndsAndItsErrorStopsTheRun) {
  std::vector<int> got;
  auto sink = [&](std::span<const int> rows) -> Error {
    got.insert(got.end(), rows.begin(), rows.end());
    return {};
  };
  auto repeated = FetchAll<int>(
      Ctx::Background(), {.PageSize = 10, .MaxConcurrency = 1},
      [&](const Ctx&, int64_t page, int64_t size) -> Result<std::optional<Page>> {
        return MakePage(std::min<int64_t>(page, 3), size, 1'000'000'000);
      },
      sink);
  ASSERT_TRUE(repeated) << repeated.error().Text();
  EXPECT_EQ(got, Range(30));

  const Error full = Error::New("write error");
  std::atomic<int64_t> calls = 0;
  int pages_taken = 0;
  auto stopped = FetchAll<int>(
      Ctx::Background(), {.PageSize = 10},
      [&](const Ctx&, int64_t page, int64_t size) -> Result<std::optional<Page>> {
        ++calls;
        return MakePage(page, size, 1'000'000'000);
      },
      [&](std::span<const int>) -> Error { return ++pages_taken == 3 ? full : Error(); });
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(IsError(stopped.error(), full));
  EXPECT_EQ(pages_taken, 3);
  EXPECT_LE(calls, 3 + 2 * 8) << "no page is asked for past the window";
}

// A page that does not come holds the others back: no more than twice the
// workers are fetched past it, whatever the listing's length.
TEST(FetchAllTest, PagesAreNotFetchedFarAheadOfASlowOne) {
  std::mutex mu;
  std::condition_variable cv;
  int64_t highest = 0;
  auto r = FetchAll<int>(Ctx::Background(), {.PageSize = 10},
                         [&](const Ctx&, int64_t page, int64_t size) -> Result<std::optional<Page>> {
                           std::unique_lock lock(mu);
                           highest = std::max(highest, page);
                           cv.notify_all();
                           if (page == 2) {
                             // Until the window is full, then long enough for a run past it to show.
                             cv.wait_for(lock, 5s, [&] { return highest >= 1 + 2 * 8; });
                             cv.wait_for(lock, 200ms, [&] { return highest > 1 + 2 * 8; });
                             EXPECT_EQ(highest, 1 + 2 * 8);
                           }
                           return MakePage(page, size, 1000);
                         });
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Items, Range(1000));
}

}  // namespace
}  // namespace zarn::pagination
