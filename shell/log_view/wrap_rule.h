#pragma once

// How the log's text wraps into rows, the one place that says it. A line
// (text between line breaks) fills rows at a width: a row breaks after a
// space when one fits, anywhere otherwise; spaces that reach past the edge
// stay at the end of their row; every row holds at least one character; an
// empty line is one empty row. RowBreaker is that rule; the wrapping loops
// here and the row counters (text_rows.h, row_count_loop.h) take every
// character through it, so they cannot disagree.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "shell/log_view/shown_chars.h"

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

// The wrapping rule, as the state of one line's rows. It keeps nothing from
// one row to the next but the row's start, so wrapping from any row's start
// gives the same rows from there on.
struct RowBreaker {
  std::int64_t width;        // of a row, in 1/64 pixel
  std::size_t row = 0;       // where the current row starts
  std::int64_t x = 0;        // the width of the current row so far
  std::size_t brk = 0;       // the row may break here (after a space) when > row
  std::int64_t x_at_brk = 0;  // the width of the row up to brk

  // A line starts at `begin`.
  void StartLine(std::size_t begin) {
    row = begin;
    x = 0;
  }

  // Takes the character at i (no line break), `w` wide. end_row(begin, end)
  // is called for each row it ends and returns whether to go on; Take
  // returns false when it did not.
  template <class EndRow>
  bool Take(std::size_t i, unsigned char byte, std::int64_t w, EndRow&& end_row) {
    if (byte == ' ') {
      x += w;
      brk = i + 1;
      x_at_brk = x;
      return true;
    }
    while (x + w > width && i > row) {
      if (brk > row) {
        if (!end_row(row, brk)) return false;
        row = brk;
        x -= x_at_brk;
      } else {
        if (!end_row(row, i)) return false;
        row = i;
        x = 0;
      }
    }
    x += w;
    return true;
  }

  // Takes a stretch of characters as a whole, where taking them one by one
  // would end no row (every one but a space fits): `w` wide. When a space
  // is among them, the last one ends at brk_at and the row is x_at wide
  // there (the width of the row so far plus the stretch up to it).
  void TakeFitting(std::int64_t w) { x += w; }
  void TakeFitting(std::int64_t w, std::size_t brk_at, std::int64_t x_at) {
    brk = brk_at;
    x_at_brk = x_at;
    x += w;
  }
};

// Wraps text[begin, end), one line, and calls on_row(begin, end) for each of
// its rows until on_row returns false. Returns false when on_row stopped it.
template <class OnRow>
bool Wrap(const AdvanceTable& advance, std::int64_t width, std::string_view text, std::size_t begin,
          std::size_t end, OnRow&& on_row) {
  RowBreaker line{width};
  line.StartLine(begin);
  for (std::size_t i = begin; i < end; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (!line.Take(i, byte, advance[byte], on_row)) return false;
  }
  return on_row(line.row, end);
}

// Wraps text from `from`, the start of a row, to its end: the rest of that
// row's line, then every line after it.
template <class OnRow>
void WrapFrom(const AdvanceTable& advance, std::int64_t width, std::string_view text, std::size_t from, OnRow&& on_row) {
  for (std::size_t begin = from;;) {
    std::size_t end = begin;
    while (end < text.size() && !IsLineBreak(static_cast<unsigned char>(text[end]))) ++end;
    if (!Wrap(advance, width, text, begin, end, on_row) || end == text.size()) return;
    begin = end + BreakLength(text, end);
  }
}

// Appends the rows of text[begin, end) (one line, no breaks) to out.
void WrapLine(const AdvanceTable& advance, std::int64_t width, std::string_view text, std::size_t begin,
              std::size_t end, std::vector<Row>& out);
// The number of rows WrapLine would give, without storing them.
std::size_t CountLineRows(const AdvanceTable& advance, std::int64_t width, std::string_view text, std::size_t begin,
                          std::size_t end);
// All rows of an entry's text: its lines, each wrapped.
void WrapText(const AdvanceTable& advance, std::int64_t width, std::string_view text, std::vector<Row>& out);

}  // namespace log_view
