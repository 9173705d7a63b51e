#pragma once

// The boxes that stand for control bytes in the log: the byte's two hex
// digits in a frame, as tall as a line allows, so that "97" and "9C" stay
// apart at an 8-point font on a 96-dpi screen. Drawn in device pixels, so
// that frame and digits stay sharp at any scale factor.

#include <QColor>
#include <QFont>
#include <QImage>

namespace log_view {

struct BoxMetrics {
  int width = 1;    // logical pixels
  int height = 1;
  QFont digits;     // a monospaced font for the digits, sized in logical pixels
};

// The box for a log whose rows are line_height pixels apart.
BoxMetrics ControlBoxMetrics(int line_height);

// The box of `byte`, drawn in `color` on transparency at dpr device pixels
// per logical pixel (the image carries that ratio).
QImage DrawControlBox(unsigned char byte, const BoxMetrics& metrics, qreal dpr, const QColor& color);

}  // namespace log_view
