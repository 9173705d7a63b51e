/*
 * Shows a log document in a scroll area that draws only the rows on screen. Appends from the
 * console are stored in the document at once and shown later by a single-shot timer, which lays
 * out pending entries in byte-limited slices and repaints at most once a frame. The scroll bar is
 * a scaled view of the row count (ScrollScale), and top_ and follow_ hold the first shown row and
 * whether the view sticks to the last top. The widget adjusts the bar under updating_bar_, so only
 * the operator's scrolls decide follow_. Painting walks cached visible rows and a cached caret
 * rectangle, each rebuilt when the document version, top row or viewport size changes. Input goes
 * to LogControl, and memory checks weigh held bytes, including cleared arenas that copies still
 * keep, against the budget.
 */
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
#include <QStyle>
#include <QStyleOptionSlider>
#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

#include "platform/conversions.h"
#include "shell/log_view/copied_text.h"
#include "shell/log_view/control_box.h"
#include "shell/log_view/legible_colors.h"
#include "shell/log_view/log_accessible.h"
#include "shell/log_view/log_control.h"
#include "shell/log_view/shown_chars.h"
#include "shell/log_view/shown_text.h"

namespace log_view {

namespace {

// Also the least time between two showings of a backlog that FlushSlice is laying out in slices.
constexpr int kFrameInterval = 16;  // ms: appends are shown at most once a frame
// Bytes of entries laid out in one go (a few ms); a bigger backlog is laid
// out in slices, one per pass of the event loop, so input and paints get in.
constexpr std::size_t kSliceBytes = std::size_t{2} << 20;




}  // namespace

// ---- the scroll bar --------------------------------------------------------

LogScrollBar::Drawn LogScrollBar::Now() const {
  // The slider's rectangle as the style places it, plus whether the value sits at either end, is
  // what decides a repaint: Set compares this before and after its changes.
  QStyleOptionSlider option;
  initStyleOption(&option);
  return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
          value() == minimum(), value() == maximum()};
}

void LogScrollBar::sliderChange(SliderChange change) {
  // Outside Set, each change records what is drawn, so that the next Set compares against the
  // current picture.
  if (setting_) return;  // Set decides at its end
  drawn_ = Now();
  QScrollBar::sliderChange(change);
}

void LogScrollBar::Set(int page_step, int maximum, int value) {
  const QuietValue::Hush hush(quiet_);
  // setPageStep, setRange and setValue each call sliderChange; setting_ holds back the base
  // handler until all three values are in place.
  setting_ = true;
  setPageStep(page_step);
  setRange(0, maximum);
  setValue(value);
  setting_ = false;
  const Drawn now = Now();
  // One repaint at most, and none when nothing visible moved: a range growing from 100 to 200
  // moves the slider rectangle and repaints, while the same page step, range and value do nothing.
  if (drawn_ == now) return;
  drawn_ = now;
  QScrollBar::sliderChange(SliderValueChange);  // repaints
}

// ---- the widget ------------------------------------------------------------

LogWidget::LogWidget(QWidget* parent) : QAbstractScrollArea(parent) {
  bar_ = new LogScrollBar(Qt::Vertical, this);
  setVerticalScrollBar(bar_);
  // The bar always takes its width, so the viewport width, and with it the wrap width, stays the
  // same whether or not there is anything to scroll.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled);
  viewport()->setCursor(Qt::IBeamCursor);
  // paintEvent fills its whole damaged area with the Base colour itself, so Qt need not clear it
  // first.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  verticalScrollBar()->setSingleStep(1);
  // Follow-bottom is the operator's: any scroll they cause (the bar, the
  // wheel, and moves of the caret, through ScrollToShow) decides it; the
  // widget's own adjustments of the bar (a new range, a relayout keeping
  // the top entry) set updating_bar_ and leave it.
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    if (updating_bar_) return;
    // The bar's value is mapped back to a row through the scale; follow_ holds only when that row
    // is exactly the last top.
    top_ = scale_.TopOf(value);
    follow_ = top_ == scale_.last_top;
    viewport()->update();
  });
  flush_timer_.setSingleShot(true);
  // FlushSlice restarts the timer itself while a backlog remains.
  connect(&flush_timer_, &QTimer::timeout, this, &LogWidget::FlushSlice);
  painter_.SetFont(font());
  painter_.SetColors(LegibleColors(palette(), BackgroundColor()));
  // The document wraps with the painter's advance table at the text width that LogGeometry derives
  // from the viewport width.
  doc_.SetMetrics(painter_.advance(), LogGeometry::WrapWidth(viewport()->width()).raw());
  doc_.AddObserver(*this);
  connect(&control_, &LogControl::caretMoved, this, &LogWidget::caretMoved);
  InstallLogAccessibility();
}

