#pragma once

// The colours the log draws its text, selection and caret with. Its
// background is its own (a fixed light green in the window) while the rest
// comes from the desktop's palette, which under a dark theme holds light
// text: such colours are replaced by ones readable on the background.

#include <QColor>
#include <QPalette>

namespace log_view {

// WCAG 2 relative luminance (0 black .. 1 white) and contrast ratio
// (1 .. 21) of two colours.
double RelativeLuminance(const QColor& color);
double ContrastRatio(const QColor& a, const QColor& b);

// The contrast that text needs on its background (WCAG 2, level AA).
constexpr double kLegibleContrast = 4.5;

struct LogColors {
  QColor text;              // text, control-byte boxes and the caret, on the background
  QColor highlight;         // the selection's background
  QColor highlighted_text;  // text and boxes inside the selection
};

// The palette's Text, Highlight and HighlightedText where they reach
// kLegibleContrast on `background` / on the highlight; otherwise text
// becomes black or white, whichever reads better, and the highlight is made
// darker or lighter (keeping its hue) until its text reads.
LogColors LegibleColors(const QPalette& palette, const QColor& background);

}  // namespace log_view
