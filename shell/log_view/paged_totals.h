#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace log_view {

// How many items a new page of a paged list holds when `items_before` items
// come before it: 16 at first, then as many as there are so far, up to
// page_items; so a short list costs little and a long one grows a page at
// a time.
std::size_t PageCapacity(std::size_t items_before, std::size_t page_items);

// A sequence of counts (the rows of each entry, the characters of each
// entry) kept as running totals, in fixed-size pages that never move: a
// long log grows a page at a time, with no copy of what is there. The first
// pages are smaller (PageCapacity). Each page
// keeps its own first total (64 bits) and, per item, where the item starts
// inside the page (32 bits); an item starts a new page when its start would
// not fit in 32 bits, so any count fits. Finding an item's start or the item
// that holds a total is a search of the page list, then of one page.
class PagedTotals {
 public:
  static constexpr std::size_t kPageItems = 4096;
  explicit PagedTotals(std::size_t page_items = kPageItems);

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The sum of all counts.
  std::uint64_t Total() const { return total_; }
  // The sum of the counts before item i; Start(size()) is Total().
  std::uint64_t Start(std::size_t i) const;
  std::uint64_t Count(std::size_t i) const;
  // The first item whose counts reach past `value` (Start(i) <= value <
  // Start(i) + Count(i)); size() when value >= Total().
  std::size_t Find(std::uint64_t value) const;

  void Append(std::uint64_t count);
  // Items [first, first + old_count) become `counts` (first + old_count <=
  // size()). Costs a page or two and the page list, not the items after.
  void Replace(std::size_t first, std::size_t old_count, std::span<const std::uint64_t> counts);
  // Keeps the first n items.
  void Truncate(std::size_t n);
  void Clear();

  // Memory held, for measurement.
  std::size_t MemoryBytes() const;

 private:
  struct Page {
    std::uint64_t total = 0;            // of the page's counts
    std::size_t capacity = 0;
    std::vector<std::uint32_t> starts;  // reserved once, to its capacity
  };
  struct Dir {
    std::size_t first;   // index of the page's first item
    std::uint64_t base;  // total before the page
    std::unique_ptr<Page> page;
  };
  std::unique_ptr<Page> NewPage(std::size_t items_before) const;
  bool Fits(const Page& page) const;
  // The page that holds item i (i < size()).
  std::size_t PageOf(std::size_t i) const;
  // Sets first and base of the pages from `from` on.
  void Renumber(std::size_t from);
  void Recount();

  std::size_t page_items_;
  std::vector<Dir> pages_;
  std::size_t size_ = 0;
  std::uint64_t total_ = 0;
  std::size_t reserved_ = 0;  // items the pages have room for
};

}  // namespace log_view