LogWidget::~LogWidget() = default;

// ---- console::LogView ----------------------------------------------------

void LogWidget::DoAdd(const console::ByteString& entry) {
  // Only stores the bytes; layout and the repaint wait for the timer, so a burst of entries costs
  // one frame.
  doc_.Add(entry);
  ScheduleFlush();
}

void LogWidget::DoAddHexLine(const console::ByteString& block) {
  doc_.AddHexLine(block);
  ScheduleFlush();
}

void LogWidget::DoAddBlock(std::size_t size) {
  doc_.AddBlock(size);
  ScheduleFlush();
}

bool LogWidget::RoomForBlock(std::size_t size) const {
  if (budget_.Unlimited()) return true;
  // The block, a fresh chunk of storage for it, and a fresh page of each
  // entry index (no more than what they hold already).
  const std::uint64_t index = doc_.store().IndexBytes() + doc_.layout().MemoryBytes() + doc_.ObserverBytes();
  // For example, a 1000-byte block needs 1000 bytes plus one arena chunk plus the current size of
  // every index beside what is already held.
  return budget_.Fits(HeldBytes(), std::uint64_t{size} + ByteArena::kChunk + index);
}

std::uint64_t LogWidget::HeldBytes() const {
  std::uint64_t held = MemoryBytes();
  // Sums the arenas still kept alive by copies and drops those whose last copy has gone, so the
  // list only holds cleared logs that are still in memory.
  std::erase_if(cleared_but_copied_, [&held](const std::weak_ptr<const ByteArena>& kept) {
    const std::shared_ptr<const ByteArena> arena = kept.lock();
    if (arena) held += arena->Reserved();
    return arena == nullptr;
  });
  return held;
}

void LogWidget::CheckRoomForText(std::uint64_t bytes) const {
  if (budget_.Unlimited()) return;
  // The entry typed into is copied out to be edited, and its text may be
  // reallocated as it grows: up to three times the result at once.
  const LogStore& store = doc_.store();
  // The size of the entry the caret is in; an empty store counts as 0.
  const std::uint64_t entry = store.empty() ? 0 : store.TextSize(store.Normalize(control_.cursor().caret()).entry);
  const std::uint64_t held = HeldBytes();
  // For example, pasting 500 bytes into a 1000-byte entry needs 3 × 1500 = 4500 bytes to fit
  // beside what is held, or ETextTooLarge is thrown.
  if (!budget_.Fits(held, 3 * (entry + bytes))) throw console::ETextTooLarge(bytes, held);
}

void LogWidget::SetErrorReport(platform::ErrorReport* report) {
  report_ = report;
  control_.SetErrorReport(report);
}

// A handler that failed has dealt with its event: it goes no further.
bool LogWidget::event(QEvent* event) {
  bool handled = true;
  Guarded([&] { handled = QAbstractScrollArea::event(event); });
  return handled;
}

bool LogWidget::viewportEvent(QEvent* event) {
  bool handled = true;
  // Paint, mouse and other viewport events go through the same guard as the widget's own events.
  Guarded([&] { handled = QAbstractScrollArea::viewportEvent(event); });
  return handled;
}

