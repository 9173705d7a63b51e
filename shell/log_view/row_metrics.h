#pragma once

// What the layout counts rows with at one advance table and width: the
// table, kept once, and the counters made from it. They are made together
// and replaced together, so that none is left from other metrics.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/log_view/hex_rows.h"
#include "shell/log_view/text_rows.h"
#include "shell/log_view/wrap_rule.h"

namespace log_view {

class RowMetrics {
 public:
  RowMetrics(const AdvanceTable& advance, std::int64_t width) : text_(advance, width), hex_(advance, width) {}

  const AdvanceTable& advance() const { return text_.advance(); }
  std::int64_t width() const { return text_.width(); }
  const TextRows& text() const { return text_; }
  const HexRows& hex() const { return hex_; }

  // The rows of a hex line, from its block; from its text, written out,
  // where a group's digits do not fit a row.
  std::size_t HexRowCount(std::string_view block) const;

 private:
  TextRows text_;
  HexRows hex_;
};

// The number of rows of the hex line of block ("41 42 " for AB); the same
// count as CountTextRows on the hex text.
std::size_t CountHexRows(const AdvanceTable& advance, std::int64_t width, std::string_view block);

}  // namespace log_view
