#pragma once

#include <QObject>

namespace shell {

// Shift+F10 opens the context menu of the widget it is installed on, as the
// Menu key does (which the window system already turns into a context menu
// event): a keyboard user's other way to it. The menu is asked for at the
// caret.
class ContextMenuKey final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace shell
