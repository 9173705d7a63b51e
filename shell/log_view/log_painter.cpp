/*
 * Draws log rows from per-byte tables that SetFont builds: for each of the 256 byte values, a
 * glyph in the widget's font or a fallback font, or a hex box, plus a fixed-point advance. DrawRow
 * fills the selection background, then walks the row's bytes summing advances. It draws boxes as
 * cached images and sorts the other glyphs into four runs (font times selected), one draw call
 * each. Boxes are cached per byte, selection and device pixel ratio, and dropped when the font,
 * colours or ratio change.
 */
#include "shell/log_view/log_painter.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QString>
#include <algorithm>
#include <cmath>

#include "shell/log_view/log_geometry.h"
#include "shell/log_view/shown_chars.h"

namespace log_view {

LogPainter::LogPainter() = default;

void LogPainter::SetFont(const QFont& font) {
  font_ = font;
  // Slot 0 is the widget's font; slot 1 is the same font with its family replaced, used only for
  // bytes slot 0 has no glyph for.
  fonts_[0] = QRawFont::fromFont(font);
  QFont fallback = font;
  fallback.setFamilies({QStringLiteral("DejaVu Sans")});
  fonts_[1] = QRawFont::fromFont(fallback);

  const QFontMetricsF fm(font);
  // Rounded up and at least 1, so rows placed at whole-pixel tops never overlap: a line spacing of
  // 15.2 gives 16.
  line_height_ = std::max(1, static_cast<int>(std::ceil(fm.lineSpacing())));
  ascent_ = static_cast<int>(std::ceil(fm.ascent()));
  box_ = ControlBoxMetrics(line_height_);

  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    Glyph g;
    qreal advance = 0;
    if (IsLineBreak(byte)) {
      g.blank = true;
    } else if (IsPlaceholder(byte)) {
      g.box = true;
    } else {
      // The byte is taken as the code point of the same value, so bytes 0x80 to 0xFF are looked up
      // as Latin-1 characters.
      const QString s(QChar(static_cast<char16_t>(byte)));
      g.box = true;  // unless a font has a glyph for it
      // Font 0 is tried first; once a glyph is found g.box turns false and the loop ends, so font
      // 1 is asked only for what font 0 lacks.
      for (std::uint8_t i = 0; i < 2 && g.box; ++i) {
        if (!fonts_[i].isValid()) continue;
        const QList<quint32> index = fonts_[i].glyphIndexesForString(s);
        // Glyph index 0 is a font's missing glyph, and a result other than one index is not a
        // single glyph: either way this font is skipped.
        if (index.size() != 1 || index[0] == 0) continue;
        // A space is marked blank: it keeps its advance but adds nothing to a glyph run.
        g = Glyph{index[0], i, false, byte == ' '};
        advance = fonts_[i].advancesForGlyphIndexes(index).value(0).x();
      }
    }
    // A box's advance is its width plus one pixel of gap, whatever the font would give.
    if (g.box) advance = box_.width + 1;
    glyphs_[byte] = g;
    // Kept as raw fixed-point integers, so DrawRow sums them exactly instead of accumulating float
    // error along a long row.
    advance_[byte] = static_cast<std::int32_t>(Fixed::FromPixels(advance).raw());
  }
  boxes_ = {};
}

void LogPainter::SetColors(const LogColors& colors) {
  colors_ = colors;
  boxes_ = {};
}

const QImage& LogPainter::Box(unsigned char byte, bool selected, qreal dpr) {
  if (dpr != boxes_dpr_) {
    // Drawn for another screen's ratio: they would be resampled.
    boxes_ = {};
    boxes_dpr_ = dpr;
  }
  // Two slots per byte, plain then selected: byte 5 selected is slot 11.
  QImage& image = boxes_[std::size_t{byte} * 2 + (selected ? 1 : 0)];
  if (image.isNull()) image = DrawControlBox(byte, box_, dpr, selected ? colors_.highlighted_text : colors_.text);
  return image;
}

