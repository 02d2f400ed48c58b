#include "internal/service/pagination/pagination.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace zarn::pagination {

Error ErrPagesCeiling() { return Error::New("paging did not end after " + std::to_string(kMaxPages) + " pages"); }
Error ErrRowsCeiling() { return Error::New("paging did not end after " + std::to_string(kMaxRows) + " rows"); }

namespace internal {
namespace {

ErasedResult Single(ErasedPage page) {
  ErasedResult r;
  r.total_count = page.total_count;
  r.item_count = page.item_count;
  if (page.items) r.pages.push_back(std::move(page.items));
  return r;
}

int64_t CeilDiv(int64_t a, int64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

}  // namespace

Result<ErasedResult> FetchAllErased(const Ctx& ctx, const FetchAllOptions& opts, const ErasedFetch& fetch,
                                    const ErasedSame& same) {
  if (!fetch) return Fail("pagination: fetch func is required");
  if (opts.PageSize < 1) return Fail("pagination: page size must be greater than 0");

  auto first = fetch(ctx, 1, opts.PageSize);
  if (!first) return Fail(first.error());
  if (!first->has_value()) return ErasedResult{};
  ErasedPage page1 = std::move(**first);
  const int64_t total = page1.total_count;
  const auto n = static_cast<int64_t>(page1.item_count);
  if (n >= total || n < opts.PageSize) return Single(std::move(page1));

  int64_t pages = CeilDiv(total, opts.PageSize);
  if (opts.MaxPages > 0 && opts.MaxPages < pages) pages = opts.MaxPages;
  // The ceiling is in pages and in rows, whichever comes first; past it only
  // a page that ends the listing can save the run.
  const int64_t row_pages = CeilDiv(kMaxRows, opts.PageSize);
  const int64_t ceiling = std::min(kMaxPages, row_pages);
  const bool capped = pages > ceiling;
  if (capped) pages = ceiling;
  if (pages <= 1) return Single(std::move(page1));

  auto [run_ctx, cancel] = ctx.WithCancel();
  int64_t workers = opts.MaxConcurrency > 0 ? opts.MaxConcurrency : 8;
  workers = std::min(workers, pages - 1);

  std::mutex mu;
  std::map<int64_t, ErasedPage> slots;  // keyed by page; only pages that came back with items, up to `last`
  slots.emplace(1, std::move(page1));
  Error first_error;
  bool skipped = false;  // a page stopped because the run ended early
  bool ended = false;    // a page came back absent, empty, short or repeated
  std::atomic<int64_t> last{pages};  // the listing's last page as far as known; written under mu
  std::atomic<int64_t> next{2};

  // Under mu: the listing ends at page `p`; pages after it are let go.
  auto end_at = [&](int64_t p) {
    ended = true;
    if (p < last.load()) last.store(p);
    slots.erase(slots.upper_bound(last.load()), slots.end());
  };
  // Under mu: whether the held pages `a` and `a + 1` hold the same items.
  auto repeats = [&](int64_t a) {
    if (!same) return false;
    auto x = slots.find(a), y = slots.find(a + 1);
    return x != slots.end() && y != slots.end() && same(x->second.items, y->second.items);
  };

  auto worker = [&, run_ctx = run_ctx, cancel = cancel] {
    while (true) {
      if (run_ctx.Done()) {
        std::lock_guard lock(mu);
        if (next.load() <= last.load()) skipped = true;
        return;
      }
      const int64_t p = next.fetch_add(1);
      if (p > last.load()) return;
      // The slot is this worker; the stagger counts from when it was taken.
      if (opts.PageDelay.count() > 0 && !run_ctx.SleepFor(opts.PageDelay * (p - 1))) {
        std::lock_guard lock(mu);
        skipped = true;
        return;
      }
      // A fetch that throws fails the run like one that returns an error.
      auto r = [&]() -> decltype(fetch(run_ctx, p, opts.PageSize)) {
        try {
          return fetch(run_ctx, p, opts.PageSize);
        } catch (const std::exception& e) {
          return Fail(Error::New("page " + std::to_string(p) + ": " + e.what()));
        } catch (...) {
          return Fail(Error::New("page " + std::to_string(p) + ": fetch failed"));
        }
      }();
      std::lock_guard lock(mu);
      if (!r) {
        if (!first_error) {
          first_error = r.error();
          cancel();
        }
        continue;
      }
      if (p > last.load()) continue;  // the end came before it
      const size_t got = r->has_value() ? (*r)->item_count : 0;
      if (got > 0) slots.emplace(p, std::move(**r));
      if (got < static_cast<size_t>(opts.PageSize)) end_at(p);
      // A page that repeats the one before it is the peer serving the same
      // page again: the listing ends before the repeat.
      if (repeats(p - 1)) end_at(p - 1);
      if (repeats(p)) end_at(p);
    }
  };
  {
    std::vector<std::jthread> pool;
    pool.reserve(static_cast<size_t>(workers));
    for (int64_t i = 0; i < workers; ++i) pool.emplace_back(worker);
  }  // joined here
  cancel();

  if (first_error) return Fail(first_error);
  // The caller's own context ended while pages were still waiting: the list
  // is incomplete, so say why instead of returning part of it as a success.
  if (skipped && ctx.Done()) return Fail(ctx.Err());
  if (capped && !ended) return Fail(ceiling == kMaxPages ? ErrPagesCeiling() : ErrRowsCeiling());

  ErasedResult out;
  out.total_count = total;
  for (auto& [p, page] : slots) {
    if (!page.items || p > last.load()) continue;
    out.item_count += page.item_count;
    out.pages.push_back(std::move(page.items));
  }
  return out;
}

}  // namespace internal
}  // namespace zarn::pagination
