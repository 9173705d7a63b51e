#include "shell/log_view/wrap_layout.h"

#include <algorithm>
#include <stdexcept>

#include "console/hex_line.h"
#include "shell/log_view/shown_chars.h"
#include "platform/conversions.h"

namespace log_view {

namespace {

// The one wrapping loop; emit(begin, end) is called for every row and
// returns whether to go on. Returns false when emit stopped it.
//
// The loop keeps nothing from one row to the next but the row's start, so
// wrapping from any row's start gives the same rows from there on.
template <class Emit>
bool Wrap(const AdvanceTable& advance, std::int64_t width, std::string_view text, std::size_t begin,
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
        if (!emit(row, brk)) return false;
        row = brk;
        x -= x_at_brk;
      } else {
        if (!emit(row, i)) return false;
        row = i;
        x = 0;
      }
    }
    x += w;
  }
  return emit(row, end);
}

// Wraps text from `from`, the start of a row, to its end: the rest of that
// row's line, then every line after it.
template <class Emit>
void WrapFrom(const AdvanceTable& advance, std::int64_t width, std::string_view text, std::size_t from, Emit&& emit) {
  for (std::size_t begin = from;;) {
    std::size_t end = begin;
    while (end < text.size() && !IsLineBreak(static_cast<unsigned char>(text[end]))) ++end;
    if (!Wrap(advance, width, text, begin, end, emit) || end == text.size()) return;
    begin = end + BreakLength(text, end);
  }
}

}  // namespace

HexRows::HexRows(const AdvanceTable& advance, std::int64_t width) : width_(width), space_(advance[' ']) {
  std::array<std::int64_t, 16> digit{};
  for (std::size_t d = 0; d < 16; ++d) digit[d] = advance[static_cast<unsigned char>(platform::kHexDigits[d])];
  usable_ = 2 * *std::max_element(digit.begin(), digit.end()) <= width;
  for (std::size_t b = 0; b < 256; ++b) group_[b] = digit[b >> 4] + digit[b & 0x0F];
}

void WrapLine(const AdvanceTable& advance, std::int64_t width, std::string_view text, std::size_t begin,
              std::size_t end, std::vector<Row>& out) {
  Wrap(advance, width, text, begin, end, [&](std::size_t b, std::size_t e) {
    out.push_back({b, e});
    return true;
  });
}

std::size_t CountLineRows(const AdvanceTable& advance, std::int64_t width, std::string_view text, std::size_t begin,
                          std::size_t end) {
  std::size_t n = 0;
  Wrap(advance, width, text, begin, end, [&](std::size_t, std::size_t) {
    ++n;
    return true;
  });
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
  return CountHexRows(HexRows(advance, width), advance, width, block);
}

std::size_t CountHexRows(const HexRows& hex, const AdvanceTable& advance, std::int64_t width, std::string_view block) {
  if (!hex.Usable()) {
    std::string text(console::HexLineSize(block.size()), ' ');
    console::WriteHexLine(block, text.data());
    return CountTextRows(advance, width, text);
  }
  std::size_t rows = 0;
  hex.From(block, 0, [&](std::size_t, std::size_t) {
    ++rows;
    return true;
  });
  return rows;
}

void LogLayout::SetMetrics(const AdvanceTable& advance, std::int64_t width) {
  advance_ = advance;
  width_ = width;
  hex_ = HexRows(advance_, width_);
  rows_.Clear();
  DropCache();
}

std::uint64_t LogLayout::CountRows(std::size_t entry) const {
  if (store_.kind(entry) == LogStore::Kind::kHex) return CountHexRows(hex_, advance_, width_, store_.Block(entry));
  return CountTextRows(advance_, width_, store_.Text(entry, scratch_));
}

bool LogLayout::Sync(std::size_t budget) {
  if (rows_.size() > store_.size()) Clear();
  std::size_t spent = 0;
  for (std::size_t i = rows_.size(); i < store_.size(); ++i) {
    if (spent >= budget) return false;
    const bool hex = store_.kind(i) == LogStore::Kind::kHex;
    spent += hex ? store_.Block(i).size() : store_.TextSize(i);
    rows_.Append(CountRows(i));
  }
  return true;
}

void LogLayout::Replace(std::size_t first, std::size_t old_count, std::size_t new_count) {
  DropCache();
  if (first + old_count > rows_.size()) {
    // Not laid out yet: Sync counts them.
    rows_.Truncate(first);
    return;
  }
  std::vector<std::uint64_t> counts(new_count);
  for (std::size_t k = 0; k < new_count; ++k) counts[k] = CountRows(first + k);
  rows_.Replace(first, old_count, counts);
}

