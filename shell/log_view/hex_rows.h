#pragma once

// The rows of a hex line ("41 42 " for AB, console/hex_line.h) worked out
// from its block, never writing the hex text: the same rows as wrapping
// that text, since no digit pair holds a space to break at and each
// group's space hangs at its row's end.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/log_view/hex_geometry.h"
#include "shell/log_view/wrap_rule.h"

namespace log_view {

// The hex line's rows at one advance table and width, in offsets of the hex
// text. While each group's two digits fit the width, a row is as many
// whole groups as fit. Made once per advances and width: it tabulates the
// width of every byte's group.
class HexRows {
 public:
  HexRows(const AdvanceTable& advance, std::int64_t width);
  // False when some group's digits do not fit a row: wrap the text then.
  bool Usable() const { return usable_; }
  // The number of rows of block's hex line (Usable() only).
  std::size_t Count(std::string_view block) const;
  // Whole groups a row holds at least (all of them when every digit is as
  // wide as the others).
  std::size_t SureGroups() const { return sure_; }
  bool Uniform() const { return uniform_; }

  // Calls on_row(begin, end) for the rows from group `from` (the start of a
  // row) on, until on_row returns false (Usable() only).
  template <class OnRow>
  void From(std::string_view block, std::size_t from, OnRow&& on_row) const {
    for (std::size_t row = from;;) {
      const std::size_t end = RowEnd(block, row);
      if (!on_row(HexGroupStart(row), HexGroupStart(end)) || end == block.size()) return;
      row = end;
    }
  }

 private:
  // The group after the last of the row that starts at group `row`; the
  // rule for every hex row. When every digit is as wide as the others, a
  // row holds sure_ groups; otherwise the sure_ groups that surely fit are
  // summed as a whole, then groups are taken one by one to the first that
  // does not.
  std::size_t RowEnd(std::string_view block, std::size_t row) const;

  std::int64_t width_;
  std::int64_t space_;
  bool usable_ = false;
  bool uniform_ = false;
  std::size_t sure_ = 1;
  // A group's width with its space: how far the next group starts.
  std::array<std::int64_t, 256> step_{};
};

// The number of rows of the hex line of block; the same count as
// CountTextRows on the hex text.
std::size_t CountHexRows(const AdvanceTable& advance, std::int64_t width, std::string_view block);

}  // namespace log_view
