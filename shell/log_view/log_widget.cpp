#include "shell/log_view/log_widget.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QMenu>
#include <QMimeData>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QInputMethod>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QResizeEvent>
#include <QScrollBar>
#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

#include "platform/conversions.h"
#include "shell/log_view/copied_text.h"
#include "shell/log_view/control_box.h"
#include "shell/log_view/legible_colors.h"
#include "shell/log_view/log_accessible.h"
#include "shell/log_view/shown_chars.h"
#include "shell/log_view/shown_text.h"

namespace log_view {

namespace {

constexpr int kFrameInterval = 16;  // ms: appends are shown at most once a frame
// Bytes of entries laid out in one go (a few ms); a bigger backlog is laid
// out in slices, one per pass of the event loop, so input and paints get in.
constexpr std::size_t kSliceBytes = std::size_t{2} << 20;




}  // namespace

LogWidget::LogWidget(QWidget* parent) : QAbstractScrollArea(parent) {
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  verticalScrollBar()->setSingleStep(1);
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    if (!updating_bar_) follow_ = value == verticalScrollBar()->maximum();
  });
  flush_timer_.setSingleShot(true);
  connect(&flush_timer_, &QTimer::timeout, this, &LogWidget::FlushSlice);
  painter_.SetFont(font());
  painter_.SetColors(LegibleColors(palette(), BackgroundColor()));
  doc_.SetMetrics(painter_.advance(), LogGeometry::WrapWidth(viewport()->width()).raw());
  doc_.AddObserver(*this);
  InstallLogAccessibility();
}

LogWidget::~LogWidget() = default;

// ---- console::LogView ----------------------------------------------------

void LogWidget::Add(const console::ByteString& entry) {
  doc_.Add(entry);
  ScheduleFlush();
}

void LogWidget::AddHexLine(const console::ByteString& block) {
  doc_.AddHexLine(block);
  ScheduleFlush();
}

void LogWidget::AddBlock(std::size_t size) {
  doc_.AddBlock(size);
  ScheduleFlush();
}

void LogWidget::Clear() {
  flush_timer_.stop();
  doc_.Clear();
  CaretChanged();
}

void LogWidget::Changed(const LogChange& change) {
  if (change.kind == LogChange::Kind::kAppend) return;  // the flush shows them
  // Only this widget's own state: other observers may not have heard of the
  // change yet, so what tells them (CaretChanged) waits for the edit's end.
  if (change.kind == LogChange::Kind::kClear) follow_ = true;
  UpdateScrollBar();
  viewport()->update();
}

// ---- appearance ----------------------------------------------------------

void LogWidget::SetBackgroundColor(const QColor& color) {
  QPalette p = palette();
  p.setColor(QPalette::Base, color);
  setPalette(p);
}

QColor LogWidget::BackgroundColor() const { return palette().color(QPalette::Base); }



int LogWidget::WrapWidth() const { return Fixed::Raw(doc_.layout().width()).WholePixels(); }

LogGeometry LogWidget::Geometry() const {
  return LogGeometry(doc_, painter_.line_height(), static_cast<std::uint64_t>(verticalScrollBar()->value()),
                     viewport()->size());
}

int LogWidget::VisibleRows() const { return Geometry().VisibleRows(); }

// ---- layout and scrolling ------------------------------------------------

void LogWidget::ScheduleFlush() {
  if (!flush_timer_.isActive()) flush_timer_.start(kFrameInterval);
}

void LogWidget::FlushSlice() {
  const bool done = doc_.LayOut(kSliceBytes);
  UpdateScrollBar();
  viewport()->update();
  if (!done) flush_timer_.start(0);
}

void LogWidget::Flush() {
  flush_timer_.stop();
  if (doc_.InStep()) return;
  doc_.LayOut();
  UpdateScrollBar();
  viewport()->update();
}

