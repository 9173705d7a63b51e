#pragma once

// The log's incremental layout: the row counts of the store's entries kept
// up to date through appends and edits, the rows themselves worked out
// where they are drawn or hit-tested. Counting is row_metrics.h's, the
// rows the wrapping rule's (wrap_rule.h) or, for a hex line, its block's
// (hex_rows.h).

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "shell/log_view/hex_rows.h"
#include "shell/log_view/log_store.h"
#include "shell/log_view/paged_totals.h"
#include "shell/log_view/row_metrics.h"
#include "shell/log_view/text_rows.h"
#include "shell/log_view/wrap_rule.h"

namespace log_view {

// The visual rows of a LogStore at one width. Keeps only a running row count
// per entry, in pages that never move (PagedTotals); the rows of an entry
// are worked out when they are needed. For a long entry (a block of
// megabytes gives hundreds of thousands of rows) the start of every 64th
// row is kept, for a few entries, so that a few of its rows cost a few rows
// of work and memory wherever they are; a hex line's rows come from its
// block, its text is never written out for them.
class LogLayout {
 public:
  // page_entries: entries per page of row totals (small ones for tests).
  explicit LogLayout(const LogStore& store, std::size_t page_entries = PagedTotals::kPageItems)
      : store_(store), rows_(page_entries) {
    cache_.reserve(kCacheSize);
  }

  // Sets the advances and the width; everything is laid out again at Sync.
  void SetMetrics(const AdvanceTable& advance, std::int64_t width);
  const AdvanceTable& advance() const { return metrics_.advance(); }
  std::int64_t width() const { return metrics_.width(); }

  // Counts the rows of entries added to the store since the last Sync, or
  // of as many as fit in `budget` bytes of their text (hex lines counted by
  // their block). Returns whether every entry is counted now.
  bool Sync(std::size_t budget = SIZE_MAX);
  // After the store replaced entries [first, first + old_count) by
  // new_count entries: counts them again.
  void Replace(std::size_t first, std::size_t old_count, std::size_t new_count);
  // An edit inside one laid-out entry, told before and after the store
  // makes it: its bytes [offset, offset + removed) become `added` bytes.
  // Only the rows it touches are laid out again: from two rows before the
  // edit until the rows meet those of the old text again (at the latest
  // kResyncRows rows past the edit, else the entry is counted again).
  void BeforeEdit(std::size_t entry, std::size_t offset, std::size_t removed);
  void AfterEdit(std::size_t added);
  static constexpr std::size_t kResyncRows = 256;
  void Clear();

  // Number of entries laid out so far.
  std::size_t size() const { return rows_.size(); }
  std::uint64_t RowCount() const { return rows_.Total(); }
  // Memory held for the row totals.
  std::size_t MemoryBytes() const { return rows_.MemoryBytes(); }
  // entry <= size(): checked, since a lagging layout (LogDocument::InStep)
  // has no rows yet for the entries stored last.
  std::uint64_t FirstRow(std::size_t entry) const;
  // The entry that shows visual row `row`, and the row's index inside it.
  std::pair<std::size_t, std::size_t> Locate(std::uint64_t row) const;
  // The rows [first, first + count) of one entry, fewer at its end. The
  // reference is to a buffer of the layout's: valid until the next call of
  // any of its functions, const ones included (they reuse it).
  const std::vector<Row>& Rows(std::size_t entry, std::size_t first, std::size_t count) const;
  // All rows of one entry (for tests and tools: as long as the entry).
  const std::vector<Row>& Rows(std::size_t entry) const { return Rows(entry, 0, SIZE_MAX); }
  // Row `index` of one entry.
  Row RowAt(std::size_t entry, std::size_t index) const;

  // The visual row of a position (a position on a wrap point belongs to the
  // row it starts), and the index of that row inside its entry.
  std::size_t RowInEntry(Pos p) const;
  std::uint64_t RowOf(Pos p) const { return FirstRow(p.entry) + RowInEntry(p); }
  // The row that holds p.
  Row RowOfPos(Pos p) const { return RowAt(p.entry, RowInEntry(p)); }
  // The x of p from the start of its row, in 1/64 pixel.
  std::int64_t XOf(Pos p) const;
  // The place in visual row `row` nearest x: before the first character
  // whose middle is right of x. Past the last row, the end of the last
  // entry laid out. A row that wraps after a space ends before that space,
  // so that the caret stays on the row.
  Pos AtRowX(std::uint64_t row, std::int64_t x) const;

 private:
  // The rows of one entry; `bytes` gets what was read for them (the text,
  // or a hex line's block).
  std::uint64_t CountRows(std::size_t entry, std::size_t& bytes) const;
  void Recount(std::size_t from);
  void DropCache() const;
  // Calls on_row(begin, end) for the rows of entry from `from`, the start of
  // a row, until on_row returns false.
  template <class OnRow>
  void EachRow(std::size_t entry, std::size_t from, OnRow&& on_row) const;
  // Row starts of a long entry, at most about kStride rows apart, in order:
  // to work out any row, wrapping starts at the mark before it.
  struct Mark {
    std::uint64_t row;
    std::size_t start;
  };
  const std::vector<Mark>& MarksOf(std::size_t entry) const;
  std::vector<Mark>* CachedMarks(std::size_t entry) const;

  const LogStore& store_;
  RowMetrics metrics_{AdvanceTable{}, 0};
  PagedTotals rows_;  // the rows of each entry
  mutable std::string scratch_;

  static constexpr std::size_t kStride = 64;
  // Entries of at most this many characters are wrapped from their start.
  static constexpr std::size_t kShortEntry = 4096;
  struct Cached {
    std::size_t entry;
    std::vector<Mark> marks;
  };
  static constexpr std::size_t kCacheSize = 8;
  mutable std::vector<Cached> cache_;
  mutable std::size_t cache_next_ = 0;
  const std::vector<Mark> origin_{Mark{0, 0}};
  // Between BeforeEdit and AfterEdit.
  struct Edit {
    bool active = false;
    bool whole = false;  // count the entry again
    std::size_t entry = 0;
    std::size_t offset = 0;
    std::size_t removed = 0;
    std::uint64_t restart_row = 0;  // the row wrapping starts again at
    std::vector<std::size_t> old_starts;  // of the old rows from there on
    bool old_to_end = false;  // old_starts reach the entry's last row
    std::uint64_t old_rows = 0;  // of the entry
  };
  Edit edit_;
  mutable std::vector<Row> window_;
};

}  // namespace log_view
