/*
 * Counts a hex line's rows from its block, or, where HexRows cannot, from its written-out hex text
 * counted as text.
 */
#include "shell/log_view/row_metrics.h"

#include <string>

#include "console/hex_line.h"

namespace log_view {

std::size_t RowMetrics::HexRowCount(std::string_view block) const {
  if (hex_.Usable()) return hex_.Count(block);
  std::string text(console::HexLineSize(block.size()), ' ');
  console::WriteHexLine(block, text.data());
  return text_.Count(text);
}

// Builds fresh metrics on every call, so repeated counts rebuild the tables each time.
std::size_t CountHexRows(const AdvanceTable& advance, std::int64_t width, std::string_view block) {
  return RowMetrics(advance, width).HexRowCount(block);
}

}  // namespace log_view
