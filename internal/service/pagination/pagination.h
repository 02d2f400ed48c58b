// Collects every page of a paged listing: page 1 alone to learn the total,
// then the remaining pages in parallel (at most MaxConcurrency at a time,
// page n starting (n-1) page delays after it got its worker), the first
// error cancelling the rest, the items joined in page order.
//
// The total is the peer's word only: the listing also ends at the first
// empty or absent page and at the first page shorter than the size asked
// (that page included), and a listing still going after kMaxPages pages
// fails with "paging did not end after 10000 pages".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"

namespace zarn::pagination {

// More pages than any honest catalog has.
inline constexpr int64_t kMaxPages = 10000;

struct FetchAllOptions {
  int64_t PageSize = 0;        // items per page; at least 1
  int64_t MaxConcurrency = 0;  // pages in flight at once; 0 or less means 8
  int64_t MaxPages = 0;        // pages in all, the first included; 0 or less means no limit
  std::chrono::nanoseconds PageDelay{0};  // stagger between page starts; 0 or less means none
};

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
struct ErasedResult {
  std::vector<std::shared_ptr<void>> pages;  // in page order; absent pages left out
  int64_t total_count = 0;
  size_t item_count = 0;  // items in all pages
};
Result<ErasedResult> FetchAllErased(const Ctx& ctx, const FetchAllOptions& opts, const ErasedFetch& fetch);
}  // namespace internal

template <class T>
Result<FetchAllResult<T>> FetchAll(const Ctx& ctx, const FetchAllOptions& opts, const FetchFunc<T>& fetch) {
  internal::ErasedFetch erased;
  if (fetch) {
    erased = [&fetch](const Ctx& c, int64_t page, int64_t size) -> Result<std::optional<internal::ErasedPage>> {
      auto r = fetch(c, page, size);
      if (!r) return Fail(r.error());
      if (!r->has_value()) return std::optional<internal::ErasedPage>();
      internal::ErasedPage p;
      p.total_count = (*r)->TotalCount;
      p.item_count = (*r)->Items.size();
      p.items = std::make_shared<std::vector<T>>(std::move((*r)->Items));
      return std::optional<internal::ErasedPage>(std::move(p));
    };
  }
  auto r = internal::FetchAllErased(ctx, opts, erased);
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
