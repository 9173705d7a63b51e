// The log's selections beyond caret and drag: words, lines, and handing
// them to the clipboard and the X primary selection.
#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QStyleHints>
#include <QScrollBar>
#include <algorithm>
#include <cmath>
#include <string>

#include "shell/log_view/log_widget.h"
#include "shell/log_view/shown_chars.h"

namespace log_view {

namespace {

// How far a word or a line is looked for on each side of the click, so that
// a click costs the same in any entry.
constexpr std::size_t kMostAround = 64 * 1024;

// Letters, digits and the underscore of Latin-1 make words.
bool IsWordByte(unsigned char b) {
  if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_') return true;
  return b >= 0xC0 && b != 0xD7 && b != 0xF7;
}

// 0: a word byte, 1: a space, 2: a line break, 3: anything else.
int ClassOf(unsigned char b) {
  if (IsWordByte(b)) return 0;
  if (b == ' ' || b == '\t') return 1;
  if (IsLineBreak(b)) return 2;
  return 3;
}

}  // namespace

void LogWidget::ExportPrimary() {
  if (HasSelection()) export_.ToPrimary(std::min(caret_, anchor_), std::max(caret_, anchor_));
}

bool LogWidget::CopySelection() {
  if (!HasSelection()) return false;
  const std::uint64_t chars = export_.ToClipboard(std::min(caret_, anchor_), std::max(caret_, anchor_));
  if (chars <= export_.MostChars()) return true;
  TooLargeToCopy(chars);
  return false;
}

void LogWidget::TooLargeToCopy(std::uint64_t chars) {
  QMessageBox box(QMessageBox::Information, QGuiApplication::applicationDisplayName(),
                  tr("The selection is too large to copy: %L1 characters, and at most %L2 can be copied at once. "
                     "Nothing was copied.")
                      .arg(chars)
                      .arg(export_.MostChars()),
                  QMessageBox::Ok, this);
  box.exec();
}

Pos LogWidget::CharUnder(QPointF point) const {
  if (doc_.layout().RowCount() == 0) return {};
  const auto line = static_cast<std::int64_t>(std::floor((point.y() - kMarginY) / line_height_));
  const auto row = static_cast<std::uint64_t>(std::max<std::int64_t>(0, verticalScrollBar()->value() + line));
  if (row >= doc_.layout().RowCount()) return doc_.store().Normalize({doc_.layout().size() - 1, SIZE_MAX});
  const auto [entry, r] = doc_.layout().Locate(row);
  const Row rw = doc_.layout().RowAt(entry, r);
  std::string scratch;
  const TextWindow text = doc_.store().Window(entry, rw.begin, rw.end, scratch);
  const auto x = static_cast<std::int64_t>(std::llround((point.x() - kMarginX) * 64));
  std::int64_t left = 0;
  for (std::size_t i = rw.begin; i < rw.end; ++i) {
    left += advance_[static_cast<unsigned char>(text[i])];
    if (x < left) return {entry, i};
  }
  return {entry, rw.end};
}

void LogWidget::SelectWordAt(Pos p) {
  p = doc_.store().Normalize(p);
  if (doc_.store().empty()) return;
  const std::size_t size = doc_.store().TextSize(p.entry);
  const std::size_t lo = p.offset > kMostAround ? p.offset - kMostAround : 0;
  const std::size_t hi = std::min(size, p.offset + kMostAround);
  std::string scratch;
  const TextWindow text = doc_.store().Window(p.entry, lo, hi, scratch);
  // The character at p; past the end of a line, the one before it.
  std::size_t at = p.offset;
  const auto class_at = [&](std::size_t i) { return ClassOf(static_cast<unsigned char>(text[i])); };
  if (at > lo && (at == hi || class_at(at) == 2)) --at;
  if (at >= hi || class_at(at) == 2) {
    MoveCaret(p, false);
    return;
  }
  const int kind = class_at(at);
  std::size_t begin = at;
  std::size_t end = at + 1;
  if (kind != 3) {
    while (begin > lo && class_at(begin - 1) == kind) --begin;
    while (end < hi && class_at(end) == kind) ++end;
  }
  anchor_ = {p.entry, begin};
  MoveCaret({p.entry, end}, true);
}

std::pair<std::size_t, std::size_t> LogWidget::LineAround(Pos p, std::size_t most) const {
  const std::size_t lo = p.offset > most ? p.offset - most : 0;
  const std::size_t hi = std::min(doc_.store().TextSize(p.entry), p.offset + most);
  std::string scratch;
  const TextWindow text = doc_.store().Window(p.entry, lo, hi, scratch);
  const auto is_break = [&](std::size_t i) { return IsLineBreak(static_cast<unsigned char>(text[i])); };
  std::size_t begin = p.offset;
  std::size_t end = p.offset;
  while (begin > lo && !is_break(begin - 1)) --begin;
  while (end < hi && !is_break(end)) ++end;
  return {begin, end};
}

void LogWidget::SelectLineAt(Pos p) {
  p = doc_.store().Normalize(p);
  if (doc_.store().empty()) return;
  const auto [begin, end] = LineAround(p, kMostAround);
  anchor_ = {p.entry, begin};
  MoveCaret({p.entry, end}, true);
}

void LogWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mouseDoubleClickEvent(event);
    return;
  }
  Flush();
  dragging_ = false;
  SelectWordAt(CharUnder(event->position()));
  double_click_at_ = event->position();
  double_click_time_.start();
}

bool LogWidget::TripleClick(const QMouseEvent& event) {
  if (!double_click_time_.isValid() || event.modifiers() & Qt::ShiftModifier) return false;
  const bool near = (event.position() - double_click_at_).manhattanLength() <= QApplication::startDragDistance();
  const bool soon = double_click_time_.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval();
  double_click_time_.invalidate();
  if (!near || !soon) return false;
  dragging_ = false;
  SelectLineAt(HitTest(event.position()));
  return true;
}

}  // namespace log_view
