/*
 * Computes WCAG relative luminance and contrast, and uses them to adjust the palette's text and
 * selection colours until they read well on the log's background. Text that is too faint becomes
 * black or white. A selection background is stepped in lightness, with its hue kept, until its
 * text reaches kLegibleContrast.
 */
#include "shell/log_view/legible_colors.h"

#include <algorithm>
#include <cmath>

namespace log_view {

namespace {

double Linear(double channel) {
  // Undoes the sRGB gamma of one channel in 0..1.
  return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

// Black or white, whichever contrasts more with `background`.
QColor BlackOrWhite(const QColor& background) {
  const QColor black(Qt::black);
  const QColor white(Qt::white);
  // On a tie, black wins.
  return ContrastRatio(black, background) >= ContrastRatio(white, background) ? black : white;
}

}  // namespace

double RelativeLuminance(const QColor& color) {
  const QColor c = color.toRgb();
  return 0.2126 * Linear(c.redF()) + 0.7152 * Linear(c.greenF()) + 0.0722 * Linear(c.blueF());
}

double ContrastRatio(const QColor& a, const QColor& b) {
  const double la = RelativeLuminance(a);
  const double lb = RelativeLuminance(b);
  // Black against white gives (1 + 0.05) / (0 + 0.05) = 21, the top of the range.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

LogColors LegibleColors(const QPalette& palette, const QColor& background) {
  LogColors colors{palette.color(QPalette::Text), palette.color(QPalette::Highlight),
                   palette.color(QPalette::HighlightedText)};
  if (ContrastRatio(colors.text, background) < kLegibleContrast) colors.text = BlackOrWhite(background);

  if (ContrastRatio(colors.highlighted_text, colors.highlight) >= kLegibleContrast) return colors;
  // Keep the selection's text, move its background away from it.
  const bool light_text = RelativeLuminance(colors.highlighted_text) > 0.18;
  QColor h = colors.highlight.toHsl();
  // Each step moves lightness by 0.02, so after 50 steps the clamp holds it at 0 or 1; the cap of
  // 100 ends the loop even when no lightness is enough.
  for (int step = 0; step < 100 && ContrastRatio(colors.highlighted_text, h) < kLegibleContrast; ++step) {
    const float l = std::clamp(h.lightnessF() + (light_text ? -0.02f : 0.02f), 0.0f, 1.0f);
    h.setHslF(h.hslHueF(), h.hslSaturationF(), l);
  }
  colors.highlight = h.toRgb();
  // If even the far end of lightness falls short, the selection text itself becomes black or white
  // on the adjusted highlight.
  if (ContrastRatio(colors.highlighted_text, colors.highlight) < kLegibleContrast)
    colors.highlighted_text = BlackOrWhite(colors.highlight);
  return colors;
}

}  // namespace log_view