void LogWidget::DoClear() {
  // Pending appends belong to the log being cleared, so their flush is stopped.
  flush_timer_.stop();
  // A long copy still out keeps the cleared bytes: they count until it goes.
  cleared_but_copied_.push_back(doc_.store().Arena());
  doc_.Clear();
  // Told after the document has cleared, so the caret's observers see the empty log.
  control_.CaretChanged();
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



// The layout's width is kept in Fixed raw units; this gives it as whole pixels.
int LogWidget::WrapWidth() const { return Fixed::Raw(doc_.layout().width()).WholePixels(); }

LogGeometry LogWidget::Geometry() const {
  return LogGeometry(doc_, painter_.line_height(), top_,
                     viewport()->size());
}

int LogWidget::VisibleRows() const { return Geometry().VisibleRows(); }

// ---- layout and scrolling ------------------------------------------------

void LogWidget::ScheduleFlush() {
  // Started only when idle, so appends arriving within a frame are shown together.
  if (!flush_timer_.isActive()) flush_timer_.start(kFrameInterval);
}

void LogWidget::FlushSlice() {
  const bool done = doc_.LayOut(kSliceBytes);
  // For a 5 MB backlog, slices of 2, 2 and 1 MB are laid out; the first is shown because shown_at_
  // is not yet valid, the second only if a frame has passed, and the last always, since done is
  // true.
  if (done || !shown_at_.isValid() || shown_at_.hasExpired(kFrameInterval)) {
    UpdateScrollBar();
    viewport()->update();
    shown_at_.start();
  }
  // A zero delay runs the next slice on the next pass of the event loop, after waiting input and
  // paints.
  if (!done) flush_timer_.start(0);
}

void LogWidget::Flush() {
  flush_timer_.stop();
  // Pending() treats InStep as nothing waiting, so there is nothing to lay out.
  if (doc_.InStep()) return;
  // No slice limit here: everything pending is laid out before returning.
  doc_.LayOut();
  UpdateScrollBar();
  viewport()->update();
}

void LogWidget::Relayout() {
  // Row numbers change with the wrap width, so the entry at the top is found before the new
  // metrics; unless following, the view returns to that entry's first row.
  const std::size_t top_entry = doc_.layout().Locate(top_).first;
  doc_.SetMetrics(painter_.advance(), LogGeometry::WrapWidth(viewport()->width()).raw());
  doc_.LayOut();
  UpdateScrollBar();
  if (!follow_ && top_entry < doc_.layout().size()) ShowTop(doc_.layout().FirstRow(top_entry), false);
  viewport()->update();
}

void LogWidget::UpdateScrollBar() {
  const auto visible = static_cast<std::uint64_t>(VisibleRows());
  const std::uint64_t total = doc_.layout().RowCount();
  // The scale maps a row count that may exceed an int onto the bar's range, step rows per bar
  // value.
  scale_ = ScrollScale::For(total, visible);
  // Following pins the top to the last top; otherwise the top is only held within range when rows
  // shrink.
  if (follow_) top_ = scale_.last_top;
  top_ = std::min(top_, scale_.last_top);
  // Keeps the valueChanged handler from treating the widget's own move as the operator's scroll.
  updating_bar_ = true;
  // The page step is in bar units, at least 1: for example, 40 visible rows at a step of 8 rows
  // per unit give 5.
  bar_->Set(static_cast<int>(std::max<std::uint64_t>(1, visible / scale_.step)), scale_.Maximum(),
            scale_.ValueOf(top_));
  updating_bar_ = false;
}

void LogWidget::ShowTop(std::uint64_t top, bool by_operator) {
  top_ = std::min(top, scale_.last_top);
  // Only an operator's move decides following; the widget's own moves keep it as it was.
  if (by_operator) follow_ = top_ == scale_.last_top;
  updating_bar_ = true;
  verticalScrollBar()->setValue(scale_.ValueOf(top_));
  updating_bar_ = false;
  viewport()->update();
  // The caret moves on screen with the rows, so the input method is told where it is now.
  if (hasFocus()) QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle);
}

void LogWidget::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // Only a change of wrap width needs a new layout; a change of height only changes how many rows
  // fit.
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
    // The colours are rebuilt for the new palette's background.
    painter_.SetColors(LegibleColors(palette(), BackgroundColor()));
    viewport()->update();
  }
}

void LogWidget::scrollContentsBy(int /*dx*/, int /*dy*/) {
  // Scrolling is done through top_ by the valueChanged handler; nothing is moved pixel by pixel,
  // so only a repaint is needed.
  viewport()->update();
  if (hasFocus()) QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle);
}

// ---- drawing -------------------------------------------------------------

void LogWidget::ForEachVisibleRow(const std::function<void(std::size_t, const TextWindow&, const Row&, int)>& f) const {
  const std::uint64_t top_row = top_;
  const int height = viewport()->height();
  const int line_height = painter_.line_height();
  // The row list is rebuilt only when the document, the top row or the height changes; a blink or
  // a partial repaint reuses it.
  if (shown_.version != doc_.version() || shown_.top != top_row || shown_.height != height) {
    shown_ = ShownRows{doc_.version(), top_row, height, {}};
    const LogLayout& layout = doc_.layout();
    if (layout.size() > 0) {
      auto [entry, r] = layout.Locate(top_row);
      int top = kMarginY;
      // After the first entry, rows start at each entry's first row (r = 0); the loop stops once
      // the rows reach the bottom.
      for (; entry < layout.size() && top < height; ++entry, r = 0) {
        // Rows still wanted, rounded up: with 396 pixels left and 16-pixel rows, (396 + 15) / 16 =
        // 25 rows.
        const auto wanted = static_cast<std::size_t>((height - top + line_height - 1) / line_height);
        for (const Row& row : layout.Rows(entry, r, wanted)) {
          if (top >= height) break;
          shown_.rows.emplace_back(entry, row);
          top += line_height;
        }
      }
    }
  }
  // One buffer reused for every row whose text has to be gathered.
  std::string scratch;
  int top = kMarginY;
  for (const auto& [entry, row] : shown_.rows) {
    f(entry, doc_.store().Window(entry, row.begin, row.end, scratch), row, top);
    top += line_height;
  }
}

