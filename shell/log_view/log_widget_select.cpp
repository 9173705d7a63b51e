// The log's selections beyond caret and drag: words, lines, and handing
// them to the clipboard and the X primary selection.
#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QStyleHints>
#include <QScrollBar>
#include <algorithm>
#include <cmath>
#include <string>

#include "shell/log_view/log_widget.h"
#include "shell/log_view/shown_chars.h"

namespace log_view {

// Hands the current selection to the X primary selection; with nothing selected, the primary
// selection is left as it was.
void LogWidget::ExportPrimary() {
  if (cursor_.HasSelection()) export_.ToPrimary(cursor_.SelectionBegin(), cursor_.SelectionEnd());
}

// Returns true only when the character count that ToClipboard reports is within MostChars. An
// empty selection returns false at once; a too-large one returns false after telling the operator.
bool LogWidget::CopySelection() {
  if (!cursor_.HasSelection()) return false;
  const std::uint64_t chars = export_.ToClipboard(cursor_.SelectionBegin(), cursor_.SelectionEnd());
  if (chars <= export_.MostChars()) return true;
  TooLargeToCopy(chars);
  return false;
}

void LogWidget::TooLargeToCopy(std::uint64_t chars) {
  QMessageBox box(QMessageBox::Information, QGuiApplication::applicationDisplayName(),
                  tr("The selection is too large to copy: %L1 characters, and at most %L2 can be copied at once. "
                     "Nothing was copied.")
                      .arg(chars)
                      .arg(export_.MostChars()),
                  QMessageBox::Ok, this);
  box.exec();
}

Pos LogWidget::CharUnder(QPointF point) const { return Geometry().CharUnder(point); }

// A left double click selects the word under the pointer and ends any drag. It then records where
// and when it happened, so that TripleClick can recognise a third press; other buttons go to the
// base class.
void LogWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mouseDoubleClickEvent(event);
    return;
  }
  Flush();
  dragging_ = false;
  cursor_.SelectWordAt(CharUnder(event->position()));
  CaretMoved(true);
  double_click_at_ = event->position();
  double_click_time_.start();
}

bool LogWidget::TripleClick(const QMouseEvent& event) {
  if (!double_click_time_.isValid() || event.modifiers() & Qt::ShiftModifier) return false;
  // Near means within the platform's drag distance by Manhattan length: with a distance of 10, a
  // press 6 right and 5 down (11) is not near.
  const bool near = (event.position() - double_click_at_).manhattanLength() <= QApplication::startDragDistance();
  const bool soon = double_click_time_.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval();
  // Invalidated on every unshifted press, so one double click yields at most one triple click; a
  // Shift press leaves it for the next press.
  double_click_time_.invalidate();
  if (!near || !soon) return false;
  dragging_ = false;
  cursor_.SelectLineAt(HitTest(event.position()));
  CaretMoved(true);
  return true;
}

}  // namespace log_view