void LogLayout::Clear() {
  rows_.Clear();
  DropCache();
}

void LogLayout::DropCache() const {
  cache_.clear();
  cache_next_ = 0;
}

std::pair<std::size_t, std::size_t> LogLayout::Locate(std::uint64_t row) const {
  const std::size_t entry = rows_.Find(row);
  if (entry >= rows_.size()) return {rows_.size(), 0};
  return {entry, static_cast<std::size_t>(row - rows_.Start(entry))};
}

template <class Emit>
void LogLayout::EachRow(std::size_t entry, std::size_t from, Emit&& emit) const {
  if (store_.kind(entry) == LogStore::Kind::kHex && hex_.Usable()) {
    hex_.From(store_.Block(entry), HexByteAt(from), emit);
    return;
  }
  WrapFrom(advance_, width_, store_.Text(entry, scratch_), from, emit);
}

std::uint64_t LogLayout::FirstRow(std::size_t entry) const {
  if (entry > rows_.size()) throw std::out_of_range("LogLayout::FirstRow: entry not laid out yet");
  return rows_.Start(entry);
}

std::vector<LogLayout::Mark>* LogLayout::CachedMarks(std::size_t entry) const {
  for (Cached& c : cache_)
    if (c.entry == entry) return &c.marks;
  return nullptr;
}

const std::vector<LogLayout::Mark>& LogLayout::MarksOf(std::size_t entry) const {
  if (store_.TextSize(entry) <= kShortEntry) return origin_;
  if (std::vector<Mark>* marks = CachedMarks(entry)) return *marks;
  Cached* slot;
  if (cache_.size() < kCacheSize) {
    slot = &cache_.emplace_back();
  } else {
    slot = &cache_[cache_next_];
    cache_next_ = (cache_next_ + 1) % kCacheSize;
  }
  slot->entry = entry;
  slot->marks.clear();
  std::uint64_t row = 0;
  EachRow(entry, 0, [&](std::size_t begin, std::size_t) {
    if (row % kStride == 0) slot->marks.push_back({row, begin});
    ++row;
    return true;
  });
  return slot->marks;
}

const std::vector<Row>& LogLayout::Rows(std::size_t entry, std::size_t first, std::size_t count) const {
  window_.clear();
  if (count == 0 || entry >= store_.size()) return window_;
  const std::vector<Mark>& marks = MarksOf(entry);
  // The last mark at or before row `first`.
  const auto k = std::upper_bound(marks.begin(), marks.end(), first,
                                  [](std::uint64_t r, const Mark& m) { return r < m.row; }) - 1;
  std::uint64_t row = k->row;
  EachRow(entry, k->start, [&](std::size_t begin, std::size_t end) {
    if (row++ >= first) window_.push_back({begin, end});
    return window_.size() < count;
  });
  return window_;
}

Row LogLayout::RowAt(std::size_t entry, std::size_t index) const {
  const std::vector<Row>& rows = Rows(entry, index, 1);
  return rows.empty() ? Row{0, 0} : rows.front();
}

std::size_t LogLayout::RowInEntry(Pos p) const {
  if (p.entry >= store_.size()) return 0;
  // The last row that starts at or before p.
  const std::vector<Mark>& marks = MarksOf(p.entry);
  const auto k = std::upper_bound(marks.begin(), marks.end(), p.offset,
                                  [](std::size_t o, const Mark& m) { return o < m.start; }) - 1;
  std::uint64_t row = k->row;
  std::uint64_t found = row;
  EachRow(p.entry, k->start, [&](std::size_t begin, std::size_t) {
    if (begin > p.offset) return false;
    found = row++;
    return true;
  });
  return static_cast<std::size_t>(found);
}

void LogLayout::BeforeEdit(std::size_t entry, std::size_t offset, std::size_t removed) {
  edit_ = Edit{};
  edit_.active = true;
  edit_.entry = entry;
  edit_.offset = offset;
  edit_.removed = removed;
  if (entry >= rows_.size() || store_.TextSize(entry) <= kShortEntry) {
    edit_.whole = true;
    return;
  }
  edit_.old_rows = rows_.Count(entry);
  const std::size_t r = RowInEntry({entry, offset});
  // Two rows back: where a row breaks depends on the characters up to the
  // one that did not fit, which may be in the row after it.
  edit_.restart_row = r >= 2 ? r - 2 : 0;
  const std::size_t restart = RowAt(entry, edit_.restart_row).begin;
  const std::size_t old_end = offset + removed;
  std::size_t past = 0;
  edit_.old_to_end = true;
  EachRow(entry, restart, [&](std::size_t begin, std::size_t) {
    if (begin >= old_end && ++past > kResyncRows) {
      edit_.old_to_end = false;
      return false;
    }
    edit_.old_starts.push_back(begin);
    return true;
  });
}

