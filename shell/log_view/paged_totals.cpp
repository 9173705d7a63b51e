/*
 * Keeps a sequence of counts as running totals in the pages of a PagedList. The directory holds
 * each page's 64-bit totals before it, while each page holds only 32-bit starts relative to
 * itself. Lookups search the directory for a page, then that page's starts. Edits go straight to
 * PagedList, which rebuilds pages through the Page hooks defined here.
 */
#include "shell/log_view/paged_totals.h"

#include <algorithm>
#include <limits>

namespace log_view {

namespace {

constexpr std::uint64_t kMaxStart = std::numeric_limits<std::uint32_t>::max();

}  // namespace

// The count is not checked: the next start is the running total, so a page takes items only while
// that total fits 32 bits. With a total of 4,000,000,000 it still takes a count of 10^12, and the
// next item opens a new page.
bool PagedTotals::Page::Takes(std::uint64_t /*count*/) const {
  return starts.size() < capacity_ && total <= kMaxStart;
}

void PagedTotals::Page::Push(std::uint64_t count) {
  starts.push_back(static_cast<std::uint32_t>(total));
  total += count;
}

// A count is the gap to the next start, or to the page total for the page's last item.
std::uint64_t PagedTotals::Page::Count(std::size_t k) const {
  const std::uint64_t end = k + 1 < starts.size() ? starts[k + 1] : total;
  return end - starts[k];
}

void PagedTotals::Page::Items(std::vector<std::uint64_t>& out) const {
  for (std::size_t k = 0; k < starts.size(); ++k) out.push_back(Count(k));
}

// count must be below used(): the first dropped item's start becomes the page total.
void PagedTotals::Page::Truncate(std::size_t count) {
  total = starts[count];
  starts.resize(count);
}

PagedTotals::PagedTotals(std::size_t page_items) : list_(page_items) {}

std::uint64_t PagedTotals::Start(std::size_t i) const {
  if (i >= size()) return Total();
  const std::size_t p = list_.PageOf(i);
  const Page::Measure& before = list_.Before(p);
  return before.total + list_.page(p).starts[i - before.count];
}

std::uint64_t PagedTotals::Count(std::size_t i) const {
  const std::size_t p = list_.PageOf(i);
  return list_.page(p).Count(i - list_.Before(p).count);
}

std::size_t PagedTotals::Find(std::uint64_t value) const {
  if (value >= Total()) return size();
  // The last page that starts at or before value: pages before it with the
  // same start have no counts at all.
  const std::size_t p = list_.PageAt(value, [](const Page::Measure& m) { return m.total; });
  const Page::Measure& before = list_.Before(p);
  const std::uint64_t in = value - before.total;
  const std::vector<std::uint32_t>& starts = list_.page(p).starts;
  // Zero counts share a start, and the search lands on the last of them, the item that reaches
  // past in: starts {0,0,3} and in 1 give item 1.
  const auto at = std::upper_bound(starts.begin(), starts.end(), in,
                                   [](std::uint64_t v, std::uint32_t s) { return v < s; });
  return before.count + static_cast<std::size_t>(at - starts.begin()) - 1;
}

void PagedTotals::Append(std::uint64_t count) { list_.Append(count); }

void PagedTotals::Replace(std::size_t first, std::size_t old_count, std::span<const std::uint64_t> counts) {
  list_.Replace(first, old_count, counts);
}

void PagedTotals::Truncate(std::size_t n) { list_.Truncate(n); }

void PagedTotals::Clear() { list_.Clear(); }

// Slots are counted as reserved, not as used, so pages kept with room for appends count in full.
std::size_t PagedTotals::MemoryBytes() const {
  return list_.DirectoryBytes() + list_.ReservedSlots() * sizeof(std::uint32_t);
}

}  // namespace log_view
