/*
 * Picks the row kernel once per advance table and width, then counts rows on it, or byte by byte
 * through RowCounter where no kernel can take the advances.
 */
#include "shell/log_view/text_rows.h"

#include <algorithm>

#include "shell/log_view/row_count_loop.h"

namespace log_view {

namespace {

const RowKernel* KernelFor(const AdvanceTable& advance, const RowKernel& kernel, AdvancePlanes& planes) {
  // A negative advance anywhere leaves no kernel, so Count steps each byte through the rule.
  if (*std::min_element(advance.begin(), advance.end()) < 0) return nullptr;
  // A kernel needing planes falls back to the portable one when the advances cannot be split into
  // them.
  if (kernel.uses_planes && !planes.From(advance)) return &kPortableRowKernel;
  return &kernel;
}

}  // namespace

TextRows::TextRows(const AdvanceTable& advance, std::int64_t width, const RowKernel& kernel)
    : advance_(advance), width_(width), kernel_(KernelFor(advance, kernel, planes_)) {}

std::size_t TextRows::Count(std::string_view text) const {
  if (kernel_ != nullptr) return kernel_->count(advance_, planes_, width_, text);
  RowCounter c{advance_.data(), text, RowBreaker{width_}};
  for (std::size_t i = 0; i < text.size();) i = c.Step(i);
  return c.rows;
}

std::size_t CountTextRows(const AdvanceTable& advance, std::int64_t width, std::string_view text) {
  return TextRows(advance, width).Count(text);
}

}  // namespace log_view