void LogLayout::AfterEdit(std::size_t added) {
  Edit edit = std::move(edit_);
  edit_ = Edit{};
  if (!edit.active) throw std::logic_error("LogLayout::AfterEdit without BeforeEdit");
  const std::size_t entry = edit.entry;
  if (edit.whole || store_.TextSize(entry) <= kShortEntry) {
    Replace(entry, 1, 1);
    return;
  }
  const std::size_t old_end = edit.offset + edit.removed;
  const std::size_t new_end = edit.offset + added;
  const auto shift = static_cast<std::ptrdiff_t>(added) - static_cast<std::ptrdiff_t>(edit.removed);
  // Old starts at or after the edit, where the new rows may meet them.
  const auto tail = std::lower_bound(edit.old_starts.begin(), edit.old_starts.end(), old_end);
  std::uint64_t new_count = 0;  // new rows from the restart
  std::uint64_t old_count = 0;  // old rows they stand for
  std::size_t met_at = 0;       // the new start where they met; 0: at the end
  bool met = false;
  std::size_t past = 0;
  const std::size_t restart = edit.old_starts.front();
  EachRow(entry, restart, [&](std::size_t begin, std::size_t) {
    if (begin >= new_end) {
      const std::size_t old = begin - static_cast<std::size_t>(shift);
      const auto it = std::lower_bound(tail, edit.old_starts.end(), old);
      if (it != edit.old_starts.end() && *it == old) {
        met = true;
        met_at = begin;
        old_count = static_cast<std::uint64_t>(it - edit.old_starts.begin());
        return false;
      }
      if (++past > kResyncRows) return false;
    }
    ++new_count;
    return true;
  });
  if (!met) {
    if (!edit.old_to_end || past > kResyncRows) {
      Replace(entry, 1, 1);  // the rows never met: count them all
      return;
    }
    old_count = edit.old_starts.size();  // both reached the entry's end
  }
  const std::uint64_t rows = edit.old_rows - old_count + new_count;
  const std::int64_t change = static_cast<std::int64_t>(rows) - static_cast<std::int64_t>(edit.old_rows);
  if (change != 0) rows_.Replace(entry, 1, std::span<const std::uint64_t>(&rows, 1));
  // The entry's marks: those before the restart stay, those the new rows
  // replaced go, those after where they met move with the text.
  if (std::vector<Mark>* marks = CachedMarks(entry)) {
    std::vector<Mark> kept;
    kept.reserve(marks->size() + 2);
    for (const Mark& m : *marks)
      if (m.start < restart) kept.push_back(m);
    kept.push_back({edit.restart_row, restart});
    if (met) {
      kept.push_back({edit.restart_row + new_count, met_at});
      const std::size_t old_met = met_at - static_cast<std::size_t>(shift);
      for (const Mark& m : *marks)
        if (m.start > old_met)
          kept.push_back({static_cast<std::uint64_t>(static_cast<std::int64_t>(m.row) + change),
                          static_cast<std::size_t>(static_cast<std::ptrdiff_t>(m.start) + shift)});
    }
    *marks = std::move(kept);
  }
}

std::int64_t LogLayout::XOf(Pos p) const {
  if (p.entry >= size()) return 0;
  const Row row = RowOfPos(p);
  std::string scratch;
  return RowX(advance_, store_.Window(p.entry, row.begin, row.end, scratch), row, p.offset);
}

Pos LogLayout::AtRowX(std::uint64_t row, std::int64_t x) const {
  if (RowCount() == 0) return {};
  if (row >= RowCount()) return store_.Normalize({size() - 1, SIZE_MAX});
  const auto [entry, r] = Locate(row);
  const std::vector<Row>& rows = Rows(entry, r, 2);
  if (rows.empty()) return store_.Normalize({entry, SIZE_MAX});
  const Row rw = rows[0];
  const bool wrapped = rows.size() > 1 && rows[1].begin == rw.end;
  std::string scratch;
  const TextWindow text = store_.Window(entry, rw.begin, rw.end, scratch);
  std::int64_t cum = 0;
  for (std::size_t i = rw.begin; i < rw.end; ++i) {
    const std::int64_t a = advance_[static_cast<unsigned char>(text[i])];
    if (x < cum + a / 2) return {entry, i};
    cum += a;
  }
  if (wrapped && rw.end > rw.begin && text[rw.end - 1] == ' ') return {entry, rw.end - 1};
  return {entry, rw.end};
}

}  // namespace log_view
