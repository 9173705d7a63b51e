#pragma once

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <string_view>

#include "shell/log_view/log_cursor.h"
#include "shell/log_view/log_document.h"
#include "shell/log_view/selection_export.h"

class QContextMenuEvent;
class QInputMethodEvent;
class QKeyEvent;
class QMouseEvent;

namespace log_view {

class LogWidget;

// The operator's hands on the log: keys, mouse clicks and drags, the
// context menu, the caret's blink and input methods, and what they do: move
// the cursor, select, copy, cut, paste and type, by the typed-entry rules
// of LogStore. It owns the cursor and the copy export. The view forwards its
// events here; the control reaches the view only through its public
// functions (Flush, Geometry, ScrollToShow, CaretRect, viewport).
class LogControl : public QObject {
  Q_OBJECT

 public:
  LogControl(LogWidget& view, LogDocument& doc);

  const LogCursor& cursor() const { return cursor_; }
  // Whether the caret is in the visible half of its blink.
  bool CaretShown() const { return caret_shown_; }
  // What an input method is composing, drawn at the caret, and the caret
  // inside it.
  const QString& Preedit() const { return preedit_; }
  int PreeditCursor() const { return preedit_cursor_; }
  void SetCopyLimit(std::uint64_t chars) { export_.SetMostChars(chars); }
  void SetErrorReport(platform::ErrorReport* report) { export_.SetErrorReport(report); }

  void SelectAll();
  void Copy();
  void Cut();
  void Paste();
  // Pastes text as the operator's own (Paste and a middle click).
  void PasteText(const QString& text);
  void SetSelection(Pos anchor, Pos caret);
  void ReplaceSelection(std::string_view bytes) { InsertBytes(bytes); }
  // Tells who follows the caret (assistive technology, the input method)
  // that it or the selection moved.
  void CaretChanged();

  // The view's events; each returns whether it was taken.
  bool Key(QKeyEvent* event);
  bool MousePress(QMouseEvent* event);
  bool MouseMove(QMouseEvent* event);
  bool MouseRelease(QMouseEvent* event);
  bool MouseDoubleClick(QMouseEvent* event);
  void ContextMenu(QContextMenuEvent* event);
  void FocusIn();
  void FocusOut();
  void InputMethod(QInputMethodEvent* event);
  // An invalid QVariant: the view answers.
  QVariant InputMethodQuery(Qt::InputMethodQuery query) const;

 signals:
  void caretMoved();

 protected:
  void timerEvent(QTimerEvent* event) override;  // the blink

 private:
  void MoveCaret(Pos p, bool select);
  // After the cursor moved: shows the caret and tells who follows it.
  void CaretMoved(bool select);
  void EnsureCaretVisible();
  void DeleteSelection();
  void InsertBytes(std::string_view bytes);
  void AfterEdit();
  void RestartBlink();
  void ExportPrimary();
  // Copies the selection; false (after saying so) when it is too large.
  bool CopySelection();
  void TooLargeToCopy(std::uint64_t chars);
  bool TripleClick(const QMouseEvent& event);
  struct CaretLine {
    QString text;  // the caret's line, at most a few hundred characters of it
    int caret = 0;
    int anchor = 0;
  };
  CaretLine CaretLineText() const;

  LogWidget& view_;
  LogDocument& doc_;
  SelectionExport export_{doc_};
  LogCursor cursor_{doc_};
  bool dragging_ = false;
  QPointF double_click_at_;  // and when, for a triple click
  QElapsedTimer double_click_time_;
  bool caret_shown_ = false;
  QBasicTimer blink_;
  QString preedit_;
  int preedit_cursor_ = 0;
};

}  // namespace log_view
