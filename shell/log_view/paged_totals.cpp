#include "shell/log_view/paged_totals.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <utility>

namespace log_view {

namespace {

constexpr std::uint64_t kMaxStart = std::numeric_limits<std::uint32_t>::max();

}  // namespace

std::size_t PageCapacity(std::size_t items_before, std::size_t page_items) {
  return std::min(page_items, std::max<std::size_t>(16, std::bit_ceil(items_before + 1) / 2));
}

PagedTotals::PagedTotals(std::size_t page_items) : page_items_(std::max<std::size_t>(1, page_items)) {}

std::unique_ptr<PagedTotals::Page> PagedTotals::NewPage(std::size_t items_before) const {
  auto page = std::make_unique<Page>();
  page->capacity = PageCapacity(items_before, page_items_);
  page->starts.reserve(page->capacity);
  return page;
}

bool PagedTotals::Fits(const Page& page) const {
  return page.starts.size() < page.capacity && page.total <= kMaxStart;
}

std::size_t PagedTotals::PageOf(std::size_t i) const {
  const auto it = std::upper_bound(pages_.begin(), pages_.end(), i,
                                   [](std::size_t v, const Dir& d) { return v < d.first; });
  return static_cast<std::size_t>(it - pages_.begin()) - 1;
}

std::uint64_t PagedTotals::Start(std::size_t i) const {
  if (i >= size_) return total_;
  const Dir& d = pages_[PageOf(i)];
  return d.base + d.page->starts[i - d.first];
}

std::uint64_t PagedTotals::Count(std::size_t i) const {
  const Dir& d = pages_[PageOf(i)];
  const Page& p = *d.page;
  const std::size_t k = i - d.first;
  const std::uint64_t end = k + 1 < p.starts.size() ? p.starts[k + 1] : p.total;
  return end - p.starts[k];
}

std::size_t PagedTotals::Find(std::uint64_t value) const {
  if (value >= total_) return size_;
  // The last page that starts at or before value: pages before it with the
  // same base have no counts at all.
  const auto it = std::upper_bound(pages_.begin(), pages_.end(), value,
                                   [](std::uint64_t v, const Dir& d) { return v < d.base; });
  const Dir& d = *(it - 1);
  const std::uint64_t in = value - d.base;
  const std::vector<std::uint32_t>& starts = d.page->starts;
  const auto at = std::upper_bound(starts.begin(), starts.end(), in,
                                   [](std::uint64_t v, std::uint32_t s) { return v < s; });
  return d.first + static_cast<std::size_t>(at - starts.begin()) - 1;
}

void PagedTotals::Append(std::uint64_t count) {
  if (pages_.empty() || !Fits(*pages_.back().page)) {
    auto page = NewPage(size_);
    const std::size_t capacity = page->capacity;
    pages_.push_back(Dir{size_, total_, std::move(page)});
    reserved_ += capacity;
  }
  Page& p = *pages_.back().page;
  p.starts.push_back(static_cast<std::uint32_t>(p.total));
  p.total += count;
  ++size_;
  total_ += count;
}

void PagedTotals::Replace(std::size_t first, std::size_t old_count, std::span<const std::uint64_t> counts) {
  if (first == size_ && old_count == 0) {
    for (const std::uint64_t c : counts) Append(c);
    return;
  }
  const std::size_t p0 = PageOf(first);
  const std::size_t p1 = old_count == 0 ? p0 : PageOf(first + old_count - 1);
  // The counts of pages p0..p1 with the change made, laid into fresh pages.
  std::vector<std::uint64_t> items;
  auto take = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) items.push_back(Count(i));
  };
  take(pages_[p0].first, first);
  items.insert(items.end(), counts.begin(), counts.end());
  take(first + old_count, pages_[p1].first + pages_[p1].page->starts.size());
  std::vector<Dir> fresh;
  for (const std::uint64_t c : items) {
    if (fresh.empty() || !Fits(*fresh.back().page)) fresh.push_back(Dir{0, 0, NewPage(size_)});
    Page& p = *fresh.back().page;
    p.starts.push_back(static_cast<std::uint32_t>(p.total));
    p.total += c;
  }
  const auto at = pages_.begin() + static_cast<std::ptrdiff_t>(p0);
  pages_.erase(at, at + static_cast<std::ptrdiff_t>(p1 - p0 + 1));
  pages_.insert(pages_.begin() + static_cast<std::ptrdiff_t>(p0), std::make_move_iterator(fresh.begin()),
                std::make_move_iterator(fresh.end()));
  Renumber(p0);
  Recount();
}

void PagedTotals::Truncate(std::size_t n) {
  if (n >= size_) return;
  const std::size_t p = PageOf(n);
  Page& page = *pages_[p].page;
  const std::size_t keep = n - pages_[p].first;
  std::size_t drop_from = p + 1;
  if (keep == 0) {
    drop_from = p;
  } else {
    page.total = page.starts[keep];
    page.starts.resize(keep);
  }
  pages_.erase(pages_.begin() + static_cast<std::ptrdiff_t>(drop_from), pages_.end());
  Renumber(pages_.size());
  Recount();
}

void PagedTotals::Recount() {
  reserved_ = 0;
  for (const Dir& d : pages_) reserved_ += d.page->capacity;
}

void PagedTotals::Renumber(std::size_t from) {
  for (std::size_t p = from; p < pages_.size(); ++p) {
    if (p == 0) {
      pages_[p].first = 0;
      pages_[p].base = 0;
    } else {
      const Dir& prev = pages_[p - 1];
      pages_[p].first = prev.first + prev.page->starts.size();
      pages_[p].base = prev.base + prev.page->total;
    }
  }
  if (pages_.empty()) {
    size_ = 0;
    total_ = 0;
  } else {
    const Dir& last = pages_.back();
    size_ = last.first + last.page->starts.size();
    total_ = last.base + last.page->total;
  }
}

void PagedTotals::Clear() {
  pages_.clear();
  pages_.shrink_to_fit();
  size_ = 0;
  total_ = 0;
  reserved_ = 0;
}

std::size_t PagedTotals::MemoryBytes() const {
  return pages_.capacity() * sizeof(Dir) + pages_.size() * sizeof(Page) + reserved_ * sizeof(std::uint32_t);
}

}  // namespace log_view
