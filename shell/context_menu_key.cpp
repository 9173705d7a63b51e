/*
 * Turns a Shift+F10 key press on a widget into a keyboard context menu event sent to that same
 * widget, placed at the centre of its caret when that lies inside the widget and at the widget's
 * centre otherwise.
 */
#include "shell/context_menu_key.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

namespace shell {

bool ContextMenuKey::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() != Qt::Key_F10 || key->modifiers() != Qt::ShiftModifier) return false;
  auto* widget = static_cast<QWidget*>(watched);
  const QRect caret = widget->inputMethodQuery(Qt::ImCursorRectangle).toRect();
  const QPoint at = widget->rect().contains(caret.center()) ? caret.center() : widget->rect().center();
  QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, widget->mapToGlobal(at), key->modifiers());
  QCoreApplication::sendEvent(widget, &menu);
  // Returning true consumes the key press, so the widget never sees Shift+F10 itself.
  return true;
}

}  // namespace shell