void LogWidget::Relayout() {
  const std::size_t top_entry = doc_.layout().Locate(static_cast<std::uint64_t>(verticalScrollBar()->value())).first;
  doc_.SetMetrics(painter_.advance(), LogGeometry::WrapWidth(viewport()->width()).raw());
  doc_.LayOut();
  UpdateScrollBar();
  if (!follow_ && top_entry < doc_.layout().size()) {
    updating_bar_ = true;
    verticalScrollBar()->setValue(static_cast<int>(std::min<std::uint64_t>(doc_.layout().FirstRow(top_entry), INT_MAX)));
    updating_bar_ = false;
  }
  viewport()->update();
}

void LogWidget::UpdateScrollBar() {
  const auto visible = static_cast<std::uint64_t>(VisibleRows());
  const std::uint64_t total = doc_.layout().RowCount();
  const int max = static_cast<int>(std::min<std::uint64_t>(total > visible ? total - visible : 0, INT_MAX));
  QScrollBar* bar = verticalScrollBar();
  updating_bar_ = true;
  bar->setPageStep(static_cast<int>(visible));
  bar->setRange(0, max);
  if (follow_) bar->setValue(max);
  updating_bar_ = false;
}

void LogWidget::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  if (LogGeometry::WrapWidth(viewport()->width()).raw() != doc_.layout().width()) {
    Relayout();
  } else {
    UpdateScrollBar();
  }
}

void LogWidget::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    painter_.SetFont(font());
    Relayout();
  } else if (event->type() == QEvent::PaletteChange) {
    painter_.SetColors(LegibleColors(palette(), BackgroundColor()));
    viewport()->update();
  }
}

void LogWidget::scrollContentsBy(int /*dx*/, int /*dy*/) {
  viewport()->update();
  if (hasFocus()) QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle);
}

// ---- drawing -------------------------------------------------------------

void LogWidget::ForEachVisibleRow(const std::function<void(std::size_t, const TextWindow&, const Row&, int)>& f) const {
  const auto top_row = static_cast<std::uint64_t>(verticalScrollBar()->value());
  const int height = viewport()->height();
  const int line_height = painter_.line_height();
  if (shown_.version != doc_.version() || shown_.top != top_row || shown_.height != height) {
    shown_ = ShownRows{doc_.version(), top_row, height, {}};
    const LogLayout& layout = doc_.layout();
    if (layout.size() > 0) {
      auto [entry, r] = layout.Locate(top_row);
      int top = kMarginY;
      for (; entry < layout.size() && top < height; ++entry, r = 0) {
        const auto wanted = static_cast<std::size_t>((height - top + line_height - 1) / line_height);
        for (const Row& row : layout.Rows(entry, r, wanted)) {
          if (top >= height) break;
          shown_.rows.emplace_back(entry, row);
          top += line_height;
        }
      }
    }
  }
  std::string scratch;
  int top = kMarginY;
  for (const auto& [entry, row] : shown_.rows) {
    f(entry, doc_.store().Window(entry, row.begin, row.end, scratch), row, top);
    top += line_height;
  }
}

QRect LogWidget::CaretRect() const {
  const auto top_row = static_cast<std::uint64_t>(verticalScrollBar()->value());
  CaretPlace& c = caret_place_;
  if (c.version != doc_.version() || c.top != top_row || c.caret != cursor_.caret() || c.size != viewport()->size()) {
    c = CaretPlace{doc_.version(), top_row, cursor_.caret(), viewport()->size(), Geometry().CaretRect(cursor_.caret())};
  }
  return c.rect;
}


LogPainter::Selected LogWidget::SelectedIn(std::size_t entry, Row row) const {
  LogPainter::Selected selected;
  if (!cursor_.HasSelection()) return selected;
  const Pos from = cursor_.SelectionBegin();
  const Pos to = cursor_.SelectionEnd();
  if (entry < from.entry || entry > to.entry) return selected;
  const std::size_t b = entry == from.entry ? from.offset : 0;
  const std::size_t e = entry == to.entry ? to.offset : SIZE_MAX;
  selected.begin = std::clamp(b, row.begin, row.end);
  selected.end = std::clamp(e, row.begin, row.end);
  selected.past_end = e > row.end && b <= row.end;
  return selected;
}

