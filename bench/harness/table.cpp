/*
 * Renders the header, a row of dashes and each row as Markdown table lines, every column padded to
 * its widest cell.
 */
#include "bench/harness/table.h"

#include <algorithm>

namespace bench {

std::string Table::Render() const {
  // Columns start three wide, so the separator has at least three dashes. Cells past the header's
  // count are neither measured nor printed.
  std::vector<std::size_t> width(header_.size(), 3);
  auto measure = [&](const std::vector<std::string>& cells) {
    for (std::size_t i = 0; i < cells.size() && i < width.size(); ++i) width[i] = std::max(width[i], cells[i].size());
  };
  measure(header_);
  for (const auto& row : rows_) measure(row);

  std::string out;
  auto line = [&](const std::vector<std::string>& cells) {
    out += "|";
    for (std::size_t i = 0; i < width.size(); ++i) {
      // A short row gets empty cells, so every line has as many columns as the header.
      const std::string cell = i < cells.size() ? cells[i] : std::string();
      out += " " + cell + std::string(width[i] - cell.size(), ' ') + " |";
    }
    out += "\n";
  };
  line(header_);
  out += "|";
  // Each column's dashes are w + 2 long, to match the space on either side of a padded cell; width
  // 5 gives 7 dashes.
  for (const std::size_t w : width) out += std::string(w + 2, '-') + "|";
  out += "\n";
  for (const auto& row : rows_) line(row);
  return out;
}

}  // namespace bench
