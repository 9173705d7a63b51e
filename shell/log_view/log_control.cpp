/*
 * Turns the log widget's keys, mouse clicks, context menu and input-method events into caret moves
 * and edits on the LogDocument, made through the LogCursor. It asks the view to repaint and scroll
 * through the updateRequest and visibilityRequest signals. Edits go through InsertBytes, which
 * replaces the cursor's selection in the document and sets editing_ so that the cursor's follow
 * callback stays quiet; AfterEdit then reports the change once. Caret moves end in CaretMoved, and
 * both paths reach CaretChanged, which emits caretMoved and refreshes the input method while the
 * view has focus.
 */
#include "shell/log_view/log_control.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QStyleHints>
#include <QTimerEvent>
#include <QWidget>
#include <algorithm>
#include <optional>
#include <string>

#include "shell/log_view/shown_chars.h"
#include "shell/log_view/shown_text.h"

namespace log_view {

namespace {

// Characters of the caret's line handed to the input method on each side of
// the caret: enough for any composing rule, however long the line.
constexpr std::size_t kSurrounding = 256;

}  // namespace

LogControl::LogControl(LogControlView& view, LogDocument& doc) : view_(view), doc_(doc) {
  // The cursor calls back whenever a document change moves it; CursorFollowed decides what to
  // report.
  cursor_.OnFollowed([this](const LogChange& change) { CursorFollowed(change); });
}

LogControl::~LogControl() = default;

void LogControl::CursorFollowed(const LogChange& change) {
  // During InsertBytes the edit's own follow is skipped, so the caret change is reported once, by
  // AfterEdit.
  if (editing_) return;  // the edit's end tells
  emit updateRequest({});
  if (change.kind == LogChange::Kind::kAppend) {
    // A caret at the end went past what arrived: the inserted text tells
    // assistive technology; the input method hears where it is now.
    if (view_.HasFocus()) QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle | Qt::ImSurroundingText |
                                                                Qt::ImCursorPosition | Qt::ImAnchorPosition);
    return;
  }
  // For any change other than an append, the caret may have moved, so caretMoved is emitted and
  // the input method is updated.
  CaretChanged();
}

void LogControl::MoveCaret(Pos p, bool select) {
  cursor_.MoveTo(p, select);
  CaretMoved(select);
}

void LogControl::SetSelection(Pos anchor, Pos caret) {
  cursor_.Select(anchor, caret);
  CaretMoved(anchor != caret);
}

void LogControl::CaretMoved(bool select) {
  EnsureCaretVisible();
  RestartBlink();
  emit updateRequest({});
  // During a drag the primary selection is exported only once, on release in MouseRelease, rather
  // than on every move.
  if (select && !dragging_) ExportPrimary();
  CaretChanged();
}

void LogControl::DeleteSelection() {
  // Deleting is replacing the selection with nothing; an empty selection leaves the document
  // unchanged.
  InsertBytes({});
}

void LogControl::InsertBytes(std::string_view bytes) {
  // The document refuses bytes beyond the budget before anything changes.
  editing_ = true;
  {
    // The guard clears editing_ even if Replace leaves by an exception, so later follows are not
    // silenced; AfterEdit is then not reached.
    const auto done = qScopeGuard([this] { editing_ = false; });
    // The caret goes to the position Replace returns, and the selection collapses there.
    cursor_.MoveTo(doc_.Replace(cursor_.SelectionBegin(), cursor_.SelectionEnd(), bytes), false);
  }
  AfterEdit();
}

void LogControl::AfterEdit() {
  EnsureCaretVisible();
  RestartBlink();
  emit updateRequest({});
  CaretChanged();
}

void LogControl::SelectAll() {
  cursor_.SelectAll();
  emit updateRequest({});
  ExportPrimary();
  CaretChanged();
}

void LogControl::Copy() { CopySelection(); }

void LogControl::Cut() {
  // The selection is deleted only after a copy that succeeded, so a selection too large for the
  // clipboard stays in the log.
  if (!cursor_.HasSelection() || !CopySelection()) return;
  DeleteSelection();
}

void LogControl::Paste() { PasteText(QGuiApplication::clipboard()->text()); }

void LogControl::PasteText(const QString& text) {
  // An empty clipboard changes nothing, including any selection.
  if (text.isEmpty()) return;
  // At most one byte per UTF-16 unit: a text too large is refused before it
  // is converted.
  doc_.CheckRoomForText(cursor_.SelectionBegin(), static_cast<std::uint64_t>(text.size()));
  InsertBytes(BytesOfText(text));
}

