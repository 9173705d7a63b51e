// The log and input methods: where the caret is, the text around it, and
// the text being composed, which is drawn at the caret until it is
// committed.

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <string>

#include "shell/log_view/log_accessible.h"
#include "shell/log_view/log_widget.h"
#include "shell/log_view/shown_text.h"

namespace log_view {

namespace {

// Characters of the caret's line handed to the input method on each side of
// the caret: enough for any composing rule, however long the line.
constexpr std::size_t kSurrounding = 256;


}  // namespace


LogWidget::CaretLine LogWidget::CaretLineText() const {
  CaretLine line;
  const Pos caret = cursor_.caret();
  const Pos anchor = cursor_.anchor();
  if (doc_.store().empty() || caret.entry >= doc_.store().size()) return line;
  // Only the stretch around the caret is read (a hex line is written out for
  // that stretch alone).
  const auto [begin, end] = LineAround(doc_.store(), caret, kSurrounding);
  std::string scratch;
  line.text = ShownText(doc_.store().Window(caret.entry, begin, end, scratch).Part(begin, end));
  line.caret = static_cast<int>(caret.offset - begin);
  // The anchor, held to the piece given out.
  if (anchor.entry < caret.entry) {
    line.anchor = 0;
  } else if (anchor.entry > caret.entry) {
    line.anchor = static_cast<int>(line.text.size());
  } else {
    line.anchor = static_cast<int>(std::clamp(anchor.offset, begin, end) - begin);
  }
  return line;
}

QVariant LogWidget::inputMethodQuery(Qt::InputMethodQuery query) const {
  switch (query) {
    case Qt::ImEnabled:
      return true;
    case Qt::ImHints:
      return static_cast<int>(Qt::ImhMultiLine | Qt::ImhNoPredictiveText);
    case Qt::ImFont:
      return font();
    case Qt::ImCursorRectangle:
    case Qt::ImAnchorRectangle: {
      // In the widget's coordinates, where the composed text's caret is.
      QRect r = CaretRect();
      if (!preedit_.isEmpty()) r.translate(static_cast<int>(QFontMetricsF(font()).horizontalAdvance(preedit_.left(preedit_cursor_))), 0);
      return r.translated(viewport()->geometry().topLeft());
    }
    case Qt::ImSurroundingText:
      return CaretLineText().text;
    case Qt::ImCursorPosition:
      return CaretLineText().caret;
    case Qt::ImAnchorPosition:
      return CaretLineText().anchor;
    case Qt::ImTextBeforeCursor: {
      const CaretLine line = CaretLineText();
      return line.text.left(line.caret);
    }
    case Qt::ImTextAfterCursor: {
      const CaretLine line = CaretLineText();
      return line.text.mid(line.caret);
    }
    case Qt::ImCurrentSelection: {
      const CaretLine line = CaretLineText();
      const int from = std::min(line.caret, line.anchor);
      return line.text.mid(from, std::max(line.caret, line.anchor) - from);
    }
    case Qt::ImMaximumTextLength:
      return QVariant();
    case Qt::ImReadOnly:
      return false;
    default:
      return QAbstractScrollArea::inputMethodQuery(query);
  }
}

void LogWidget::inputMethodEvent(QInputMethodEvent* event) {
  Flush();
  // Text around the caret that the commit replaces, counted in characters
  // from the caret.
  if (event->replacementLength() > 0 || (event->replacementStart() != 0 && !event->commitString().isEmpty())) {
    Pos from = cursor_.caret();
    for (int i = 0; i > event->replacementStart(); --i) from = doc_.store().Prev(from);
    for (int i = 0; i < event->replacementStart(); ++i) from = doc_.store().Next(from);
    Pos to = from;
    for (int i = 0; i < event->replacementLength(); ++i) to = doc_.store().Next(to);
    cursor_.Select(from, to);
    if (from < to && event->commitString().isEmpty()) DeleteSelection();
  }
  if (!event->commitString().isEmpty()) {
    InsertBytes(BytesOfText(event->commitString()));
  }
  preedit_ = event->preeditString();
  preedit_cursor_ = static_cast<int>(preedit_.size());
  for (const QInputMethodEvent::Attribute& a : event->attributes())
    if (a.type == QInputMethodEvent::Cursor) preedit_cursor_ = std::clamp(a.start, 0, static_cast<int>(preedit_.size()));
  EnsureCaretVisible();
  RestartBlink();
  viewport()->update();
  CaretChanged();
  event->accept();
}

void LogWidget::DrawPreedit(QPainter& painter) {
  const QRect caret = CaretRect();
  const QFontMetricsF fm(font());
  const qreal width = fm.horizontalAdvance(preedit_);
  // Over what follows the caret, on the log's own background.
  const int line_height = painter_.line_height();
  const int ascent = painter_.ascent();
  const QColor text = painter_.colors().text;
  const QRectF area(caret.left(), caret.top(), width + 1, line_height);
  painter.fillRect(area, BackgroundColor());
  painter.setFont(font());
  painter.setPen(text);
  painter.drawText(QPointF(caret.left(), caret.top() + ascent), preedit_);
  // Underlined, as composed text is everywhere.
  const qreal underline = std::min<qreal>(caret.top() + ascent + 2, caret.top() + line_height - 1);
  painter.fillRect(QRectF(caret.left(), underline, width, 1), text);
  if (caret_shown_ && hasFocus()) {
    const int x = caret.left() + static_cast<int>(fm.horizontalAdvance(preedit_.left(preedit_cursor_)));
    painter.fillRect(QRect(x, caret.top(), 1, line_height), text);
  }
}

void LogWidget::CaretChanged() {
  emit caretMoved();
  if (hasFocus()) QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle | Qt::ImSurroundingText |
                                                         Qt::ImCursorPosition | Qt::ImAnchorPosition);
}

}  // namespace log_view
