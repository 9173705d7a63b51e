#pragma once

#include <QPointF>
#include <QRect>
#include <QSize>
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "shell/log_view/log_layout.h"
#include "shell/log_view/log_store.h"

namespace log_view {

// A length in 1/64 pixel: the unit of the layout's advances and widths.
class Fixed {
 public:
  static constexpr std::int64_t kPerPixel = 64;
  constexpr Fixed() = default;
  static constexpr Fixed Raw(std::int64_t units) {
    Fixed f;
    f.raw_ = units;
    return f;
  }
  static Fixed FromPixels(double pixels) { return Raw(std::llround(pixels * kPerPixel)); }
  constexpr std::int64_t raw() const { return raw_; }
  constexpr double Pixels() const { return static_cast<double>(raw_) / kPerPixel; }
  // Whole pixels, toward zero.
  constexpr int WholePixels() const { return static_cast<int>(raw_ / kPerPixel); }

 private:
  std::int64_t raw_ = 0;
};

// The scroll bar counts in int: past kMostUnits rows it moves in steps of
// several rows, and the first row shown is kept beside it, exactly, so that
// the end of the log, the caret and what is typed there stay reachable
// however many rows there are.
struct ScrollScale {
  static constexpr std::uint64_t kMostUnits = std::uint64_t{1} << 30;
  std::uint64_t last_top = 0;  // the top that shows the last rows
  std::uint64_t step = 1;      // rows per unit of the bar

  static ScrollScale For(std::uint64_t rows, std::uint64_t visible) {
    ScrollScale s;
    s.last_top = rows > visible ? rows - visible : 0;
    s.step = s.last_top / kMostUnits + 1;
    return s;
  }
  int Maximum() const { return static_cast<int>((last_top + step - 1) / step); }
  // The bar's value for a top row, and the top row for a value; the bar's
  // end is the log's end.
  int ValueOf(std::uint64_t top) const { return top >= last_top ? Maximum() : static_cast<int>(top / step); }
  std::uint64_t TopOf(int value) const {
    return value >= Maximum() ? last_top : std::min(last_top, static_cast<std::uint64_t>(value < 0 ? 0 : value) * step);
  }
};

// Where the log's rows and characters are in its viewport, with row `top`
// at the top: the one place that maps between pixels and positions.
// Positions map to places only in entries the layout given has reached
// (LogDocument::layout() has reached all).
class LogGeometry {
 public:
  // Space between the viewport's edge and the text, in pixels.
  static constexpr int kMarginX = 3;
  static constexpr int kMarginY = 1;

  LogGeometry(const LogStore& store, const LogLayout& layout, int line_height, std::uint64_t top, QSize viewport)
      : store_(store), layout_(layout), line_height_(line_height), top_(top), viewport_(viewport) {}

  // The width rows are wrapped at in a viewport that wide.
  static Fixed WrapWidth(int viewport_width) {
    return Fixed::Raw(std::int64_t{viewport_width > 2 * kMarginX + 1 ? viewport_width - 2 * kMarginX : 1} *
                      Fixed::kPerPixel);
  }
  // Whole rows that fit the viewport (at least one).
  int VisibleRows() const;
  // The row at height y (above the first row: the first).
  std::uint64_t RowAtY(double y) const;
  // The top of row's cell, which may lie far outside the viewport.
  std::int64_t TopOf(std::uint64_t row) const;
  // The caret place nearest a point, and the character under it (its
  // row's end past the row's last character).
  Pos HitTest(QPointF point) const;
  Pos CharUnder(QPointF point) const;
  // The cell of the character at p (past its row's end, a space's width),
  // and the caret drawn before it; null where p's entry is not laid out.
  // Off the viewport, the top is held to a row above or below it.
  QRect CharRect(Pos p) const;
  QRect CaretRect(Pos p) const;
  // The first row to show so that `row` is shown, scrolling least from top.
  std::uint64_t TopToShow(std::uint64_t row) const;

 private:
  const LogStore& store_;
  const LogLayout& layout_;
  int line_height_;
  std::uint64_t top_;
  QSize viewport_;
};

}  // namespace log_view
