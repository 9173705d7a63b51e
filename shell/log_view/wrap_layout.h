#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/log_view/hex_geometry.h"
#include "shell/log_view/log_store.h"
#include "shell/log_view/paged_totals.h"

namespace log_view {

// Horizontal advance of the shown form of every byte value, in 1/64 pixel.
// Line breaks (CR, LF) have none.
using AdvanceTable = std::array<std::int32_t, 256>;

// One visual row: offsets [begin, end) into an entry's text.
struct Row {
  std::size_t begin;
  std::size_t end;
};

// The width of text[row.begin, min(offset, row.end)), in 1/64 pixel.
template <class Text>
std::int64_t RowX(const AdvanceTable& advance, const Text& text, Row row, std::size_t offset) {
  std::int64_t x = 0;
  const std::size_t end = offset < row.end ? offset : row.end;
  for (std::size_t i = row.begin; i < end; ++i) x += advance[static_cast<unsigned char>(text[i])];
  return x;
}

// Wraps text[begin, end) (one line, no breaks) at `width` (1/64 pixel) and
// appends its rows to out. Rows break after a space when one fits, anywhere
// otherwise; spaces that reach past the edge stay at the end of their row;
// every row holds at least one character; an empty line is one empty row.
void WrapLine(const AdvanceTable& advance, std::int64_t width, std::string_view text, std::size_t begin,
              std::size_t end, std::vector<Row>& out);
// The number of rows WrapLine would give, without storing them.
std::size_t CountLineRows(const AdvanceTable& advance, std::int64_t width, std::string_view text, std::size_t begin,
                          std::size_t end);

// All rows of an entry's text: its lines, each wrapped.
void WrapText(const AdvanceTable& advance, std::int64_t width, std::string_view text, std::vector<Row>& out);
std::size_t CountTextRows(const AdvanceTable& advance, std::int64_t width, std::string_view text);

// Which code counts rows. kBest takes the vector units of the processor it
// runs on where they serve (AVX-512 with byte permutes: sixteen advances
// looked up and summed up to each byte in a few instructions); kPortable
// never does. Both give the same counts.
enum class RowKernel { kBest, kPortable };

// An advance table as two 256-byte planes, low and high byte, for the
// vector kernel's byte permutes: usable when that kernel runs here and
// every advance is from 0 to 65535.
struct AdvancePlanes {
  bool usable = false;
  alignas(64) std::array<std::uint8_t, 256> low{};
  alignas(64) std::array<std::uint8_t, 256> high{};

  static AdvancePlanes From(const AdvanceTable& advance, RowKernel kernel);
};

// Counts the rows of texts as WrapText gives them, in one pass over the
// bytes: 16 bytes at a time where they hold no line break and fit the row
// (a space among them only moves the row's last break point), byte by byte
// where a row or a line ends. Made once per advances and width.
class TextRows {
 public:
  TextRows(const AdvanceTable& advance, std::int64_t width, RowKernel kernel = RowKernel::kBest);
  std::size_t Count(std::string_view text) const;
  // Whether Count runs on the vector kernel.
  bool Vectorised() const { return planes_.usable; }

 private:
  AdvanceTable advance_;
  std::int64_t width_;
  // No advance is negative, so a stretch that fits as a whole fits at each
  // of its characters: the 16-byte steps need that.
  bool monotone_ = false;
  AdvancePlanes planes_;
};

// The hex line's rows worked out from its block, from group `from` (the
// start of a row) on, in offsets of the hex text. While each group's two
// digits fit the width, a row is as many whole groups as fit, each group's
// space hanging at the row's end; this is what wrapping the hex text gives.
// Made once per advances and width: it tabulates the width of every byte's
// group.
class HexRows {
 public:
  HexRows(const AdvanceTable& advance, std::int64_t width);
  // False when some group's digits do not fit a row: wrap the text then.
  bool Usable() const { return usable_; }
  // The number of rows of block's hex line (Usable() only): when every
  // digit is as wide as the others, ceil(size / groups a row holds);
  // otherwise per row a sum over the groups that surely fit (as many as
  // of the widest group), then group by group to the first that does not.
  std::size_t Count(std::string_view block) const;
  // Whole groups a row holds at least (all of them when every digit is as
  // wide as the others).
  std::size_t SureGroups() const { return sure_; }
  bool Uniform() const { return uniform_; }

  template <class Emit>
  void From(std::string_view block, std::size_t from, Emit&& emit) const {
    std::size_t row = from;
    std::int64_t x = 0;
    for (std::size_t i = from; i < block.size(); ++i) {
      const std::int64_t g = group_[static_cast<unsigned char>(block[i])];
      if (i > row && x + g > width_) {
        if (!emit(HexGroupStart(row), HexGroupStart(i))) return;
        row = i;
        x = 0;
      }
      x += g + space_;
    }
    emit(HexGroupStart(row), HexGroupStart(block.size()));
  }

 private:
  std::int64_t width_;
  std::int64_t space_;
  bool usable_ = false;
  bool uniform_ = false;
  std::size_t sure_ = 1;
  std::array<std::int64_t, 256> group_{};
  // A group's width with its space: how far the next group starts.
  std::array<std::int64_t, 256> step_{};
};

// The number of rows of the hex line of block ("41 42 " for AB), worked out
// from the block's bytes without writing the hex text; the same count as
// CountTextRows on the hex text. The second form takes the HexRows of
// advance and width made before.
std::size_t CountHexRows(const AdvanceTable& advance, std::int64_t width, std::string_view block);
std::size_t CountHexRows(const HexRows& hex, const AdvanceTable& advance, std::int64_t width, std::string_view block);

// The visual rows of a LogStore at one width. Keeps only a running row count
// per entry, in pages that never move (PagedTotals); the rows of an entry are worked out when they are needed (to
// draw or hit-test it). For a long entry (a block of megabytes gives
// hundreds of thousands of rows) the start of every 64th row is kept, for a
// few entries, so that a few of its rows cost a few rows of work and memory
// wherever they are; a hex line's rows come from its block, its text is
// never written out for them.
class LogLayout {
 public:
  // page_entries: entries per page of row totals (small ones for tests).
  explicit LogLayout(const LogStore& store, std::size_t page_entries = PagedTotals::kPageItems)
      : store_(store), rows_(page_entries) {
    cache_.reserve(kCacheSize);
  }

  // Sets the advances and the width; everything is laid out again at Sync.
  void SetMetrics(const AdvanceTable& advance, std::int64_t width);
  const AdvanceTable& advance() const { return advance_; }
  std::int64_t width() const { return width_; }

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
  // Calls emit(begin, end) for the rows of entry from `from`, the start of
  // a row, until emit returns false.
  template <class Emit>
  void EachRow(std::size_t entry, std::size_t from, Emit&& emit) const;
  // Row starts of a long entry, at most about kStride rows apart, in order:
  // to work out any row, wrapping starts at the mark before it.
  struct Mark {
    std::uint64_t row;
    std::size_t start;
  };
  const std::vector<Mark>& MarksOf(std::size_t entry) const;
  std::vector<Mark>* CachedMarks(std::size_t entry) const;

  const LogStore& store_;
  AdvanceTable advance_{};
  std::int64_t width_ = 0;
  HexRows hex_{advance_, width_};  // of advance_ and width_
  TextRows text_{advance_, width_};  // the same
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