void LogPainter::DrawRow(QPainter& painter, const TextWindow& text, Row row, qreal left, int top, Selected selected,
                         qreal dpr, qreal right) {
  // A past_end selection with an empty range still draws one space's width at the row's end, since
  // xb adds the space's advance to xa.
  if (selected.end > selected.begin || selected.past_end) {
    const Fixed xa = Fixed::Raw(RowX(advance_, text, row, selected.begin));
    const Fixed xb = Fixed::Raw(RowX(advance_, text, row, selected.end) + (selected.past_end ? advance_[' '] : 0));
    // Both ends are clipped at right, so a selection over a huge row fills only the visible width.
    const qreal a = std::min(left + xa.Pixels(), right);
    const qreal b = std::min(left + xb.Pixels(), right);
    painter.fillRect(QRectF(a, top, b - a, line_height_), colors_.highlight);
  }

  for (int k = 0; k < 4; ++k) {
    run_glyphs_[k].clear();
    run_positions_[k].clear();
  }
  std::int64_t x = 0;
  const qreal baseline = top + ascent_;
  const qreal box_top = top + (line_height_ - box_.height) / 2;
  for (std::size_t i = row.begin; i < row.end; ++i) {
    const qreal px = left + Fixed::Raw(x).Pixels();
    if (px >= right) break;
    const auto byte = static_cast<unsigned char>(text[i]);
    const Glyph& g = glyphs_[byte];
    const bool in_selection = i >= selected.begin && i < selected.end;
    if (g.box) {
      // On whole device pixels, so that the box is copied, not resampled.
      painter.drawImage(QPointF(std::round(px * dpr) / dpr, std::round(box_top * dpr) / dpr),
                        Box(byte, in_selection, dpr));
    } else if (!g.blank) {
      // k encodes font and selection: font 1 selected gives 3; the drawing loop below reads the
      // font back as k / 2 and the colour as k % 2.
      const int k = g.font * 2 + (in_selection ? 1 : 0);
      run_glyphs_[k].push_back(g.index);
      run_positions_[k].push_back(QPointF(px, baseline));
    }
    // Boxes and blanks advance x too, so the following glyphs keep their places.
    x += advance_[byte];
  }
  for (int k = 0; k < 4; ++k) {
    if (run_glyphs_[k].isEmpty()) continue;
    QGlyphRun run;
    run.setRawFont(fonts_[k / 2]);
    run.setGlyphIndexes(run_glyphs_[k]);
    run.setPositions(run_positions_[k]);
    painter.setPen(k % 2 ? colors_.highlighted_text : colors_.text);
    // Positions are already absolute in the painter, so the run is drawn at the origin.
    painter.drawGlyphRun(QPointF(0, 0), run);
  }
}

void LogPainter::DrawCaret(QPainter& painter, const QRect& caret) const { painter.fillRect(caret, colors_.text); }

void LogPainter::DrawPreedit(QPainter& painter, const QRect& caret, const QString& preedit, int cursor,
                             bool caret_shown, const QColor& background) const {
  const QFontMetricsF fm(font_);
  const qreal width = fm.horizontalAdvance(preedit);
  const QColor text = colors_.text;
  painter.fillRect(QRectF(caret.left(), caret.top(), width + 1, line_height_), background);
  painter.setFont(font_);
  painter.setPen(text);
  painter.drawText(QPointF(caret.left(), caret.top() + ascent_), preedit);
  // Two pixels below the baseline, but kept inside the row: ascent 13 and line height 15 put it at
  // top + 14, not 15.
  const qreal underline = std::min<qreal>(caret.top() + ascent_ + 2, caret.top() + line_height_ - 1);
  painter.fillRect(QRectF(caret.left(), underline, width, 1), text);
  if (caret_shown) {
    // Measured with the QFont's metrics, like the text above, not with the byte table's advances.
    const int x = caret.left() + PreeditAdvance(preedit, cursor);
    painter.fillRect(QRect(x, caret.top(), 1, line_height_), text);
  }
}

int LogPainter::PreeditAdvance(const QString& preedit, int cursor) const {
  return static_cast<int>(QFontMetricsF(font_).horizontalAdvance(preedit.left(cursor)));
}

}  // namespace log_view
