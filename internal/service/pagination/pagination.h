// Collects every page of a paged listing: page 1 alone to learn the total,
// then the remaining pages in parallel (at most MaxConcurrency at a time,
// page n starting (n-1) page delays after it got its worker), the first
// error cancelling the rest, the items taken in page order: joined into one
// list, or handed to a sink page by page as soon as every page before has
// come (then a page is let go once the sink has it).
//
// The total is the peer's word only. What is held is bounded by rows and
// by bytes, not only by pages: each page gives at most the rows asked of it
// (a first page that already holds the whole total keeps up to that total);
// the listing also ends at the first empty or absent page, at the first
// page shorter than the size asked (that page included) and at a page that
// repeats the one before it (that page left out); a listing still going
// after kMaxPages pages, or kMaxRows rows, fails with "paging did not end
// after 10000 pages" or "paging did not end after 50000 rows"; and a run
// that holds more than kMaxBytes at once (pages come and not yet taken, and
// the pages kept) fails with "paging held more than 67108864 bytes". Pages
// are not fetched further ahead of the first one not yet taken than twice
// the workers, so a slow page does not let the others pile up behind it.
#pragma once

#include <algorithm>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "base/core/ctx.h"
#include "base/core/error.h"
#include "base/reflect/record.h"

namespace zarn::pagination {

// More pages, and more rows, than any honest catalog has: the rows held at
// once stay within what a run can keep in memory. The rows bound what each
// row costs whatever it holds; the bytes bound what rows carry (RowBytes),
// so a few fat rows are held no longer than many thin ones.
inline constexpr int64_t kMaxPages = 10000;
inline constexpr int64_t kMaxRows = 50000;
inline constexpr int64_t kMaxBytes = int64_t{64} << 20;

struct FetchAllOptions {
  int64_t PageSize = 0;        // items per page; at least 1
  int64_t MaxConcurrency = 0;  // pages in flight at once; 0 or less means 8
  int64_t MaxPages = 0;        // pages in all, the first included; 0 or less means no limit
  std::chrono::nanoseconds PageDelay{0};  // stagger between page starts; 0 or less means none
};

// The failures of a listing still going at a ceiling, for every listing of
// the tool whichever way it pages: "paging did not end after 10000 pages",
// "paging did not end after 50000 rows" and "paging held more than
// 67108864 bytes".
Error ErrPagesCeiling();
Error ErrRowsCeiling();
Error ErrBytesCeiling();

size_t JSONBytes(const nlohmann::json& v);
size_t JSONBytes(const nlohmann::ordered_json& v);

// The bytes a row carries: the length of each text (keys of maps too) and
// the size of each other value, through records, lists, maps and optionals.
template <class T>
size_t RowBytes(const T& v) {
  using U = std::remove_cv_t<T>;
  if constexpr (std::is_same_v<U, std::string>) {
    return v.size();
  } else if constexpr (std::is_same_v<U, nlohmann::json> || std::is_same_v<U, nlohmann::ordered_json>) {
    return JSONBytes(v);
  } else if constexpr (reflect::IsRecord<U> && !reflect::HasCustomCodec<U>) {
    size_t n = 0;
    reflect::ApplyFields([&](const auto&... f) { ((n += RowBytes(v.*(f.member))), ...); },
                         ZarnRecordTable(static_cast<const U*>(nullptr)));
    return n;
  } else if constexpr (reflect::IsOptional<U>::value || reflect::IsSharedPtr<U>::value) {
    return v ? RowBytes(*v) : 0;
  } else if constexpr (reflect::IsVector<U>::value || reflect::IsStringMap<U>::value) {
    size_t n = 0;
    for (const auto& e : v) {
      if constexpr (reflect::IsStringMap<U>::value) {
        n += e.first.size() + RowBytes(e.second);
      } else {
        n += RowBytes(static_cast<const typename U::value_type&>(e));
      }
    }
    return n;
  } else {
    return sizeof(U);
  }
}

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
  std::vector<T> Items;    // none when the rows went to a sink
  int64_t TotalCount = 0;
  int64_t ItemCount = 0;   // the rows of the listing, held or handed to the sink
};

// Takes the rows of one page, in page order; an error stops the listing and
// is its result. Called on the caller's thread, one page at a time.
template <class T>
using RowSink = std::function<Error(std::span<const T> rows)>;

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
  size_t bytes = 0;             // what the items carry (RowBytes)
  std::shared_ptr<void> items;  // a std::vector<T> of the caller's type
};
using ErasedFetch = std::function<Result<std::optional<ErasedPage>>(const Ctx&, int64_t, int64_t)>;
// Whether two pages' item lists hold the same items.
using ErasedSame = std::function<bool(const std::shared_ptr<void>&, const std::shared_ptr<void>&)>;
// Takes one page's item list.
using ErasedSink = std::function<Error(const std::shared_ptr<void>&)>;
struct ErasedResult {
  std::vector<std::shared_ptr<void>> pages;  // in page order; absent pages left out; none with a sink
  int64_t total_count = 0;
  size_t item_count = 0;  // items in all pages
};
Result<ErasedResult> FetchAllErased(const Ctx& ctx, const FetchAllOptions& opts, const ErasedFetch& fetch,
                                    const ErasedSame& same = nullptr, const ErasedSink& sink = nullptr);

}  // namespace internal

// With a sink the rows go to it page by page and the result holds none.
template <class T>
Result<FetchAllResult<T>> FetchAll(const Ctx& ctx, const FetchAllOptions& opts, const FetchFunc<T>& fetch,
                                   const RowSink<T>& sink = nullptr) {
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
      for (const auto& item : items) p.bytes += RowBytes(item);
      p.items = std::make_shared<std::vector<T>>(std::move((*r)->Items));
      return std::optional<internal::ErasedPage>(std::move(p));
    };
  }
  internal::ErasedSame same = [](const std::shared_ptr<void>& a, const std::shared_ptr<void>& b) {
    return SamePage(*static_cast<const std::vector<T>*>(a.get()), *static_cast<const std::vector<T>*>(b.get()));
  };
  internal::ErasedSink erased_sink;
  if (sink) {
    erased_sink = [&sink](const std::shared_ptr<void>& items) {
      return sink(std::span<const T>(*static_cast<const std::vector<T>*>(items.get())));
    };
  }
  auto r = internal::FetchAllErased(ctx, opts, erased, same, erased_sink);
  if (!r) return Fail(r.error());
  FetchAllResult<T> out;
  out.TotalCount = r->total_count;
  out.ItemCount = static_cast<int64_t>(r->item_count);
  if (!sink) out.Items.reserve(r->item_count);
  for (const auto& page : r->pages) {
    auto& items = *static_cast<std::vector<T>*>(page.get());
    for (auto& item : items) out.Items.push_back(std::move(item));
  }
  return out;
}

}  // namespace zarn::pagination
