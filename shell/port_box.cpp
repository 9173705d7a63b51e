#include "shell/port_box.h"

#include <QAccessible>
#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <algorithm>

#include "platform/conversions.h"
#include "shell/port_box_accessible.h"

namespace shell {

EPortTextTooLong::EPortTextTooLong(qsizetype chars)
    : Exception("The port box holds at most " + platform::IntToStr(PortBox::kMostChars) + " characters; the " +
                platform::IntToStr(chars) + " characters are not added") {}

PortBox::PortBox(const QString& text, QWidget* parent) : QLineEdit(text, parent) {
  // Assistive technology gets our interface, never Qt's stock one for a
  // line edit, which Qt may already have made and kept for this object
  // while its line edit part was being built.
  InstallPortBoxAccessibility();
  QAccessibleInterface* stock = QAccessible::queryAccessibleInterface(this);
  if (stock != nullptr && dynamic_cast<PortBoxAccessible*>(stock) == nullptr) {
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(stock));
  }
  // Behind every check below: Qt cuts what goes past it, silently, so it is
  // only reached by a path that the checks do not see.
  setMaxLength(kMostChars);
}

bool PortBox::Admits(int begin, int end, qsizetype added) const {
  const qsizetype length = text().size();
  begin = std::clamp<int>(begin, 0, static_cast<int>(length));
  end = std::clamp<int>(end, begin, static_cast<int>(length));
  if (added <= kMostChars - (length - (end - begin))) return true;
  if (report_ != nullptr) report_->Guard([added] { throw EPortTextTooLong(added); });
  return false;
}

bool PortBox::AdmitsAtSelection(qsizetype added) const {
  if (!hasSelectedText()) return Admits(cursorPosition(), cursorPosition(), added);
  const int begin = selectionStart();
  return Admits(begin, begin + static_cast<int>(selectedText().size()), added);
}

void PortBox::Replace(int begin, int end, const QString& text) {
  const auto length = static_cast<int>(this->text().size());
  begin = std::clamp(begin, 0, length);
  end = std::clamp(end, begin, length);
  if (!Admits(begin, end, text.size())) return;
  setSelection(begin, end - begin);
  if (text.isEmpty() && begin == end) return;
  if (text.isEmpty()) {
    del();
  } else {
    insert(text);
  }
}

void PortBox::PasteChecked() {
  if (isReadOnly()) return;
  const QString pasted = QGuiApplication::clipboard()->text(QClipboard::Clipboard);
  if (AdmitsAtSelection(pasted.size())) insert(pasted);
}

QRect PortBox::CharRect(int offset) const {
  const QString shown = displayText();
  offset = std::clamp(offset, 0, static_cast<int>(shown.size()));
  const QFontMetrics metrics(font());
  const QRect caret = cursorRect();
  const int caret_x = caret.center().x();
  const int x = caret_x + metrics.horizontalAdvance(shown.left(offset)) -
                metrics.horizontalAdvance(shown.left(cursorPosition()));
  const int width = offset < shown.size() ? metrics.horizontalAdvance(shown.mid(offset, 1)) : 1;
  return {x, caret.top(), std::max(1, width), caret.height()};
}

void PortBox::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Paste)) {
    PasteChecked();
    event->accept();
    return;
  }
  // A typed character at the limit is refused like a paste.
  const QString typed = event->text();
  if (!isReadOnly() && !typed.isEmpty() && typed.at(0).isPrint() && !AdmitsAtSelection(typed.size())) {
    event->accept();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void PortBox::mouseReleaseEvent(QMouseEvent* event) {
  // The middle button pastes the primary selection.
  if (event->button() == Qt::MiddleButton && !isReadOnly() && QGuiApplication::clipboard()->supportsSelection()) {
    const QString pasted = QGuiApplication::clipboard()->text(QClipboard::Selection);
    if (!AdmitsAtSelection(pasted.size())) {
      event->accept();
      return;
    }
  }
  QLineEdit::mouseReleaseEvent(event);
}

void PortBox::dropEvent(QDropEvent* event) {
  const QMimeData* dropped = event->mimeData();
  // Counted as added to all that is there: a drop only a few characters
  // short of the limit may be refused although it moves text within.
  if (dropped != nullptr && dropped->hasText() && !Admits(0, 0, dropped->text().size())) {
    event->ignore();
    return;
  }
  QLineEdit::dropEvent(event);
}

void PortBox::inputMethodEvent(QInputMethodEvent* event) {
  const QString& committed = event->commitString();
  if (!committed.isEmpty()) {
    int begin = cursorPosition() + event->replacementStart();
    int end = begin + event->replacementLength();
    if (event->replacementLength() == 0 && hasSelectedText()) {
      begin = selectionStart();
      end = begin + static_cast<int>(selectedText().size());
    }
    if (!Admits(begin, end, committed.size())) {
      event->accept();
      return;
    }
  }
  QLineEdit::inputMethodEvent(event);
}

void PortBox::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = createStandardContextMenu();
  if (menu == nullptr) return;
  // Qt's own menu, in the user's language; only its Paste is checked first.
  for (QAction* action : menu->actions()) {
    if (action->objectName() != QLatin1String("edit-paste")) continue;
    QObject::disconnect(action, &QAction::triggered, this, nullptr);
    connect(action, &QAction::triggered, this, &PortBox::PasteChecked);
  }
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

}  // namespace shell