void LogWidget::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  const QRect area = event->rect();
  painter.fillRect(area, palette().color(QPalette::Base));
  const int line_height = painter_.line_height();
  const qreal dpr = devicePixelRatioF();
  ForEachVisibleRow([&](std::size_t entry, const TextWindow& text, const Row& row, int top) {
    if (top + line_height > area.top() && top < area.bottom() + 1)
      painter_.DrawRow(painter, text, row, kMarginX, top, SelectedIn(entry, row), dpr, area.right() + 1);
  });
  if (!preedit_.isEmpty()) {
    DrawPreedit(painter);  // with its own caret
    return;
  }
  if (!caret_shown_ || !hasFocus()) return;
  const QRect caret = CaretRect();
  if (caret.intersects(viewport()->rect())) painter_.DrawCaret(painter, caret);
}

// ---- positions -----------------------------------------------------------


void LogWidget::MoveCaret(Pos p, bool select) {
  cursor_.MoveTo(p, select);
  CaretMoved(select);
}

void LogWidget::SetSelection(Pos anchor, Pos caret) {
  Flush();
  cursor_.Select(anchor, caret);
  CaretMoved(anchor != caret);
}

Pos LogWidget::HitTest(QPointF point) const { return Geometry().HitTest(point); }

QRect LogWidget::CharRect(Pos p) const { return Geometry().CharRect(p); }


void LogWidget::CaretMoved(bool select) {
  EnsureCaretVisible();
  RestartBlink();
  viewport()->update();
  if (select && !dragging_) ExportPrimary();
  CaretChanged();
}

void LogWidget::EnsureCaretVisible() {
  ScrollToShow(cursor_.caret());
}

void LogWidget::ScrollToShow(Pos p) {
  if (p.entry >= doc_.layout().size()) return;
  const std::uint64_t top = Geometry().TopToShow(doc_.layout().RowOf(p));
  if (top != static_cast<std::uint64_t>(verticalScrollBar()->value()))
    verticalScrollBar()->setValue(static_cast<int>(std::min<std::uint64_t>(top, INT_MAX)));
}

// ---- editing -------------------------------------------------------------

void LogWidget::DeleteSelection() {
  InsertBytes({});
}

void LogWidget::InsertBytes(std::string_view bytes) {
  flush_timer_.stop();
  cursor_.MoveTo(doc_.Replace(cursor_.SelectionBegin(), cursor_.SelectionEnd(), bytes), false);
  AfterEdit();
}

void LogWidget::AfterEdit() {
  UpdateScrollBar();
  EnsureCaretVisible();
  RestartBlink();
  viewport()->update();
  CaretChanged();
}

void LogWidget::SelectAll() {
  Flush();
  cursor_.SelectAll();
  viewport()->update();
  ExportPrimary();
  CaretChanged();
}

void LogWidget::Copy() { CopySelection(); }

void LogWidget::Cut() {
  if (!cursor_.HasSelection() || !CopySelection()) return;
  Flush();
  DeleteSelection();
}

void LogWidget::Paste() { PasteText(QGuiApplication::clipboard()->text()); }

void LogWidget::PasteText(const QString& text) {
  if (!text.isEmpty()) InsertBytes(BytesOfText(text));
}

// ---- input ---------------------------------------------------------------

void LogWidget::keyPressEvent(QKeyEvent* event) {
  Flush();
  // Moves of the cursor: the key, and whether it selects.
  using Move = void (LogCursor::*)(bool);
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
      event->accept();
      return;
    }
  }
  const std::int64_t page = VisibleRows();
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
      event->accept();
      return;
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
    const bool plain = !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    if (plain && !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c.isPrint(); })) {
      InsertBytes(BytesOfText(text));
    } else {
      QAbstractScrollArea::keyPressEvent(event);
      return;
    }
  }
  event->accept();
}

