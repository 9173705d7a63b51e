#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace log_view {

// How many items a new page of a paged list holds when `items_before` items
// come before it: 16 at first, then as many as there are so far, up to
// page_items; so a short list costs little and a long one grows a page at
// a time.
inline std::size_t PageCapacity(std::size_t items_before, std::size_t page_items) {
  return std::min(page_items, std::max<std::size_t>(16, std::bit_ceil(items_before + 1) / 2));
}

// A list kept in fixed-size pages that never move, with a directory that
// knows what the pages before each one hold: a long list grows a page at a
// time with no copy of what is there, and an edit rewrites the pages it
// touches and renumbers the directory, never the items after it. The page
// type is the payload (the log's entry records, a list of running totals);
// what the list holds is counted by its pages and summed by the directory,
// so the totals are derived from the pages and kept nowhere else.
//
// A Page provides:
//   Item                  what is appended and rewritten, one position each
//   Measure               what a page holds: `std::size_t count` (positions)
//                         and any sums, with +
//   Page(capacity)        room for `capacity` slots, reserved once
//   capacity(), used()    slots reserved and used
//   measure()             what the page holds
//   Takes(item)           whether Push(item) fits
//   Push(item)
//   Items(out)            appends its items, in order, to a vector
//   static Slots(items)   slots the items take, pushed in order to fresh pages
//   Truncate(count)       keeps the first `count` positions (for Truncate)
template <class Page>
class PagedList {
 public:
  using Item = typename Page::Item;
  using Measure = typename Page::Measure;

  explicit PagedList(std::size_t page_items) : page_items_(std::max<std::size_t>(1, page_items)) {}

  std::size_t page_items() const { return page_items_; }
  std::size_t pages() const { return dir_.size(); }
  const Page& page(std::size_t p) const { return *dir_[p].page; }
  Page& page(std::size_t p) { return *dir_[p].page; }
  // What the pages before page p hold.
  const Measure& Before(std::size_t p) const { return dir_[p].before; }
  Measure Total() const { return dir_.empty() ? Measure{} : dir_.back().before + dir_.back().page->measure(); }
  std::size_t size() const { return dir_.empty() ? 0 : dir_.back().before.count + dir_.back().page->measure().count; }

  // The last page whose start, as key(Before(p)) reads it, is at most v;
  // pages that hold nothing of that key are passed over for the one after.
  // v must be at least key(Before(0)).
  template <class Key>
  std::size_t PageAt(std::uint64_t v, Key key) const {
    const auto it = std::upper_bound(dir_.begin(), dir_.end(), v,
                                     [&](std::uint64_t x, const Dir& d) { return x < key(d.before); });
    return static_cast<std::size_t>(it - dir_.begin()) - 1;
  }
  // The page that holds position i (i < size()).
  std::size_t PageOf(std::size_t i) const {
    return PageAt(i, [](const Measure& m) { return m.count; });
  }

  void Append(const Item& item) {
    if (dir_.empty() || !dir_.back().page->Takes(item)) AddPage();
    dir_.back().page->Push(item);
  }
  // Makes sure that the last page has a free slot, so that the next Append
  // allocates nothing.
  void RoomForOne() {
    if (dir_.empty() || dir_.back().page->used() >= dir_.back().page->capacity()) AddPage();
  }

  // Positions [first, first + old_count) become `items` (first + old_count
  // <= size()). The pages that hold them are rewritten into fresh pages of
  // about equal fill, each reserved to what it holds: splitting a full page
  // gives two half-full ones, never a near-empty one at full size. A
  // rewritten last page keeps room for appends.
  void Replace(std::size_t first, std::size_t old_count, std::span<const Item> items) {
    if (first == size() && old_count == 0) {
      for (const Item& item : items) Append(item);
      return;
    }
    const std::size_t p0 = PageOf(first);
    const std::size_t p1 = old_count == 0 ? p0 : PageOf(first + old_count - 1);
    std::vector<Item> all;
    for (std::size_t p = p0; p <= p1; ++p) dir_[p].page->Items(all);
    const auto at = all.begin() + static_cast<std::ptrdiff_t>(first - dir_[p0].before.count);
    const auto rest = all.erase(at, at + static_cast<std::ptrdiff_t>(old_count));
    all.insert(rest, items.begin(), items.end());
    Refill(p0, p1, all);
  }