QRect LogWidget::CaretRect() const {
  const std::uint64_t top_row = top_;
  CaretPlace& c = caret_place_;
  // Recomputed only when the version, the top row, the caret or the viewport size differs from the
  // cached place.
  if (c.version != doc_.version() || c.top != top_row || c.caret != control_.cursor().caret() || c.size != viewport()->size()) {
    c = CaretPlace{doc_.version(), top_row, control_.cursor().caret(), viewport()->size(), Geometry().CaretRect(control_.cursor().caret())};
  }
  return c.rect;
}


LogPainter::Selected LogWidget::SelectedIn(std::size_t entry, Row row) const {
  LogPainter::Selected selected;
  if (!control_.cursor().HasSelection()) return selected;
  const Pos from = control_.cursor().SelectionBegin();
  const Pos to = control_.cursor().SelectionEnd();
  if (entry < from.entry || entry > to.entry) return selected;
  // Middle entries are selected whole: 0 to SIZE_MAX, clamped to the row.
  const std::size_t b = entry == from.entry ? from.offset : 0;
  const std::size_t e = entry == to.entry ? to.offset : SIZE_MAX;
  selected.begin = std::clamp(b, row.begin, row.end);
  selected.end = std::clamp(e, row.begin, row.end);
  // past_end marks a selection that runs on beyond this row's last character. With a selection
  // from (2, 5) to (4, 3), a row of entry 3 spanning 10 to 20 is selected from 10 to 20 with
  // past_end, and a row of entry 4 spanning 0 to 10 from 0 to 3 without.
  selected.past_end = e > row.end && b <= row.end;
  return selected;
}

void LogWidget::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  const QRect area = event->rect();
  // Only the damaged area is filled and drawn; WA_OpaquePaintEvent leaves the rest as it was.
  painter.fillRect(area, palette().color(QPalette::Base));
  const int line_height = painter_.line_height();
  const qreal dpr = devicePixelRatioF();
  ForEachVisibleRow([&](std::size_t entry, const TextWindow& text, const Row& row, int top) {
    // Rows outside the damaged area are skipped, and drawing stops at its right edge.
    if (top + line_height > area.top() && top < area.bottom() + 1)
      painter_.DrawRow(painter, text, row, kMarginX, top, SelectedIn(entry, row), dpr, area.right() + 1);
  });
  if (!control_.Preedit().isEmpty()) {
    DrawPreedit(painter);  // with its own caret
    return;
  }
  // The caret is drawn only while it is shown and the widget has focus.
  if (!control_.CaretShown() || !hasFocus()) return;
  const QRect caret = CaretRect();
  if (caret.intersects(viewport()->rect())) painter_.DrawCaret(painter, caret);
}

// ---- positions -----------------------------------------------------------




Pos LogWidget::HitTest(QPointF point) const { return Geometry().HitTest(point); }

QRect LogWidget::CharRect(Pos p) const { return Geometry().CharRect(p); }

// ---- input: forwarded to the control ----------------------------------------

void LogWidget::keyPressEvent(QKeyEvent* event) {
  if (control_.Key(event)) {
    event->accept();
  } else {
    // Keys the control does not take reach the scroll area's own handling.
    QAbstractScrollArea::keyPressEvent(event);
  }
}

void LogWidget::mousePressEvent(QMouseEvent* event) {
  if (!control_.MousePress(event)) QAbstractScrollArea::mousePressEvent(event);
}

void LogWidget::mouseMoveEvent(QMouseEvent* event) {
  if (!control_.MouseMove(event)) QAbstractScrollArea::mouseMoveEvent(event);
}

void LogWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (!control_.MouseRelease(event)) QAbstractScrollArea::mouseReleaseEvent(event);
}

void LogWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  if (!control_.MouseDoubleClick(event)) QAbstractScrollArea::mouseDoubleClickEvent(event);
}

