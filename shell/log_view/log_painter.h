#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QRawFont>
#include <QRect>
#include <array>
#include <cstddef>
#include <cstdint>

#include "shell/log_view/control_box.h"
#include "shell/log_view/legible_colors.h"
#include "shell/log_view/log_store.h"
#include "shell/log_view/log_layout.h"

class QPainter;

namespace log_view {

// How the log's rows are drawn: a table of glyphs and advances built from
// the font (a byte without a glyph, and every control byte, is a box with
// its hex digits), the boxes drawn once per colour and device pixel ratio,
// and the colours. Knows nothing of where rows are: it is given a row and
// where to draw it.
class LogPainter {
 public:
  LogPainter();

  // Builds the glyph table and the advances; boxes are drawn again.
  void SetFont(const QFont& font);
  void SetColors(const LogColors& colors);
  const LogColors& colors() const { return colors_; }
  const AdvanceTable& advance() const { return advance_; }
  int line_height() const { return line_height_; }
  int ascent() const { return ascent_; }

  // The part of a row that is selected: [begin, end), and whether the
  // selection goes on past the row's end (drawn as one space more).
  struct Selected {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool past_end = false;
  };
  // Draws text's row at (left, top), at dpr device pixels per pixel; the
  // characters past `right` (x in the painter) are not drawn, so a row of
  // megabytes costs what shows of it.
  void DrawRow(QPainter& painter, const TextWindow& text, Row row, qreal left, int top, Selected selected, qreal dpr,
               qreal right);
  void DrawCaret(QPainter& painter, const QRect& caret) const;
  // What an input method is composing, drawn over what follows the caret
  // on `background`, underlined as composed text is everywhere, with its
  // own caret `cursor` characters in when `caret_shown`.
  void DrawPreedit(QPainter& painter, const QRect& caret, const QString& preedit, int cursor, bool caret_shown,
                   const QColor& background) const;
  // How far the first `cursor` characters of preedit reach, in pixels.
  int PreeditAdvance(const QString& preedit, int cursor) const;

 private:
  // How one byte value is drawn.
  struct Glyph {
    quint32 index = 0;
    std::uint8_t font = 0;  // 0: the widget's font, 1: the fallback
    bool box = false;       // drawn as a hex box
    bool blank = false;     // nothing to draw (space)
  };
  const QImage& Box(unsigned char byte, bool selected, qreal dpr);

  QFont font_;
  AdvanceTable advance_{};
  std::array<Glyph, 256> glyphs_{};
  QRawFont fonts_[2];
  int line_height_ = 1;
  int ascent_ = 1;
  BoxMetrics box_;
  LogColors colors_;
  // Boxes of every byte, plain and selected, at boxes_dpr_.
  std::array<QImage, 512> boxes_;
  qreal boxes_dpr_ = 0;

  // Reused while drawing.
  QList<quint32> run_glyphs_[4];
  QList<QPointF> run_positions_[4];
};

}  // namespace log_view
