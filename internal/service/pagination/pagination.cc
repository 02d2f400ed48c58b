#include "internal/service/pagination/pagination.h"

#include "base/core/json_library.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace zarn::pagination {

Error ErrPagesCeiling() { return Error::New("paging did not end after " + std::to_string(kMaxPages) + " pages"); }
Error ErrRowsCeiling() { return Error::New("paging did not end after " + std::to_string(kMaxRows) + " rows"); }
Error ErrBytesCeiling() { return Error::New("paging held more than " + std::to_string(kMaxBytes) + " bytes"); }

namespace {
template <class J>
size_t BytesOf(const J& v) {
  if (v.is_string()) return v.template get_ref<const std::string&>().size();
  if (!v.is_structured()) return sizeof(double);
  size_t n = 0;
  for (auto it = v.begin(); it != v.end(); ++it) n += (v.is_object() ? it.key().size() : 0) + BytesOf(*it);
  return n;
}
}  // namespace

size_t JSONBytes(const nlohmann::json& v) { return BytesOf(v); }
size_t JSONBytes(const nlohmann::ordered_json& v) { return BytesOf(v); }

namespace internal {
namespace {

int64_t CeilDiv(int64_t a, int64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

}  // namespace

Result<ErasedResult> FetchAllErased(const Ctx& ctx, const FetchAllOptions& opts, const ErasedFetch& fetch,
                                    const ErasedSame& same, const ErasedSink& sink) {
  if (!fetch) return Fail("pagination: fetch func is required");
  if (opts.PageSize < 1) return Fail("pagination: page size must be greater than 0");

  auto first = fetch(ctx, 1, opts.PageSize);
  if (!first) return Fail(first.error());
  if (!first->has_value()) return ErasedResult{};
  ErasedPage page1 = std::move(**first);
  if (page1.bytes > static_cast<size_t>(kMaxBytes)) return Fail(ErrBytesCeiling());
  const int64_t total = page1.total_count;
  const auto n = static_cast<int64_t>(page1.item_count);

  // A first page that holds the total, or is short, is the whole listing.
  int64_t pages = n >= total || n < opts.PageSize ? 1 : CeilDiv(total, opts.PageSize);
  if (opts.MaxPages > 0 && opts.MaxPages < pages) pages = opts.MaxPages;
  // The ceiling is in pages and in rows, whichever comes first; past it only
  // a page that ends the listing can save the run.
  const int64_t row_pages = CeilDiv(kMaxRows, opts.PageSize);
  const int64_t ceiling = std::min(kMaxPages, row_pages);
  const bool capped = pages > ceiling;
  if (capped) pages = ceiling;

  auto [run_ctx, cancel] = ctx.WithCancel();
  int64_t workers = opts.MaxConcurrency > 0 ? opts.MaxConcurrency : 8;
  workers = std::max<int64_t>(0, std::min(workers, pages - 1));
  const int64_t window = 2 * workers;

  std::mutex mu;
  std::condition_variable cv;
  // Pages come back and not yet taken, keyed by page, only up to `last`;
  // an empty or absent page is there too (it ends the listing).
  std::map<int64_t, ErasedPage> slots;
  size_t slot_bytes = page1.bytes;
  slots.emplace(1, std::move(page1));
  ErasedResult out;
  out.total_count = total;
  int64_t taken = 0;            // pages taken in order
  std::shared_ptr<void> prev;   // the items of page `taken`, for the repeat check
  size_t kept_bytes = 0;        // held by taken pages: all of them, or with a sink the last
  int64_t next = 2;             // the next page to fetch
  int64_t last = pages;         // the listing's last page as far as known
  int64_t active = workers;     // workers still running
  Error first_error;
  bool ended = false;  // a page came back absent, empty, short or repeated

  // All under mu.
  auto fail = [&](Error err) {
    if (!first_error) {
      first_error = std::move(err);
      cancel();
    }
  };
  // The listing ends at page `p`; pages after it are let go.
  auto end_at = [&](int64_t p) {
    ended = true;
    last = std::min(last, p);
    for (auto it = slots.upper_bound(last); it != slots.end(); it = slots.erase(it)) slot_bytes -= it->second.bytes;
  };
  auto items_of = [&](int64_t p) -> const std::shared_ptr<void>* {
    if (p == taken) return prev ? &prev : nullptr;
    auto it = slots.find(p);
    return it == slots.end() || !it->second.items ? nullptr : &it->second.items;
  };
  // Whether pages `p` and `p + 1`, both come, hold the same items.
  auto repeats = [&](int64_t p) {
    const auto *x = items_of(p), *y = items_of(p + 1);
    return same && x && y && same(*x, *y);
  };

  // A fetch that throws fails the run like one that returns an error.
  auto fetch_page = [&](const Ctx& c, int64_t p) -> Result<std::optional<ErasedPage>> {
    try {
      return fetch(c, p, opts.PageSize);
    } catch (const std::exception& e) {
      return Fail(Error::New("page " + std::to_string(p) + ": " + e.what()));
    } catch (...) {
      return Fail(Error::New("page " + std::to_string(p) + ": fetch failed"));
    }
  };
  auto worker = [&, run_ctx = run_ctx] {
    std::unique_lock lock(mu);
    while (true) {
      while (!run_ctx.Done() && next <= last && next > taken + window) cv.wait_for(lock, std::chrono::milliseconds(50));
      if (run_ctx.Done() || next > last) break;
      const int64_t p = next++;
      lock.unlock();
      // The slot is this worker; the stagger counts from when it was taken.
      const bool waited = opts.PageDelay.count() <= 0 || run_ctx.SleepFor(opts.PageDelay * (p - 1));
      auto got_page = waited ? fetch_page(run_ctx, p) : Result<std::optional<ErasedPage>>();
      lock.lock();
      if (!waited) break;
      // The end came before it: whatever it brought (the cancel that ended
      // the run too) counts for nothing.
      if (p > last) continue;
      if (!got_page) {
        fail(got_page.error());
        break;
      }
      ErasedPage page = got_page->has_value() ? std::move(**got_page) : ErasedPage{};
      const size_t got = page.item_count;
      slot_bytes += page.bytes;
      slots.emplace(p, std::move(page));
      if (got < static_cast<size_t>(opts.PageSize)) end_at(p);
      // A page that repeats the one before it is the peer serving the same
      // page again: the listing ends before the repeat.
      if (repeats(p - 1)) end_at(p - 1);
      if (repeats(p)) end_at(p);
      if (slot_bytes + kept_bytes > static_cast<size_t>(kMaxBytes)) fail(ErrBytesCeiling());
      cv.notify_all();
    }
    --active;
    cv.notify_all();
  };

  std::vector<std::jthread> pool;
  pool.reserve(static_cast<size_t>(workers));
  for (int64_t i = 0; i < workers; ++i) pool.emplace_back(worker);
  {
    // Pages are taken in order on the caller's thread as they come.
    std::unique_lock lock(mu);
    while (!first_error && taken < last) {
      auto it = slots.find(taken + 1);
      if (it == slots.end()) {
        if (active == 0) break;
        cv.wait(lock);
        continue;
      }
      ErasedPage page = std::move(it->second);
      slots.erase(it);
      slot_bytes -= page.bytes;
      ++taken;
      cv.notify_all();  // the window moves on
      if (page.item_count == 0 || !page.items) continue;  // it ended the listing
      out.item_count += page.item_count;
      prev = page.items;
      if (!sink) {
        kept_bytes += page.bytes;
        out.pages.push_back(std::move(page.items));
        continue;
      }
      kept_bytes = page.bytes;
      lock.unlock();
      Error err = sink(prev);
      lock.lock();
      if (err) fail(std::move(err));
    }
    cancel();
    cv.notify_all();
  }
  pool.clear();  // joined here

  if (first_error) return Fail(first_error);
  // The caller's own context ended while pages were still waiting: the list
  // is incomplete, so say why instead of returning part of it as a success.
  if (taken < last) return Fail(ctx.Done() ? ctx.Err() : Error::New("pagination: a page never came"));
  if (capped && !ended) return Fail(ceiling == kMaxPages ? ErrPagesCeiling() : ErrRowsCeiling());
  return out;
}

}  // namespace internal
}  // namespace zarn::pagination