void LogWidget::contextMenuEvent(QContextMenuEvent* event) { control_.ContextMenu(event); }

void LogWidget::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  control_.FocusIn();
}

void LogWidget::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  control_.FocusOut();
}

void LogWidget::inputMethodEvent(QInputMethodEvent* event) { control_.InputMethod(event); }

QVariant LogWidget::inputMethodQuery(Qt::InputMethodQuery query) const {
  const QVariant answer = control_.InputMethodQuery(query);
  // Queries the control leaves unanswered fall back to the scroll area's answers.
  return answer.isValid() ? answer : QAbstractScrollArea::inputMethodQuery(query);
}




void LogWidget::ScrollToShow(Pos p) {
  // Entries not yet laid out have no row to scroll to.
  if (p.entry >= doc_.layout().size()) return;
  // TopToShow gives the top row that brings p's row on screen; an unchanged top causes no scroll
  // and leaves following as it was.
  const std::uint64_t top = Geometry().TopToShow(doc_.layout().RowOf(p));
  // The operator's move: showing the caret at the end follows the newest
  // rows again, showing it elsewhere stops following.
  if (top != top_) ShowTop(top, true);
}

// ---- editing -------------------------------------------------------------









// ---- input ---------------------------------------------------------------










void LogWidget::DrawPreedit(QPainter& painter) {
  const QRect caret = CaretRect();
  // Composed text is measured with the widget's font, not the painter's byte glyph table.
  const QFontMetricsF fm(font());
  const qreal width = fm.horizontalAdvance(control_.Preedit());
  // Over what follows the caret, on the log's own background.
  const int line_height = painter_.line_height();
  const int ascent = painter_.ascent();
  const QColor text = painter_.colors().text;
  const QRectF area(caret.left(), caret.top(), width + 1, line_height);
  painter.fillRect(area, BackgroundColor());
  painter.setFont(font());
  painter.setPen(text);
  painter.drawText(QPointF(caret.left(), caret.top() + ascent), control_.Preedit());
  // Underlined, as composed text is everywhere.
  const qreal underline = std::min<qreal>(caret.top() + ascent + 2, caret.top() + line_height - 1);
  painter.fillRect(QRectF(caret.left(), underline, width, 1), text);
  if (control_.CaretShown() && hasFocus()) {
    // The composition's cursor sits after the width of the composed text before it.
    const int x = caret.left() + static_cast<int>(fm.horizontalAdvance(control_.Preedit().left(control_.PreeditCursor())));
    painter.fillRect(QRect(x, caret.top(), 1, line_height), text);
  }
}

// ---- accessors -----------------------------------------------------------

QString LogWidget::Text() const { return QString::fromStdString(CopiedUtf8(doc_.store(), doc_.store().Begin(), doc_.store().End())); }

QStringList LogWidget::Lines() const {
  // Without this, splitting an empty text would give one empty line rather than none.
  if (doc_.store().empty()) return {};
  return Text().split(u'\n');
}

QString LogWidget::SelectedText() const {
  // With nothing selected, begin and end are the same and the copy is empty.
  return QString::fromStdString(CopiedUtf8(doc_.store(), control_.cursor().SelectionBegin(), control_.cursor().SelectionEnd()));
}

QStringList LogWidget::VisualLines(int width) const {
  QStringList out;
  std::vector<Row> rows;
  std::string scratch;
  for (std::size_t i = 0; i < doc_.store().size(); ++i) {
    const std::string_view text = doc_.store().Text(i, scratch);
    rows.clear();
    // Margins are added because LogGeometry::WrapWidth takes a viewport width and removes them, so
    // rows wrap at `width` pixels of text.
    WrapText(painter_.advance(), LogGeometry::WrapWidth(width + 2 * kMarginX).raw(), text, rows);
    for (const Row& r : rows) out.push_back(ShownText(text.substr(r.begin, r.end - r.begin)));
  }
  return out;
}

QStringList LogWidget::VisibleLines() const {
  QStringList out;
  ForEachVisibleRow([&](std::size_t, const TextWindow& text, const Row& row, int) {
    // The same cached rows that paintEvent draws, so the lines match the screen.
    out.push_back(ShownText(text.Part(row.begin, row.end)));
  });
  return out;
}

std::size_t LogWidget::MemoryBytes() const {
  // The entries and their index, the layout's row counts and what observers hold for them, summed.
  return doc_.store().MemoryBytes() + doc_.layout().MemoryBytes() + doc_.ObserverBytes();
}

}  // namespace log_view
