/*
 * Serves the port box to assistive technology. Qt's accessibility layer calls the factory for each
 * object, and the factory answers only for a PortBox. The interface reads the box live: its text,
 * or the masked text when echo mode is not Normal. It also reports caret, selection and character
 * geometry, and finds word and sentence spans through ItemAround. Every edit through this
 * interface ends in PortBox::Replace, so it meets the same length check, undo and change notices
 * as typing.
 */
#include "shell/port_box_accessible.h"

#include <QAccessible>
#include <algorithm>

#include "shell/port_box.h"

namespace shell {
namespace {

QAccessibleInterface* MakePortBoxAccessible(const QString& key, QObject* object) {
  auto* box = qobject_cast<PortBox*>(object);
  // The key check makes the factory answer only for the PortBox class name. Any other object gets
  // nullptr, which leaves it to Qt's other factories.
  if (box == nullptr || key != QLatin1String(PortBox::staticMetaObject.className())) return nullptr;
  return new PortBoxAccessible(box);
}

}  // namespace

PortBoxAccessible::PortBoxAccessible(PortBox* box) : QAccessibleWidget(box, QAccessible::EditableText) {}

PortBox* PortBoxAccessible::box() const { return static_cast<PortBox*>(widget()); }

QString PortBoxAccessible::Shown() const {
  const PortBox* b = box();
  // A password box reads out its mask characters, so offsets and lengths match what is drawn
  // rather than the hidden text.
  return b->echoMode() == QLineEdit::Normal ? b->text() : b->displayText();
}

void* PortBoxAccessible::interface_cast(QAccessible::InterfaceType type) {
  // The casts pick the matching base subobject; under multiple inheritance each interface sits at
  // its own address within this object.
  if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
  if (type == QAccessible::EditableTextInterface) return static_cast<QAccessibleEditableTextInterface*>(this);
  return QAccessibleWidget::interface_cast(type);
}

QAccessible::State PortBoxAccessible::state() const {
  QAccessible::State s = QAccessibleWidget::state();
  const PortBox* b = box();
  s.editable = !b->isReadOnly();
  s.readOnly = b->isReadOnly();
  s.selectableText = true;
  s.focusable = true;
  // Any mode other than Normal counts as a password edit, NoEcho included.
  s.passwordEdit = b->echoMode() != QLineEdit::Normal;
  return s;
}

QString PortBoxAccessible::text(QAccessible::Text t) const {
  if (t == QAccessible::Value) return Shown();
  return QAccessibleWidget::text(t);
}

void PortBoxAccessible::setText(QAccessible::Text t, const QString& text) {
  if (t != QAccessible::Value) {
    QAccessibleWidget::setText(t, text);
    return;
  }
  // Setting the value replaces all shown text in one edit, so a value past kMostChars is refused
  // whole and the box keeps its text.
  replaceText(0, characterCount(), text);
}

// ---- text --------------------------------------------------------------------

int PortBoxAccessible::characterCount() const { return static_cast<int>(Shown().size()); }

QString PortBoxAccessible::text(int startOffset, int endOffset) const {
  const QString shown = Shown();
  const int length = static_cast<int>(shown.size());
  startOffset = std::clamp(startOffset, 0, length);
  // A negative end means the end of the text. For "8080", (1, -1) gives "080"; a start past the
  // end gives an empty string.
  endOffset = endOffset < 0 ? length : std::clamp(endOffset, startOffset, length);
  return shown.mid(startOffset, endOffset - startOffset);
}

int PortBoxAccessible::cursorPosition() const { return box()->cursorPosition(); }

void PortBoxAccessible::setCursorPosition(int position) { box()->setCursorPosition(position); }

int PortBoxAccessible::selectionCount() const { return box()->hasSelectedText() ? 1 : 0; }

void PortBoxAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const {
  const PortBox* b = box();
  if (selectionIndex != 0 || !b->hasSelectedText()) {
    *startOffset = *endOffset = 0;
    return;
  }
  *startOffset = b->selectionStart();
  *endOffset = b->selectionEnd();
}

void PortBoxAccessible::setSelection(int selectionIndex, int startOffset, int endOffset) {
  // The box has at most one selection, so only index 0 is acted on.
  if (selectionIndex != 0) return;
  // The caret goes to the end given last, as Qt's line edit puts it.
  box()->setSelection(startOffset, endOffset - startOffset);
}

void PortBoxAccessible::addSelection(int startOffset, int endOffset) { setSelection(0, startOffset, endOffset); }

void PortBoxAccessible::removeSelection(int selectionIndex) {
  if (selectionIndex == 0) box()->deselect();
}

// ---- boundaries ----------------------------------------------------------------

QString PortBoxAccessible::Around(int offset, QAccessible::TextBoundaryType type, Item which, int* startOffset,
                                  int* endOffset) const {
  const QString shown = Shown();
  // An offset of -2 is taken as the caret, and -1 as the end of the text.
  if (offset == -2) offset = cursorPosition();
  if (offset == -1) offset = static_cast<int>(shown.size());
  const TextSpan span = ItemAround(shown, offset, type, which);
  *startOffset = span.begin;
  *endOffset = span.end;
  // A negative begin from ItemAround means there is no such item; its offsets are passed on
  // unchanged with an empty string.
  if (span.begin < 0) return {};
  return shown.mid(span.begin, span.end - span.begin);
}

QString PortBoxAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                            int* endOffset) const {
  return Around(offset, boundaryType, Item::kBefore, startOffset, endOffset);
}

