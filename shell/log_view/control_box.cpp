/*
 * Works out the size of the boxes that stand for control bytes and paints one box per byte into an
 * image. ControlBoxMetrics sizes the box and its font in logical pixels from the row height.
 * DrawControlBox scales those sizes to device pixels, paints the frame and the byte's hex digits,
 * and only then tags the image with the ratio.
 */
#include "shell/log_view/control_box.h"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "platform/conversions.h"

namespace log_view {

BoxMetrics ControlBoxMetrics(int line_height) {
  BoxMetrics m;
  // A pixel of the row's own above and below, a pixel of frame around the
  // digits, which fill the rest.
  m.height = std::max(7, line_height - 2);
  m.digits = QFont(QStringLiteral("DejaVu Sans Mono"));
  m.digits.setStyleHint(QFont::Monospace);
  m.digits.setPixelSize(std::max(5, m.height - 2));
  const QFontMetricsF fm(m.digits);
  m.width = static_cast<int>(std::ceil(fm.horizontalAdvance(QStringLiteral("DD")))) + 3;
  return m;
}

QImage DrawControlBox(unsigned char byte, const BoxMetrics& metrics, qreal dpr, const QColor& color) {
  // Sizes are rounded to whole device pixels, with at least 1: a width of 15 at dpr 1.25 gives
  // 18.75, so 19.
  const int w = std::max(1, static_cast<int>(std::lround(metrics.width * dpr)));
  const int h = std::max(1, static_cast<int>(std::lround(metrics.height * dpr)));
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    // The frame: whole device pixels on every side.
    const int t = std::max(1, static_cast<int>(std::floor(dpr)));
    p.fillRect(0, 0, w, t, color);
    p.fillRect(0, h - t, w, t, color);
    p.fillRect(0, 0, t, h, color);
    p.fillRect(w - t, 0, t, h, color);
    QFont digits = metrics.digits;
    digits.setPixelSize(std::max(5, static_cast<int>(std::lround(metrics.digits.pixelSize() * dpr))));
    digits.setHintingPreference(QFont::PreferFullHinting);
    p.setFont(digits);
    p.setPen(color);
    char hex[2];
    platform::ByteToHex(byte, hex);
    const QString text = QString::fromLatin1(hex, 2);
    p.drawText(QRect(0, 0, w, h), Qt::AlignCenter, text);
  }
  // The ratio is set only after painting, so the painter above worked in raw device pixels and the
  // font had to be scaled by dpr by hand.
  image.setDevicePixelRatio(dpr);
  return image;
}

}  // namespace log_view
