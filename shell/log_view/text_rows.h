#pragma once

// Counting the rows of an entry's text without wrapping it: the count the
// layout keeps for every entry, made once per advances and width.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/log_view/row_kernel.h"
#include "shell/log_view/wrap_rule.h"

namespace log_view {

// Counts the rows of texts as WrapText gives them, in one pass over the
// bytes, on a row kernel (row_kernel.h).
class TextRows {
 public:
  // On `kernel`, or on the portable one where kernel cannot take these
  // advances.
  TextRows(const AdvanceTable& advance, std::int64_t width, const RowKernel& kernel = BestRowKernel());
  std::size_t Count(std::string_view text) const;

  const AdvanceTable& advance() const { return advance_; }
  std::int64_t width() const { return width_; }
  // The kernel Count runs on. None where an advance is negative: a
  // stretch that fits as a whole need not fit at each of its characters,
  // so each byte is taken through the rule alone.
  const RowKernel* kernel() const { return kernel_; }

 private:
  AdvanceTable advance_;
  std::int64_t width_;
  AdvancePlanes planes_;  // for a kernel that uses them
  const RowKernel* kernel_;
};

std::size_t CountTextRows(const AdvanceTable& advance, std::int64_t width, std::string_view text);

}  // namespace log_view
