#include "shell/log_view/wrap_layout.h"

#include <algorithm>

namespace log_view {

namespace {

// The one wrapping loop; emit(begin, end) is called for every row.
template <class Emit>
void Wrap(const AdvanceTable& advance, std::int64_t width, std::string_view text, std::size_t begin,
          std::size_t end, Emit&& emit) {
  std::size_t row = begin;
  std::int64_t x = 0;  // width of text[row, i)
  std::size_t brk = 0;  // a row may break here (after a space) when > row
  std::int64_t x_at_brk = 0;
  for (std::size_t i = begin; i < end; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const std::int64_t w = advance[byte];
    if (byte == ' ') {
      x += w;
      brk = i + 1;
      x_at_brk = x;
      continue;
    }
    while (x + w > width && i > row) {
      if (brk > row) {
        emit(row, brk);
        row = brk;
        x -= x_at_brk;
      } else {
        emit(row, i);
        row = i;
        x = 0;
      }
    }
    x += w;
  }
  emit(row, end);
}

}  // namespace

void WrapLine(const AdvanceTable& advance, std::int64_t width, std::string_view text, std::size_t begin,
              std::size_t end, std::vector<Row>& out) {
  Wrap(advance, width, text, begin, end, [&](std::size_t b, std::size_t e) { out.push_back({b, e}); });
}

std::size_t CountLineRows(const AdvanceTable& advance, std::int64_t width, std::string_view text, std::size_t begin,
                          std::size_t end) {
  std::size_t n = 0;
  Wrap(advance, width, text, begin, end, [&](std::size_t, std::size_t) { ++n; });
  return n;
}

void WrapText(const AdvanceTable& advance, std::int64_t width, std::string_view text, std::vector<Row>& out) {
  ForEachLine(text, [&](std::size_t b, std::size_t e) { WrapLine(advance, width, text, b, e, out); });
}

std::size_t CountTextRows(const AdvanceTable& advance, std::int64_t width, std::string_view text) {
  std::size_t n = 0;
  ForEachLine(text, [&](std::size_t b, std::size_t e) { n += CountLineRows(advance, width, text, b, e); });
  return n;
}

std::size_t CountHexRows(const AdvanceTable& advance, std::int64_t width, std::string_view block) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // Every group "XY " breaks only after its space, which hangs; so while each
  // group's two digits fit the width, rows are groups packed greedily.
  std::array<std::int64_t, 16> digit{};
  for (std::size_t d = 0; d < 16; ++d) digit[d] = advance[static_cast<unsigned char>(kDigits[d])];
  const std::int64_t widest = *std::max_element(digit.begin(), digit.end());
  if (2 * widest > width) {
    std::string text;
    text.reserve(block.size() * 3);
    for (const char c : block) {
      const auto byte = static_cast<unsigned char>(c);
      text += kDigits[byte >> 4];
      text += kDigits[byte & 0x0F];
      text += ' ';
    }
    return CountTextRows(advance, width, text);
  }
  std::array<std::int64_t, 256> group{};
  for (std::size_t b = 0; b < 256; ++b) group[b] = digit[b >> 4] + digit[b & 0x0F];
  const std::int64_t space = advance[' '];
  std::size_t rows = 1;
  std::int64_t x = 0;
  bool started = false;
  for (const char c : block) {
    const std::int64_t g = group[static_cast<unsigned char>(c)];
    if (started && x + g > width) {
      ++rows;
      x = 0;
    }
    x += g + space;
    started = true;
  }
  return rows;
}

void LogLayout::SetMetrics(const AdvanceTable& advance, std::int64_t width) {
  advance_ = advance;
  width_ = width;
  row_end_.clear();
  DropCache();
}

std::uint64_t LogLayout::CountRows(std::size_t entry) const {
  if (store_.kind(entry) == LogStore::Kind::kHex) return CountHexRows(advance_, width_, store_.Block(entry));
  return CountTextRows(advance_, width_, store_.Text(entry, scratch_));
}

bool LogLayout::Sync(std::size_t budget) {
  if (row_end_.size() > store_.size()) Clear();
  row_end_.reserve(store_.size());
  std::uint64_t total = RowCount();
  std::size_t spent = 0;
  for (std::size_t i = row_end_.size(); i < store_.size(); ++i) {
    if (spent >= budget) return false;
    const bool hex = store_.kind(i) == LogStore::Kind::kHex;
    spent += hex ? store_.Block(i).size() : store_.TextSize(i);
    total += CountRows(i);
    row_end_.push_back(total);
  }
  return true;
}

void LogLayout::Replace(std::size_t first, std::size_t old_count, std::size_t new_count) {
  DropCache();
  if (first + old_count > row_end_.size()) {
    // Not laid out yet: Sync counts them.
    row_end_.resize(std::min(first, row_end_.size()));
    return;
  }
  const std::uint64_t start = FirstRow(first);
  const std::uint64_t old_rows = old_count == 0 ? 0 : row_end_[first + old_count - 1] - start;
  const auto at = row_end_.begin() + static_cast<std::ptrdiff_t>(first);
  row_end_.erase(at, at + static_cast<std::ptrdiff_t>(old_count));
  row_end_.insert(row_end_.begin() + static_cast<std::ptrdiff_t>(first), new_count, 0);
  std::uint64_t total = start;
  for (std::size_t i = first; i < first + new_count; ++i) {
    total += CountRows(i);
    row_end_[i] = total;
  }
  const std::uint64_t new_rows = total - start;
  for (std::size_t i = first + new_count; i < row_end_.size(); ++i) row_end_[i] = row_end_[i] - old_rows + new_rows;
}

void LogLayout::Clear() {
  row_end_.clear();
  row_end_.shrink_to_fit();
  DropCache();
}

void LogLayout::DropCache() const {
  cache_.clear();
  cache_next_ = 0;
}

std::pair<std::size_t, std::size_t> LogLayout::Locate(std::uint64_t row) const {
  const auto it = std::upper_bound(row_end_.begin(), row_end_.end(), row);
  const auto entry = static_cast<std::size_t>(it - row_end_.begin());
  if (entry >= row_end_.size()) return {row_end_.size(), 0};
  return {entry, static_cast<std::size_t>(row - FirstRow(entry))};
}

const std::vector<Row>& LogLayout::Rows(std::size_t entry) const {
  for (const Cached& c : cache_)
    if (c.entry == entry) return c.rows;
  Cached* slot;
  if (cache_.size() < kCacheSize) {
    slot = &cache_.emplace_back();
  } else {
    slot = &cache_[cache_next_];
    cache_next_ = (cache_next_ + 1) % kCacheSize;
  }
  slot->entry = entry;
  slot->rows.clear();
  WrapText(advance_, width_, store_.Text(entry, scratch_), slot->rows);
  return slot->rows;
}

std::size_t LogLayout::RowInEntry(Pos p) const {
  if (p.entry >= store_.size()) return 0;
  const std::vector<Row>& rows = Rows(p.entry);
  const auto it =
      std::upper_bound(rows.begin(), rows.end(), p.offset, [](std::size_t off, const Row& r) { return off < r.begin; });
  return it == rows.begin() ? 0 : static_cast<std::size_t>(it - rows.begin()) - 1;
}

}  // namespace log_view
