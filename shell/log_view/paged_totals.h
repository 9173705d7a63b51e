#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "shell/log_view/paged_list.h"

namespace log_view {

// A sequence of counts (the rows of each entry, the characters of each
// entry) kept as running totals, in the pages of a PagedList: a long log
// grows a page at a time, with no copy of what is there. The first pages
// are smaller (PageCapacity). Each page
// keeps its own first total (64 bits) and, per item, where the item starts
// inside the page (32 bits); an item starts a new page when its start would
// not fit in 32 bits, so any count fits. Finding an item's start or the item
// that holds a total is a search of the page list, then of one page.
class PagedTotals {
 public:
  static constexpr std::size_t kPageItems = 4096;
  explicit PagedTotals(std::size_t page_items = kPageItems);

  std::size_t size() const { return list_.size(); }
  bool empty() const { return size() == 0; }
  // The sum of all counts.
  std::uint64_t Total() const { return list_.Total().total; }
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
  // A page of counts: per count where it starts inside the page (32 bits),
  // and the page's own total.
  struct Page {
    using Item = std::uint64_t;
    struct Measure {
      std::size_t count = 0;    // items
      std::uint64_t total = 0;  // of their counts
      Measure operator+(const Measure& o) const { return {count + o.count, total + o.total}; }
    };
    explicit Page(std::size_t capacity) : capacity_(capacity) { starts.reserve(capacity); }
    std::size_t capacity() const { return capacity_; }
    std::size_t used() const { return starts.size(); }
    Measure measure() const { return {starts.size(), total}; }
    bool Takes(std::uint64_t count) const;
    void Push(std::uint64_t count);
    std::uint64_t Count(std::size_t k) const;
    void Items(std::vector<std::uint64_t>& out) const;
    static std::size_t Slots(const std::vector<std::uint64_t>& items) { return items.size(); }
    void Truncate(std::size_t count);

    std::vector<std::uint32_t> starts;  // reserved once, to its capacity
    std::uint64_t total = 0;
    std::size_t capacity_;
  };
  PagedList<Page> list_;
};

}  // namespace log_view
