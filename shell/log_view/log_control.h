#pragma once

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QObject>
#include <QPointF>
#include <QRect>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

#include "shell/log_view/log_cursor.h"
#include "shell/log_view/log_document.h"
#include "shell/log_view/log_geometry.h"
#include "shell/log_view/selection_export.h"

class QContextMenuEvent;
class QInputMethodEvent;
class QKeyEvent;
class QMouseEvent;
class QWidget;

namespace log_view {

// What the control asks of whoever shows the log. Everything else it
// answers through its signals.
class LogControlView {
 public:
  virtual ~LogControlView() = default;
  // Where rows and characters are on screen now.
  virtual LogGeometry Geometry() const = 0;
  // Where the caret is drawn (LogGeometry::CaretRect, kept while nothing
  // moves: its row may be megabytes long).
  virtual QRect CaretRect() const = 0;
  // Whether it has the keyboard: only then does the caret blink and the
  // input method hear of it.
  virtual bool HasFocus() const = 0;
  // What menus and message boxes open over; may be null.
  virtual QWidget* DialogParent() const = 0;
  // Runs f, reporting what it throws where the view reports failures.
  virtual void Guard(const std::function<void()>& f) = 0;
  template <class F>
  void Guarded(F&& f) {
    Guard(std::function<void()>(std::forward<F>(f)));
  }
};

// The operator's hands on the log: keys, mouse clicks and drags, the
// context menu, the caret's blink and input methods, and what they do: move
// the cursor, select, copy, cut, paste and type, by the typed-entry rules
// of LogStore. It owns the cursor and the copy export. The view forwards its
// events here and asks nothing first: the document answers from a current
// layout. The control asks the view only what LogControlView offers and
// answers through signals, so it runs without a widget.
class LogControl : public QObject {
  Q_OBJECT

 public:
  LogControl(LogControlView& view, LogDocument& doc);
  ~LogControl() override;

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
  // Scrolls p's row into view, as a move of the operator's (visibilityRequest).
  void ScrollToShow(Pos p) { emit visibilityRequest(p); }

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
  // Repaint rect of the viewport (a null rect: all of it).
  void updateRequest(QRect rect);
  // Scroll so that p's row shows: the operator moved the caret there.
  void visibilityRequest(log_view::Pos p);
  // The caret or the selection moved (edits included; arrivals that carry
  // a caret at the end along are told as the text they insert).
  void caretMoved();

 protected:
  void timerEvent(QTimerEvent* event) override;  // the blink

 private:
  // Tells who follows the caret (assistive technology, the input method)
  // that it or the selection moved.
  void CaretChanged();
  // A change of the document (another's edit, an arrival, a clear) moved
  // the cursor.
  void CursorFollowed(const LogChange& change);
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

  LogControlView& view_;
  LogDocument& doc_;
  SelectionExport export_{doc_};
  LogCursor cursor_{doc_};
  bool editing_ = false;  // inside the operator's own edit
  bool dragging_ = false;
  QPointF double_click_at_;  // and when, for a triple click
  QElapsedTimer double_click_time_;
  bool caret_shown_ = false;
  QBasicTimer blink_;
  QString preedit_;
  int preedit_cursor_ = 0;
};

}  // namespace log_view
