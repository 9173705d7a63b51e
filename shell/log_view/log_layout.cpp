/*
 * Keeps a row count per entry in rows_ and works out actual rows on demand by wrapping from a
 * cached mark. Sync appends counts for new store entries, and Replace and Clear recount or drop
 * them. Every change that moves row starts drops or patches the mark cache. An edit inside a long
 * entry goes through BeforeEdit, which records old row starts near the edit, then AfterEdit, which
 * rewraps until the new rows meet the old ones.
 */
#include "shell/log_view/log_layout.h"

#include <algorithm>
#include <span>
#include <stdexcept>

namespace log_view {

void LogLayout::SetMetrics(const AdvanceTable& advance, std::int64_t width) {
  metrics_ = RowMetrics(advance, width);
  // Every count depends on the advances and the width, so all are dropped and Sync must recount
  // from the first entry.
  rows_.Clear();
  DropCache();
}

std::uint64_t LogLayout::CountRows(std::size_t entry, std::size_t& bytes) const {
  if (store_.kind(entry) == LogStore::Kind::kHex) {
    const std::string_view block = store_.Block(entry);
    bytes = block.size();
    return metrics_.HexRowCount(block);
  }
  const std::string_view text = store_.Text(entry, scratch_);
  bytes = text.size();
  return metrics_.text().Count(text);
}

bool LogLayout::Sync(std::size_t budget) {
  // A store that shrank below the layout is laid out again from the start.
  if (rows_.size() > store_.size()) Clear();
  std::size_t spent = 0;
  for (std::size_t i = rows_.size(); i < store_.size(); ++i) {
    // The budget is checked before each entry, so with a nonzero budget at least one remaining
    // entry is counted, even one larger than the budget.
    if (spent >= budget) return false;
    std::size_t bytes = 0;
    rows_.Append(CountRows(i, bytes));
    spent += bytes;
  }
  return true;
}

void LogLayout::Replace(std::size_t first, std::size_t old_count, std::size_t new_count) {
  DropCache();
  // A range reaching past the laid-out entries is cut back to `first`: everything from there on is
  // dropped rather than counted here.
  if (first + old_count > rows_.size()) {
    // Not laid out yet: Sync counts them.
    rows_.Truncate(first);
    return;
  }
  std::vector<std::uint64_t> counts(new_count);
  std::size_t bytes = 0;
  for (std::size_t k = 0; k < new_count; ++k) counts[k] = CountRows(first + k, bytes);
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

template <class OnRow>
void LogLayout::EachRow(std::size_t entry, std::size_t from, OnRow&& on_row) const {
  // A hex line uses its block's rows only when the hex metrics are usable; otherwise its text is
  // wrapped like any other entry.
  if (store_.kind(entry) == LogStore::Kind::kHex && metrics_.hex().Usable()) {
    metrics_.hex().From(store_.Block(entry), HexByteAt(from), on_row);
    return;
  }
  WrapFrom(advance(), width(), store_.Text(entry, scratch_), from, on_row);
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
  // Short entries share the single origin mark, so they are wrapped from their start every time.
  if (store_.TextSize(entry) <= kShortEntry) return origin_;
  if (std::vector<Mark>* marks = CachedMarks(entry)) return *marks;
  Cached* slot;
  // Slots fill up to kCacheSize, then are reused round-robin, oldest first.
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
  // Example: first = 130 with marks at rows 0, 64 and 128 starts wrapping at row 128 and skips two
  // rows before collecting.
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
    // The walk stops at the first row starting after p, so an offset on a wrap point lands on the
    // row it starts.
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
  // Entries not yet laid out, and short ones, are simply counted again in AfterEdit.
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
    // Old starts are recorded through the edit and up to kResyncRows rows past its end; reaching
    // the entry's end first leaves old_to_end true.
    if (begin >= old_end && ++past > kResyncRows) {
      edit_.old_to_end = false;
      return false;
    }
    edit_.old_starts.push_back(begin);
    return true;
  });
}

void LogLayout::AfterEdit(std::size_t added) {
  // edit_ is reset at once, so a second AfterEdit without a BeforeEdit throws.
  Edit edit = std::move(edit_);
  edit_ = Edit{};
  if (!edit.active) throw std::logic_error("LogLayout::AfterEdit without BeforeEdit");
  const std::size_t entry = edit.entry;
  // An entry marked whole, or one that is short now, is recounted entirely.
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
      // Maps a new start past the edit back to old offsets. Example: removed 1, added 3 gives
      // shift 2, so new start 500 is looked for as old start 498.
      const std::size_t old = begin - static_cast<std::size_t>(shift);
      const auto it = std::lower_bound(tail, edit.old_starts.end(), old);
      if (it != edit.old_starts.end() && *it == old) {
        met = true;
        met_at = begin;
        // old_count is the number of old rows from the restart up to the one met, which the
        // new_count new rows replace.
        old_count = static_cast<std::uint64_t>(it - edit.old_starts.begin());
        return false;
      }
      // New rows past the edit that meet no old start count toward the limit; beyond it the walk
      // gives up.
      if (++past > kResyncRows) return false;
    }
    ++new_count;
    return true;
  });
  if (!met) {
    // Without a meeting point, the old and new walks must both have reached the entry's end;
    // otherwise the rows between them are unknown.
    if (!edit.old_to_end || past > kResyncRows) {
      Replace(entry, 1, 1);  // the rows never met: count them all
      return;
    }
    old_count = edit.old_starts.size();  // both reached the entry's end
  }
  // Example: old_rows 1000, with 5 old rows replaced by 6 new ones, gives 1001 and change +1.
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
    // The restart row's start is a known mark; marks between it and the meeting point are dropped.
    kept.push_back({edit.restart_row, restart});
    if (met) {
      kept.push_back({edit.restart_row + new_count, met_at});
      const std::size_t old_met = met_at - static_cast<std::size_t>(shift);
      // Marks at or before the old meeting point are gone; later ones shift by `change` rows and
      // `shift` bytes. When the rows met only at the entry's end, no marks after the restart are
      // kept.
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
  return RowX(advance(), store_.Window(p.entry, row.begin, row.end, scratch), row, p.offset);
}

Pos LogLayout::AtRowX(std::uint64_t row, std::int64_t x) const {
  if (RowCount() == 0) return {};
  if (row >= RowCount()) return store_.Normalize({size() - 1, SIZE_MAX});
  const auto [entry, r] = Locate(row);
  // Two rows are read so that a wrap can be told: the next row starts right where this one ends.
  const std::vector<Row>& rows = Rows(entry, r, 2);
  if (rows.empty()) return store_.Normalize({entry, SIZE_MAX});
  const Row rw = rows[0];
  const bool wrapped = rows.size() > 1 && rows[1].begin == rw.end;
  std::string scratch;
  const TextWindow text = store_.Window(entry, rw.begin, rw.end, scratch);
  std::int64_t cum = 0;
  for (std::size_t i = rw.begin; i < rw.end; ++i) {
    const std::int64_t a = advance()[static_cast<unsigned char>(text[i])];
    // Each character is split at its middle. Example: with 448-unit (7 pixel) advances, x = 200 is
    // left of 224 and gives the row's first offset, while x = 300 gives the next.
    if (x < cum + a / 2) return {entry, i};
    cum += a;
  }
  if (wrapped && rw.end > rw.begin && text[rw.end - 1] == ' ') return {entry, rw.end - 1};
  return {entry, rw.end};
}

}  // namespace log_view