void LogWidget::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
    // The X habit: the primary selection goes in where the click is, as a
    // paste would. Its text is read first: it may be this log's own.
    const QString text = QGuiApplication::clipboard()->text(QClipboard::Selection);
    Flush();
    dragging_ = false;
    MoveCaret(HitTest(event->position()), false);
    PasteText(text);
    event->accept();
    return;
  }
  if (event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mousePressEvent(event);
    return;
  }
  Flush();
  if (TripleClick(*event)) return;
  dragging_ = true;
  MoveCaret(HitTest(event->position()), event->modifiers() & Qt::ShiftModifier);
}

void LogWidget::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_ || !(event->buttons() & Qt::LeftButton)) return;
  Flush();
  cursor_.MoveTo(HitTest(event->position()), true);
  EnsureCaretVisible();
  viewport()->update();
  CaretChanged();
}

void LogWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  if (!dragging_) return;
  dragging_ = false;
  ExportPrimary();
}

void LogWidget::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  const bool selected = cursor_.HasSelection();
  menu.addAction(tr("Cu&t"), this, &LogWidget::Cut)->setEnabled(selected);
  menu.addAction(tr("&Copy"), this, &LogWidget::Copy)->setEnabled(selected);
  // Asks only whether there is text: the clipboard may hold a large copy.
  const QMimeData* pasted = QGuiApplication::clipboard()->mimeData();
  menu.addAction(tr("&Paste"), this, &LogWidget::Paste)->setEnabled(pasted != nullptr && pasted->hasText());
  menu.addAction(tr("&Delete"), this, [this] {
        Flush();
        DeleteSelection();
      })->setEnabled(selected);
  menu.addSeparator();
  menu.addAction(tr("Select &All"), this, &LogWidget::SelectAll)->setEnabled(!doc_.store().empty());
  menu.exec(event->globalPos());
}

void LogWidget::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  RestartBlink();
}

void LogWidget::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  blink_.stop();
  caret_shown_ = false;
  viewport()->update();
}

void LogWidget::RestartBlink() {
  caret_shown_ = true;
  const int flash = QApplication::cursorFlashTime();
  if (flash > 0 && hasFocus()) {
    blink_.start(flash / 2, this);
  } else {
    blink_.stop();
  }
}

void LogWidget::timerEvent(QTimerEvent* event) {
  if (event->timerId() != blink_.timerId()) {
    QAbstractScrollArea::timerEvent(event);
    return;
  }
  caret_shown_ = !caret_shown_;
  // The caret alone: its row may be megabytes long.
  if (preedit_.isEmpty()) {
    viewport()->update(CaretRect().adjusted(-1, 0, 1, 0));
  } else {
    viewport()->update();
  }
}

// ---- accessors -----------------------------------------------------------

QString LogWidget::Text() const { return QString::fromStdString(CopiedUtf8(doc_.store(), doc_.store().Begin(), doc_.store().End())); }

QStringList LogWidget::Lines() const {
  if (doc_.store().empty()) return {};
  return Text().split(u'\n');
}

QString LogWidget::SelectedText() const {
  return QString::fromStdString(CopiedUtf8(doc_.store(), cursor_.SelectionBegin(), cursor_.SelectionEnd()));
}

QStringList LogWidget::VisualLines(int width) const {
  QStringList out;
  std::vector<Row> rows;
  std::string scratch;
  for (std::size_t i = 0; i < doc_.store().size(); ++i) {
    const std::string_view text = doc_.store().Text(i, scratch);
    rows.clear();
    WrapText(painter_.advance(), LogGeometry::WrapWidth(width + 2 * kMarginX).raw(), text, rows);
    for (const Row& r : rows) out.push_back(ShownText(text.substr(r.begin, r.end - r.begin)));
  }
  return out;
}

QStringList LogWidget::VisibleLines() const {
  QStringList out;
  ForEachVisibleRow([&](std::size_t, const TextWindow& text, const Row& row, int) {
    out.push_back(ShownText(text.Part(row.begin, row.end)));
  });
  return out;
}

std::size_t LogWidget::MemoryBytes() const { return doc_.store().MemoryBytes() + doc_.layout().size() * sizeof(std::uint64_t); }

}  // namespace log_view
