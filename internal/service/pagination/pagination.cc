#include "internal/service/pagination/pagination.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace zarn::pagination::internal {
namespace {

ErasedResult Single(ErasedPage page) {
  ErasedResult r;
  r.total_count = page.total_count;
  r.item_count = page.item_count;
  if (page.items) r.pages.push_back(std::move(page.items));
  return r;
}

}  // namespace

Result<ErasedResult> FetchAllErased(const Ctx& ctx, const FetchAllOptions& opts, const ErasedFetch& fetch) {
  if (!fetch) return Fail("pagination: fetch func is required");
  if (opts.PageSize < 1) return Fail("pagination: page size must be greater than 0");

  auto first = fetch(ctx, 1, opts.PageSize);
  if (!first) return Fail(first.error());
  if (!first->has_value()) return ErasedResult{};
  ErasedPage page1 = std::move(**first);
  const int64_t total = page1.total_count;
  const auto n = static_cast<int64_t>(page1.item_count);
  if (n >= total || n < opts.PageSize) return Single(std::move(page1));

  int64_t pages = total / opts.PageSize + (total % opts.PageSize != 0 ? 1 : 0);
  if (opts.MaxPages > 0 && opts.MaxPages < pages) pages = opts.MaxPages;
  // Past the ceiling only a page that ends the listing can save the run.
  const bool capped = pages > kMaxPages;
  if (capped) pages = kMaxPages;
  if (pages <= 1) return Single(std::move(page1));

  auto [run_ctx, cancel] = ctx.WithCancel();
  int64_t workers = opts.MaxConcurrency > 0 ? opts.MaxConcurrency : 8;
  workers = std::min(workers, pages - 1);

  std::mutex mu;
  std::map<int64_t, ErasedPage> slots;  // keyed by page; only pages that came back
  Error first_error;
  bool skipped = false;  // a page stopped because the run ended early
  bool ended = false;    // a page came back absent, empty or short
  std::atomic<int64_t> last{pages};  // the listing's last page as far as known; written under mu
  std::atomic<int64_t> next{2};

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
      const size_t got = r->has_value() ? (*r)->item_count : 0;
      if (got < static_cast<size_t>(opts.PageSize)) {
        ended = true;
        if (p < last.load()) last.store(p);
      }
      if (got > 0) slots.emplace(p, std::move(**r));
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
  if (capped && !ended) return Fail("paging did not end after " + std::to_string(kMaxPages) + " pages");

  ErasedResult out;
  out.total_count = total;
  out.item_count = page1.item_count;
  out.pages.push_back(std::move(page1.items));
  for (auto& [p, page] : slots) {
    if (!page.items || p > last.load()) continue;  // fetched before the end was known
    out.item_count += page.item_count;
    out.pages.push_back(std::move(page.items));
  }
  return out;
}

}  // namespace zarn::pagination::internal
