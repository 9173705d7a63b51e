#pragma once

#include <QAbstractScrollArea>
#include <QAccessibleInterface>
#include <QColor>
#include <QElapsedTimer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "console/log_budget.h"
#include "console/views.h"
#include "platform/error_report.h"
#include "shell/log_view/log_control.h"
#include "shell/log_view/log_cursor.h"
#include "shell/log_view/log_document.h"
#include "shell/log_view/log_geometry.h"
#include "shell/log_view/log_painter.h"
#include "shell/log_view/log_store.h"
#include "shell/log_view/log_layout.h"

namespace log_view {

class LogScrollBar;

// The window's log: a scrolling view of the entries of a LogStore that lays
// out and draws only the rows on screen.
//
// It is the console's LogView: Add(), AddHexLine() and AddBlock() only store
// the bytes and schedule a frame; the frame (at most one per frame time)
// lays out what arrived, moves the scroll bar, follows the newest row while
// the view is scrolled to the bottom, and repaints once. Whoever asks the
// document about positions before then gets a current answer: it lays out
// what is pending itself, and the view follows.
//
// Long lines wrap at the view's width (after a space when one fits); there is
// a vertical scroll bar only. Each byte is one character, drawn from a table
// of glyphs and advances built from the widget's font (see shown_chars.h for
// line breaks and the boxes drawn for control bytes). The background is the
// palette's Base colour (SetBackgroundColor); the font is the widget's font.
//
// The operator can place a caret, select with the mouse or shift+keys,
// select a word (double click) or a line (triple click: the line between
// line breaks, which is the whole entry unless it holds breaks), select all
// (Ctrl+A), copy (Ctrl+C), cut, paste, type and delete; edits follow the
// typed-entry model of LogStore and stay until Clear(). Every selection is
// also the X primary selection. Copies are written only when another
// program asks for them (selection_export.h); a selection too large to copy
// gives a message box instead.
class LogWidget : public QAbstractScrollArea,
                  public console::LogView,
                  private LogObserver,
                  private LogControlView {
  Q_OBJECT

 public:
  // Space between the viewport's edge and the text, in pixels.
  static constexpr int kMarginX = LogGeometry::kMarginX;
  static constexpr int kMarginY = LogGeometry::kMarginY;

  explicit LogWidget(QWidget* parent = nullptr);
  ~LogWidget() override;

  // console::LogView (Add, AddHexLine, BlockRoom, AddBlock, Clear)
  bool RoomForBlock(std::size_t size) const override;
  bool RoomForNotices(std::size_t entries, std::uint64_t bytes) const override;
  // What the log holds, and the bytes of cleared logs that copies handed to
  // the clipboard still hold.
  std::uint64_t HeldBytes() const override;

  // The memory the log may hold: received blocks wait (the console stops
  // reading) and typed or pasted text is refused once the next would not
  // fit. Unlimited at first. Kept by the document.
  void SetMemoryBudget(const console::LogBudget& budget) { doc_.SetMemoryBudget(budget); }
  // Where a failure inside one of the log's handlers goes (keys, mouse,
  // input method, paste, copy, assistive technology): an allocation that
  // fails there gives the report's "Out of memory." and the program goes
  // on. Without a report a failure propagates.
  void SetErrorReport(platform::ErrorReport* report);

  void SetBackgroundColor(const QColor& color);
  QColor BackgroundColor() const;

  // Shows everything that was added now rather than in the next frames.
  void Flush();
  // Whether added entries are still waiting to be laid out.
  bool Pending() const { return !doc_.InStep(); }

  // Editing and the clipboard (LogControl).
  void SelectAll() { control_.SelectAll(); }
  void Copy() { control_.Copy(); }
  // The most characters a copy may hold (SelectionExport::kMostChars).
  void SetCopyLimit(std::uint64_t chars) { control_.SetCopyLimit(chars); }
  void Cut() { control_.Cut(); }
  void Paste() { control_.Paste(); }

  // What the log shows and hands out; for tests and tools.
  // Every line, as copied: bytes as characters (shown_chars.h), one string
  // per line.
  QStringList Lines() const;
  // What Select all + Copy puts on the clipboard: Lines() joined with "\n".
  QString Text() const;
  QString SelectedText() const;
  // The rows every line would be wrapped into at `width` pixels of text.
  QStringList VisualLines(int width) const;
  // The rows drawn now, top to bottom.
  QStringList VisibleLines() const;
  int LineHeight() const { return painter_.line_height(); }
  // The width in pixels that rows are wrapped at now.
  int WrapWidth() const;
  // Whether the view sticks to the newest row as entries arrive.
  bool FollowsBottom() const { return follow_; }
  Pos Caret() const { return control_.cursor().caret(); }
  Pos Anchor() const { return control_.cursor().anchor(); }

  // What tools drive: selects from anchor to caret (the same when nothing
  // is selected) as the operator would.
  void SetSelection(Pos anchor, Pos caret) { control_.SetSelection(anchor, caret); }

 signals:
  // The caret or the selection moved (edits included).
  void caretMoved();

 public:
  const LogStore& store() const { return doc_.store(); }
  const LogDocument& document() const { return doc_; }
  // Bytes held for entries, their index and the row counts, and what the
  // document's observers hold for them (the accessibility index).
  std::size_t MemoryBytes() const { return doc_.MemoryBytes(); }

 protected:
  // console::LogView
  void DoAdd(const console::ByteString& entry) override;
  void DoAddHexLine(const console::ByteString& block) override;
  char* DoBlockRoom(std::size_t most) override { return doc_.BlockRoom(most); }
  void DoAddBlock(std::size_t size) override;
  void DoClear() override;

  // Every event of the widget and its viewport runs inside Guarded.
  bool event(QEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  // Makes the log's accessible interface (a QAccessible factory).
  static QAccessibleInterface* AccessibleFor(const QString& key, QObject* object);

  // Runs f, reporting what it throws when there is a report.
  template <class F>
  void Guarded(F&& f) {
    if (report_ != nullptr) {
      report_->Guard(std::forward<F>(f));
    } else {
      std::forward<F>(f)();
    }
  }
  // Scrolls so that p's row is on screen, as the operator's move.
  void ScrollToShow(Pos p);

  // LogControlView
  // Where rows and characters are in the viewport now.
  LogGeometry Geometry() const override;
  // Where the caret is drawn, in the viewport (held to just above or below
  // it when the caret is off it); worked out once per caret place, scroll
  // and version of the log, since its row may be megabytes long.
  QRect CaretRect() const override;
  bool HasFocus() const override { return hasFocus(); }
  QWidget* DialogParent() const override { return const_cast<LogWidget*>(this); }
  void Guard(const std::function<void()>& f) override { Guarded(f); }

  // Where rows are as far as they are laid out: what is painted.
  LogGeometry ShownGeometry() const;
  void Relayout();
  void ScheduleFlush();
  void FlushSlice();
  void UpdateScrollBar();
  // Shows rows from `top` on (held to the last top); by the operator,
  // it decides whether the view follows the newest rows.
  void ShowTop(std::uint64_t top, bool by_operator);
  int VisibleRows() const;
  // Calls f(entry, text, row, top) for each row on screen.
  void ForEachVisibleRow(const std::function<void(std::size_t, const TextWindow&, const Row&, int)>& f) const;
  // The part of a row of entry that the selection covers.
  LogPainter::Selected SelectedIn(std::size_t entry, Row row) const;
  struct CaretPlace {
    std::uint64_t version = ~std::uint64_t{0};
    std::uint64_t top = 0;
    Pos caret;
    QSize size;
    QRect rect;
  };
  mutable CaretPlace caret_place_;
  // The rows on screen, for the same: a blink or a repaint of part of the
  // view wraps nothing again.
  struct ShownRows {
    std::uint64_t version = ~std::uint64_t{0};
    std::uint64_t top = 0;
    int height = -1;
    std::vector<std::pair<std::size_t, Row>> rows;
  };
  mutable ShownRows shown_;

  // LogObserver: after any change.
  void Changed(const LogChange& change) override;

  // The document outlives its observers here: the control's copy export
  // (which detaches what it handed out when it goes) and cursor, and the
  // widget itself.
  LogDocument doc_;
  platform::ErrorReport* report_ = nullptr;
  LogPainter painter_;
  LogControl control_{*this, doc_};

  LogScrollBar* bar_ = nullptr;  // the vertical one; the widget owns it
  QTimer flush_timer_;
  // When the laid-out rows were last shown: a backlog laid out in slices
  // shows at most once a frame.
  QElapsedTimer shown_at_;
  bool slicing_ = false;  // laying out a slice of a backlog: the frame shows it
  bool follow_ = true;
  // The first row shown, and the scroll bar's scale (it shows top_).
  std::uint64_t top_ = 0;
  ScrollScale scale_;
};

}  // namespace log_view