bool LogControl::Key(QKeyEvent* event) {
  // Moves of the cursor: the key, and whether it selects.
  using Move = void (LogCursor::*)(bool);
  // Each row pairs a plain move key with its selecting form and the cursor step both run; the
  // selecting form is tested first, so that it sets select.
  static const struct {
    QKeySequence::StandardKey move;
    QKeySequence::StandardKey select;
    Move by;
  } kMoves[] = {
      {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, &LogCursor::NextChar},
      {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar, &LogCursor::PrevChar},
      {QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord, &LogCursor::NextWord},
      {QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord, &LogCursor::PrevWord},
      {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine, &LogCursor::RowStart},
      {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine, &LogCursor::RowEnd},
      {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument, &LogCursor::DocumentStart},
      {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument, &LogCursor::DocumentEnd},
  };
  for (const auto& m : kMoves) {
    const bool select = event->matches(m.select);
    if (select || event->matches(m.move)) {
      (cursor_.*m.by)(select);
      CaretMoved(select);
      return true;
    }
  }
  // A page is as many rows as are visible: with 30 rows shown, MoveToPreviousPage moves 30 * -1 =
  // -30 rows.
  const std::int64_t page = view_.Geometry().VisibleRows();
  static const struct {
    QKeySequence::StandardKey move;
    QKeySequence::StandardKey select;
    int pages;  // 0: one row
    int sign;
  } kRowMoves[] = {
      {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, 0, 1},
      {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine, 0, -1},
      {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage, 1, 1},
      {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage, 1, -1},
  };
  for (const auto& m : kRowMoves) {
    const bool select = event->matches(m.select);
    if (select || event->matches(m.move)) {
      cursor_.MoveRows((m.pages ? page : 1) * m.sign, select);
      CaretMoved(select);
      return true;
    }
  }

  if (event->matches(QKeySequence::SelectAll)) {
    SelectAll();
  } else if (event->matches(QKeySequence::Copy)) {
    Copy();
  } else if (event->matches(QKeySequence::Cut)) {
    Cut();
  } else if (event->matches(QKeySequence::Paste)) {
    Paste();
  } else if (event->key() == Qt::Key_Backspace) {
    if (!cursor_.HasSelection()) cursor_.PrevChar(true);
    DeleteSelection();
  } else if (event->matches(QKeySequence::Delete)) {
    if (!cursor_.HasSelection()) cursor_.NextChar(true);
    DeleteSelection();
  } else if (event->matches(QKeySequence::InsertParagraphSeparator) ||
             event->matches(QKeySequence::InsertLineSeparator)) {
    InsertBytes("\n");
  } else {
    const QString text = event->text();
    // Shift is allowed, so capitals insert; control characters such as a tab fail isPrint, and the
    // key is returned unhandled.
    const bool plain = !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    if (plain && !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c.isPrint(); })) {
      InsertBytes(BytesOfText(text));
    } else {
      return false;
    }
  }
  return true;
}

bool LogControl::MousePress(QMouseEvent* event) {
  if (event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
    // The X habit: the primary selection goes in where the click is, as a
    // paste would. Its text is read first: it may be this log's own.
    const QString text = QGuiApplication::clipboard()->text(QClipboard::Selection);
    // A middle press ends any left drag, so a later move does not extend a selection.
    dragging_ = false;
    MoveCaret(view_.Geometry().HitTest(event->position()), false);
    // The caret was just moved without selecting, so the text goes in at the click, replacing
    // nothing.
    PasteText(text);
    return true;
  }
  if (event->button() != Qt::LeftButton) {
    return false;
  }
  // A third quick click selects the line and starts no drag.
  if (TripleClick(*event)) return true;
  dragging_ = true;
  // With Shift held, the selection extends from the current anchor to the click.
  MoveCaret(view_.Geometry().HitTest(event->position()), event->modifiers() & Qt::ShiftModifier);
  return true;
}

bool LogControl::MouseMove(QMouseEvent* event) {
  // Only a left-button drag begun in MousePress moves the caret; unlike CaretMoved this does not
  // restart the blink or export the primary selection.
  if (!dragging_ || !(event->buttons() & Qt::LeftButton)) return false;
  cursor_.MoveTo(view_.Geometry().HitTest(event->position()), true);
  EnsureCaretVisible();
  emit updateRequest({});
  CaretChanged();
  return true;
}

bool LogControl::MouseRelease(QMouseEvent* event) {
  // A release ends the drag and exports the selection made by it.
  if (event->button() != Qt::LeftButton || !dragging_) return false;
  dragging_ = false;
  ExportPrimary();
  return true;
}