QString PortBoxAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                        int* endOffset) const {
  return Around(offset, boundaryType, Item::kAt, startOffset, endOffset);
}

QString PortBoxAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                           int* endOffset) const {
  return Around(offset, boundaryType, Item::kAfter, startOffset, endOffset);
}

// ---- geometry --------------------------------------------------------------------

QRect PortBoxAccessible::characterRect(int offset) const {
  const PortBox* b = box();
  // An offset equal to the count is allowed: CharRect then gives a one-pixel rectangle at the
  // caret's place after the last character.
  if (offset < 0 || offset > characterCount()) return {};
  const QRect local = b->CharRect(offset);
  return {b->mapToGlobal(local.topLeft()), local.size()};
}

int PortBoxAccessible::offsetAtPoint(const QPoint& point) const {
  PortBox* b = box();  // Qt's cursorPositionAt is not const, though it changes nothing
  const QPoint local = b->mapFromGlobal(point);
  // Points outside the box give -1 instead of the nearest position that cursorPositionAt would
  // clamp to.
  if (!b->rect().contains(local)) return -1;
  return b->cursorPositionAt(local);
}

void PortBoxAccessible::scrollToSubstring(int startIndex, int endIndex) {
  // The box scrolls to keep the caret in view: the end first, then the start.
  box()->setCursorPosition(endIndex);
  // Setting the start last leaves it in view when the span is wider than the box, and leaves the
  // caret at the start.
  box()->setCursorPosition(startIndex);
}

QString PortBoxAccessible::attributes(int offset, int* startOffset, int* endOffset) const {
  // One run over the whole text (one font, one colour). A run must not be
  // empty: a screen reader that is given one drops a character of what it
  // reads of a selection.
  const int count = characterCount();
  // An offset equal to the count is valid, matching characterRect.
  if (offset < 0 || offset > count) {
    *startOffset = *endOffset = -1;
    return {};
  }
  *startOffset = 0;
  *endOffset = count;
  return {};
}

// ---- editing -----------------------------------------------------------------------

void PortBoxAccessible::deleteText(int startOffset, int endOffset) { replaceText(startOffset, endOffset, QString()); }

void PortBoxAccessible::insertText(int offset, const QString& text) { replaceText(offset, offset, text); }

void PortBoxAccessible::replaceText(int startOffset, int endOffset, const QString& text) {
  PortBox* b = box();
  // A read-only box ignores every edit without a report, before any limit check.
  if (b->isReadOnly()) return;
  b->Replace(startOffset, endOffset, text);
}

void InstallPortBoxAccessibility() {
  // The function-local static registers the factory on the first call only, however many boxes are
  // built.
  static const bool installed = [] {
    QAccessible::installFactory(MakePortBoxAccessible);
    return true;
  }();
  (void)installed;
}

}  // namespace shell
