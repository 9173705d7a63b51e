/*
 * Maps between viewport pixels and log positions. Vertically it works in whole rows of
 * line_height_, counted from row top_ below kMarginY. Horizontally it works in 1/64 pixel units
 * right of kMarginX, summing the layout's per-byte advances over one row's text read from the
 * store. Cell rectangles are clamped so that far-off rows still give int coordinates.
 */
#include "shell/log_view/log_geometry.h"

#include <algorithm>
#include <string>

namespace log_view {

// Example: a 41-pixel viewport with 20-pixel lines fits (41 - 1) / 20 = 2 rows; a viewport shorter
// than one line still counts one.
int LogGeometry::VisibleRows() const { return std::max(1, (viewport_.height() - kMarginY) / line_height_); }

std::uint64_t LogGeometry::RowAtY(double y) const {
  const auto line = static_cast<std::int64_t>(std::floor((y - kMarginY) / line_height_));
  // Rows above the viewport count back from top_, stopping at row 0 rather than wrapping the
  // unsigned subtraction.
  if (line < 0) return line < -static_cast<std::int64_t>(top_) ? 0 : top_ - static_cast<std::uint64_t>(-line);
  return top_ + static_cast<std::uint64_t>(line);
}

std::int64_t LogGeometry::TopOf(std::uint64_t row) const {
  // The row distance is capped at INT32_MAX each way, so multiplying by the line height stays
  // within int64.
  const std::int64_t rows = row >= top_ ? static_cast<std::int64_t>(std::min<std::uint64_t>(row - top_, INT32_MAX))
                                        : -static_cast<std::int64_t>(std::min<std::uint64_t>(top_ - row, INT32_MAX));
  return kMarginY + rows * line_height_;
}

Pos LogGeometry::HitTest(QPointF point) const {
  return layout_.AtRowX(RowAtY(point.y()), Fixed::FromPixels(point.x() - kMarginX).raw());
}

Pos LogGeometry::CharUnder(QPointF point) const {
  const LogLayout& layout = layout_;
  if (layout.RowCount() == 0) return {};
  const std::uint64_t row = RowAtY(point.y());
  if (row >= layout.RowCount()) return store_.Normalize({layout.size() - 1, SIZE_MAX});
  const auto [entry, r] = layout.Locate(row);
  const Row rw = layout.RowAt(entry, r);
  std::string scratch;
  const TextWindow text = store_.Window(entry, rw.begin, rw.end, scratch);
  const std::int64_t x = Fixed::FromPixels(point.x() - kMarginX).raw();
  std::int64_t left = 0;
  // Walks the row's cells left to right; the first cell whose right edge passes x holds the point.
  for (std::size_t i = rw.begin; i < rw.end; ++i) {
    left += layout.advance()[static_cast<unsigned char>(text[i])];
    if (x < left) return {entry, i};
  }
  return {entry, rw.end};
}

QRect LogGeometry::CharRect(Pos p) const {
  const LogLayout& layout = layout_;
  if (p.entry >= layout.size()) return {};
  const Row row = layout.RowOfPos(p);
  std::string scratch;
  const TextWindow text = store_.Window(p.entry, row.begin, std::max(row.end, p.offset + 1), scratch);
  const Fixed x = Fixed::Raw(RowX(layout.advance(), text, row, p.offset));
  const Fixed advance =
      Fixed::Raw(p.offset < row.end ? layout.advance()[static_cast<unsigned char>(text[p.offset])] : layout.advance()[' ']);
  // Held to one line above or below the viewport, so that a far-off row still fits in int.
  const std::int64_t top =
      std::clamp<std::int64_t>(TopOf(layout.RowOf(p)), -line_height_, viewport_.height() + line_height_);
  const std::int64_t left = std::min<std::int64_t>(kMarginX + x.WholePixels(), INT32_MAX / 2);
  return {static_cast<int>(left), static_cast<int>(top), std::max(1, advance.WholePixels()), line_height_};
}

QRect LogGeometry::CaretRect(Pos p) const {
  if (layout_.size() == 0) return {kMarginX, kMarginY, 1, line_height_};
  const QRect cell = CharRect(p);
  return cell.isNull() ? QRect() : QRect(cell.left(), cell.top(), 1, line_height_);
}

std::uint64_t LogGeometry::TopToShow(std::uint64_t row) const {
  const auto visible = static_cast<std::uint64_t>(VisibleRows());
  if (row < top_) return row;
  if (row >= top_ + visible) return row - visible + 1;
  return top_;
}

}  // namespace log_view