void LogControl::ContextMenu(QContextMenuEvent* event) {
  // The words and translation context of Qt's own text widgets' menu, so
  // that the toolkit's translations serve this one too; each with its
  // shortcut, as theirs show it (and a screen reader says it).
  const auto label = [](const char* text, std::optional<QKeySequence::StandardKey> key) {
    QString shown = QCoreApplication::translate("QWidgetTextControl", text);
    if (key && !QCoreApplication::testAttribute(Qt::AA_DontShowShortcutsInContextMenus)) {
      shown += u'\t' + QKeySequence(*key).toString(QKeySequence::NativeText);
    }
    return shown;
  };
  QMenu menu(view_.DialogParent());
  const bool selected = cursor_.HasSelection();
  // The actions run from the menu's own events, outside this handler.
  menu.addAction(label("Cu&t", QKeySequence::Cut), this, [this] { view_.Guarded([this] { Cut(); }); })
      ->setEnabled(selected);
  menu.addAction(label("&Copy", QKeySequence::Copy), this, [this] { view_.Guarded([this] { Copy(); }); })
      ->setEnabled(selected);
  // Asks only whether there is text: the clipboard may hold a large copy.
  const QMimeData* pasted = QGuiApplication::clipboard()->mimeData();
  menu.addAction(label("&Paste", QKeySequence::Paste), this, [this] { view_.Guarded([this] { Paste(); }); })
      ->setEnabled(pasted != nullptr && pasted->hasText());
  menu.addAction(label("Delete", std::nullopt), this, [this] {
        view_.Guarded([this] {
          DeleteSelection();
        });
      })->setEnabled(selected);
  menu.addSeparator();
  // Select All is disabled when the store holds no entries.
  menu.addAction(label("Select All", QKeySequence::SelectAll), this, [this] { view_.Guarded([this] { SelectAll(); }); })
      ->setEnabled(!doc_.store().empty());
  // From the keyboard (the Menu key, Shift+F10) the menu opens at the
  // caret, where the operator is, not wherever the mouse pointer was left.
  QPoint at = event->globalPos();
  QWidget* const over = view_.DialogParent();
  if (over != nullptr && event->reason() == QContextMenuEvent::Keyboard) {
    const QRect caret = over->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    // The caret is used only if its bottom-left corner lies inside the widget; otherwise the menu
    // opens at the event's position.
    if (over->rect().contains(caret.bottomLeft())) at = over->mapToGlobal(caret.bottomLeft());
  }
  // exec blocks until the menu closes; the chosen action runs through the view's guard.
  menu.exec(at);
}

void LogControl::FocusIn() {
  RestartBlink();
}

void LogControl::FocusOut() {
  blink_.stop();
  // The caret stays hidden while the log has no focus.
  caret_shown_ = false;
  emit updateRequest({});
}

void LogControl::RestartBlink() {
  caret_shown_ = true;
  // The flash time is a full cycle and the caret toggles every half: 1000 ms toggles every 500 ms.
  // With zero or less, or no focus, the caret stays shown.
  const int flash = QApplication::cursorFlashTime();
  if (flash > 0 && view_.HasFocus()) {
    blink_.start(flash / 2, this);
  } else {
    blink_.stop();
  }
}

void LogControl::timerEvent(QTimerEvent* event) {
  // Timers other than the blink go to the base class.
  if (event->timerId() != blink_.timerId()) {
    QObject::timerEvent(event);
    return;
  }
  caret_shown_ = !caret_shown_;
  // The caret alone: its row may be megabytes long.
  if (preedit_.isEmpty()) {
    const QRect caret = view_.CaretRect();
    // The caret's rectangle is widened by a pixel on each side so its edges are repainted too.
    if (!caret.isNull()) emit updateRequest(caret.adjusted(-1, 0, 1, 0));
  } else {
    // With preedit text the whole view is repainted, since the preedit is drawn beyond the caret.
    emit updateRequest({});
  }
}

void LogControl::ExportPrimary() {
  if (cursor_.HasSelection()) export_.ToPrimary(cursor_.SelectionBegin(), cursor_.SelectionEnd());
}

bool LogControl::CopySelection() {
  if (!cursor_.HasSelection()) return false;
  const std::uint64_t chars = export_.ToClipboard(cursor_.SelectionBegin(), cursor_.SelectionEnd());
  // ToClipboard returns the selection's character count; above MostChars the operator is told it
  // is too large.
  if (chars <= export_.MostChars()) return true;
  TooLargeToCopy(chars);
  return false;
}

void LogControl::TooLargeToCopy(std::uint64_t chars) {
  QMessageBox box(QMessageBox::Information, QGuiApplication::applicationDisplayName(),
                  tr("The selection is too large to copy: %L1 characters, and at most %L2 can be copied at once. "
                     "Nothing was copied.")
                      .arg(chars)
                      .arg(export_.MostChars()),
                  QMessageBox::Ok, view_.DialogParent());
  box.exec();
}

