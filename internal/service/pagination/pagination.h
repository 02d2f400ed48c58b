// Collects every page of a paged listing: page 1 alone to learn the total,
// then the remaining pages in parallel (at most MaxConcurrency at a time,
// page n starting (n-1) page delays after it got its worker), the first
// error cancelling the rest, the items joined in page order.
//
// The total is the peer's word only. What is held is bounded by rows, not
// only by pages: each page gives at most the rows asked of it (a first
// page that already holds the whole total keeps up to that total); the
// listing also ends at the first empty or absent page, at the first page
// shorter than the size asked (that page included) and at a page that
// repeats the one before it (that page left out); and a listing still going
// after kMaxPages pages, or kMaxRows rows, fails with "paging did not end
// after 10000 pages" or "paging did not end after 50000 rows".
#pragma once

#include <algorithm>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "base/reflect/record.h"

namespace zarn::pagination {

// More pages, and more rows, than any honest catalog has: the rows held at
// once stay within what a run can keep in memory.
inline constexpr int64_t kMaxPages = 10000;
inline constexpr int64_t kMaxRows = 50000;

struct FetchAllOptions {
  int64_t PageSize = 0;        // items per page; at least 1
  int64_t MaxConcurrency = 0;  // pages in flight at once; 0 or less means 8
  int64_t MaxPages = 0;        // pages in all, the first included; 0 or less means no limit
  std::chrono::nanoseconds PageDelay{0};  // stagger between page starts; 0 or less means none
};

// The failures of a listing still going at a ceiling, for every listing of
// the tool whichever way it pages: "paging did not end after 10000 pages"
// and "paging did not end after 50000 rows".
Error ErrPagesCeiling();
Error ErrRowsCeiling();

// Whether two pages hold the same items, each compared by its own
// comparison or else by its JSON form (items of a type with neither never
// count as the same): a peer that serves one page again has no more.
template <class T>
bool SamePage(std::span<const T> a, std::span<const T> b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if constexpr (std::equality_comparable<T>) {
      if (!(a[i] == b[i])) return false;
    } else if constexpr (reflect::IsRecord<T>) {
      if (reflect::ToJSON(a[i]) != reflect::ToJSON(b[i])) return false;
    } else {
      return false;
    }
  }
  return true;
}
template <class T>
bool SamePage(const std::vector<T>& a, const std::vector<T>& b) {
  return SamePage(std::span<const T>(a), std::span<const T>(b));
}

template <class T>
struct PageResult {
  int64_t TotalCount = 0;
  std::vector<T> Items;
};

template <class T>
struct FetchAllResult {
  std::vector<T> Items;
  int64_t TotalCount = 0;
};

// The fetch function gets the context, the page number (from 1) and the page
// size; it returns one page, nothing (an absent page), or an error. It must
// be safe to call from several threads at once.
template <class T>
using FetchFunc = std::function<Result<std::optional<PageResult<T>>>(const Ctx&, int64_t page, int64_t page_size)>;

namespace internal {
// The type-free core: pages are handed back as opaque item lists.
struct ErasedPage {
  int64_t total_count = 0;
  size_t item_count = 0;
  std::shared_ptr<void> items;  // a std::vector<T> of the caller's type
};
using ErasedFetch = std::function<Result<std::optional<ErasedPage>>(const Ctx&, int64_t, int64_t)>;
// Whether two pages' item lists hold the same items.
using ErasedSame = std::function<bool(const std::shared_ptr<void>&, const std::shared_ptr<void>&)>;
struct ErasedResult {
  std::vector<std::shared_ptr<void>> pages;  // in page order; absent pages left out
  int64_t total_count = 0;
  size_t item_count = 0;  // items in all pages
};
Result<ErasedResult> FetchAllErased(const Ctx& ctx, const FetchAllOptions& opts, const ErasedFetch& fetch,
                                    const ErasedSame& same = nullptr);

}  // namespace internal

template <class T>
Result<FetchAllResult<T>> FetchAll(const Ctx& ctx, const FetchAllOptions& opts, const FetchFunc<T>& fetch) {
  internal::ErasedFetch erased;
  if (fetch) {
    erased = [&fetch](const Ctx& c, int64_t page, int64_t size) -> Result<std::optional<internal::ErasedPage>> {
      auto r = fetch(c, page, size);
      if (!r) return Fail(r.error());
      if (!r->has_value()) return std::optional<internal::ErasedPage>();
      // At most the rows asked; a first page may hold the whole total.
      auto& items = (*r)->Items;
      const int64_t total = (*r)->TotalCount;
      const int64_t keep = page == 1 && static_cast<int64_t>(items.size()) >= total ? std::max(total, size) : size;
      if (static_cast<int64_t>(items.size()) > keep) {
        items.erase(items.begin() + keep, items.end());
        items.shrink_to_fit();
      }
      internal::ErasedPage p;
      p.total_count = (*r)->TotalCount;
      p.item_count = (*r)->Items.size();
      p.items = std::make_shared<std::vector<T>>(std::move((*r)->Items));
      return std::optional<internal::ErasedPage>(std::move(p));
    };
  }
  internal::ErasedSame same = [](const std::shared_ptr<void>& a, const std::shared_ptr<void>& b) {
    return SamePage(*static_cast<const std::vector<T>*>(a.get()), *static_cast<const std::vector<T>*>(b.get()));
  };
  auto r = internal::FetchAllErased(ctx, opts, erased, same);
  if (!r) return Fail(r.error());
  FetchAllResult<T> out;
  out.TotalCount = r->total_count;
  out.Items.reserve(r->item_count);
  for (const auto& page : r->pages) {
    auto& items = *static_cast<std::vector<T>*>(page.get());
    for (auto& item : items) out.Items.push_back(std::move(item));
  }
  return out;
}

}  // namespace zarn::pagination