  // Keeps the first n positions.
  void Truncate(std::size_t n) {
    if (n >= size()) return;
    const std::size_t p = PageOf(n);
    const std::size_t keep = n - dir_[p].before.count;
    const std::size_t drop_from = keep == 0 ? p : p + 1;
    if (keep > 0) dir_[p].page->Truncate(keep);
    for (std::size_t q = drop_from; q < dir_.size(); ++q) reserved_ -= dir_[q].page->capacity();
    dir_.erase(dir_.begin() + static_cast<std::ptrdiff_t>(drop_from), dir_.end());
    ShrinkDirectory();
  }

  void Clear() {
    dir_.clear();
    dir_.shrink_to_fit();
    reserved_ = 0;
  }

  // Slots the pages have room for, a running count.
  std::size_t ReservedSlots() const { return reserved_; }
  // The directory's memory and the pages' own objects (not their slots).
  std::size_t DirectoryBytes() const { return dir_.capacity() * sizeof(Dir) + dir_.size() * sizeof(Page); }

 private:
  struct Dir {
    Measure before;  // what the pages before this one hold
    std::unique_ptr<Page> page;
  };

  void AddPage() {
    const Measure before = Total();
    auto page = std::make_unique<Page>(PageCapacity(before.count, page_items_));
    const std::size_t capacity = page->capacity();
    dir_.push_back(Dir{before, std::move(page)});
    reserved_ += capacity;
  }

  // Pages p0..p1 become `items`, pushed in order into fresh pages.
  void Refill(std::size_t p0, std::size_t p1, const std::vector<Item>& items) {
    const bool last = p1 + 1 == dir_.size();
    std::size_t left = Page::Slots(items);
    std::vector<Dir> fresh;
    std::size_t reserved = 0;
    for (const Item& item : items) {
      if (fresh.empty() || !fresh.back().page->Takes(item)) {
        if (!fresh.empty()) left -= std::min(left, fresh.back().page->used());
        // The slots left spread evenly over as few pages as hold them.
        const std::size_t pages = std::max<std::size_t>(1, (left + page_items_ - 1) / page_items_);
        std::size_t capacity = std::max<std::size_t>(1, (left + pages - 1) / pages);
        if (last && pages == 1) capacity = std::max(capacity, PageCapacity(dir_[p0].before.count, page_items_));
        reserved += capacity;
        fresh.push_back(Dir{Measure{}, std::make_unique<Page>(capacity)});
      }
      fresh.back().page->Push(item);
    }
    // Room first, so that nothing changes when there is none.
    const std::size_t needed = dir_.size() - (p1 - p0 + 1) + fresh.size();
    if (needed > dir_.capacity()) dir_.reserve(std::max(needed, 2 * dir_.capacity()));
    for (std::size_t p = p0; p <= p1; ++p) reserved_ -= dir_[p].page->capacity();
    reserved_ += reserved;
    const auto at = dir_.begin() + static_cast<std::ptrdiff_t>(p0);
    dir_.erase(at, at + static_cast<std::ptrdiff_t>(p1 - p0 + 1));
    dir_.insert(dir_.begin() + static_cast<std::ptrdiff_t>(p0), std::make_move_iterator(fresh.begin()),
                std::make_move_iterator(fresh.end()));
    Renumber(p0);
    ShrinkDirectory();
  }

  // A directory that has lost most of its pages gives their room back.
  void ShrinkDirectory() {
    if (dir_.capacity() > 4 * dir_.size() + 16) dir_.shrink_to_fit();
  }

  void Renumber(std::size_t from) {
    if (from == 0 && !dir_.empty()) dir_[0].before = Measure{};
    for (std::size_t p = std::max<std::size_t>(from, 1); p < dir_.size(); ++p)
      dir_[p].before = dir_[p - 1].before + dir_[p - 1].page->measure();
  }

  std::size_t page_items_;
  std::vector<Dir> dir_;
  std::size_t reserved_ = 0;
};

}  // namespace log_view