bool LogControl::MouseDoubleClick(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    return false;
  }
  dragging_ = false;
  // A double click selects the word under the character that the point falls on.
  cursor_.SelectWordAt(view_.Geometry().CharUnder(event->position()));
  CaretMoved(true);
  // The place and time are kept to tell a following third click.
  double_click_at_ = event->position();
  double_click_time_.start();
  return true;
}

bool LogControl::TripleClick(const QMouseEvent& event) {
  // Without a recorded double click, or with Shift held, a press is an ordinary click.
  if (!double_click_time_.isValid() || event.modifiers() & Qt::ShiftModifier) return false;
  const bool near = (event.position() - double_click_at_).manhattanLength() <= QApplication::startDragDistance();
  const bool soon = double_click_time_.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval();
  // The record is cleared either way, so a fourth click counts as a new first one.
  double_click_time_.invalidate();
  if (!near || !soon) return false;
  dragging_ = false;
  cursor_.SelectLineAt(view_.Geometry().HitTest(event.position()));
  CaretMoved(true);
  return true;
}

LogControl::CaretLine LogControl::CaretLineText() const {
  CaretLine line;
  const Pos caret = cursor_.caret();
  const Pos anchor = cursor_.anchor();
  // An empty store, or a caret beyond the last entry, yields an empty line.
  if (doc_.store().empty() || caret.entry >= doc_.store().size()) return line;
  // Only the stretch around the caret is read (a hex line is written out for
  // that stretch alone).
  const auto [begin, end] = LineAround(doc_.store(), caret, kSurrounding);
  std::string scratch;
  line.text = ShownText(doc_.store().Window(caret.entry, begin, end, scratch).Part(begin, end));
  // The caret counts from the stretch's start: with begin 744 and caret offset 1000, caret is 256.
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

QVariant LogControl::InputMethodQuery(Qt::InputMethodQuery query) const {
  switch (query) {
    case Qt::ImEnabled:
      return true;
    case Qt::ImHints:
      return static_cast<int>(Qt::ImhMultiLine | Qt::ImhNoPredictiveText);
    case Qt::ImSurroundingText:
      // Each query rebuilds the caret's line; none is cached between queries.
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
      // The selection runs between caret and anchor in either order.
      const int from = std::min(line.caret, line.anchor);
      return line.text.mid(from, std::max(line.caret, line.anchor) - from);
    }
    case Qt::ImMaximumTextLength:
      return QVariant();
    case Qt::ImReadOnly:
      return false;
    default:
      return QVariant();
  }
}

void LogControl::InputMethod(QInputMethodEvent* event) {
  // Text around the caret that the commit replaces, counted in characters
  // from the caret.
  if (event->replacementLength() > 0 || (event->replacementStart() != 0 && !event->commitString().isEmpty())) {
    Pos from = cursor_.caret();
    // A negative start steps back one character per unit and a positive one steps forward: start
    // -2 with length 2 selects the two characters before the caret.
    for (int i = 0; i > event->replacementStart(); --i) from = doc_.store().Prev(from);
    for (int i = 0; i < event->replacementStart(); ++i) from = doc_.store().Next(from);
    Pos to = from;
    for (int i = 0; i < event->replacementLength(); ++i) to = doc_.store().Next(to);
    cursor_.Select(from, to);
    // With no commit text the span is deleted now; otherwise the InsertBytes below replaces it.
    if (from < to && event->commitString().isEmpty()) DeleteSelection();
  }
  if (!event->commitString().isEmpty()) {
    InsertBytes(BytesOfText(event->commitString()));
  }
  preedit_ = event->preeditString();
  // The preedit cursor defaults to its end, or to a Cursor attribute clamped into [0, size].
  preedit_cursor_ = static_cast<int>(preedit_.size());
  for (const QInputMethodEvent::Attribute& a : event->attributes())
    if (a.type == QInputMethodEvent::Cursor) preedit_cursor_ = std::clamp(a.start, 0, static_cast<int>(preedit_.size()));
  EnsureCaretVisible();
  RestartBlink();
  emit updateRequest({});
  CaretChanged();
  event->accept();
}

void LogControl::CaretChanged() {
  emit caretMoved();
  if (view_.HasFocus()) QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle | Qt::ImSurroundingText |
                                                         Qt::ImCursorPosition | Qt::ImAnchorPosition);
}

// The view scrolls so that the caret's position is visible.
void LogControl::EnsureCaretVisible() { emit visibilityRequest(cursor_.caret()); }

}  // namespace log_view
