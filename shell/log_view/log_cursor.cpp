/*
 * Moves and selects for LogCursor over a LogDocument: by character, word, visual row and row edge,
 * and by the word or line around a click, plus following the document's changes. Every move ends
 * in MoveTo or Select, which normalise through the store and drop wanted_x_; MoveRows sets it
 * again afterwards, so repeated up and down moves keep one column. Text is read through store
 * windows into a local scratch string, so the cost of a click is bounded by kMostAround. The
 * document calls Follow for every change before its observers hear of it, and Arrived when entries
 * are stored.
 */
#include "shell/log_view/log_cursor.h"

#include <string>
#include <string_view>

#include "shell/log_view/shown_chars.h"

namespace log_view {

namespace {

bool IsWordByte(unsigned char b) {
  if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_') return true;
  // From 0xC0 up every byte counts as a word byte except 0xD7 and 0xF7, as the header's Latin-1
  // letters.
  return b >= 0xC0 && b != 0xD7 && b != 0xF7;
}

bool IsWordAt(std::string_view text, std::size_t i) { return IsWordByte(static_cast<unsigned char>(text[i])); }

// 0: a word byte, 1: a space, 2: a line break, 3: anything else.
int ClassOf(unsigned char b) {
  if (IsWordByte(b)) return 0;
  if (b == ' ' || b == '\t') return 1;
  if (IsLineBreak(b)) return 2;
  return 3;
}

}  // namespace

std::pair<std::size_t, std::size_t> LineAround(const LogStore& store, Pos p, std::size_t most) {
  // A hex line holds no breaks: it is one line.
  if (store.kind(p.entry) == LogStore::Kind::kHex && most == SIZE_MAX) return {0, store.TextSize(p.entry)};
  // The window is clipped to most on each side: offset 10 and most 4 read [6, 14), so a longer
  // line is cut at the window's edges.
  const std::size_t lo = p.offset > most ? p.offset - most : 0;
  const std::size_t hi = most == SIZE_MAX ? store.TextSize(p.entry) : std::min(store.TextSize(p.entry), p.offset + most);
  std::string scratch;
  const TextWindow text = store.Window(p.entry, lo, hi, scratch);
  const auto is_break = [&](std::size_t i) { return IsLineBreak(static_cast<unsigned char>(text[i])); };
  std::size_t begin = p.offset;
  std::size_t end = p.offset;
  while (begin > lo && !is_break(begin - 1)) --begin;
  while (end < hi && !is_break(end)) ++end;
  return {begin, end};
}

void LogCursor::MoveTo(Pos p, bool select) {
  caret_ = doc_.store().Normalize(p);
  if (!select) anchor_ = caret_;
  wanted_x_ = -1;
}

void LogCursor::Select(Pos anchor, Pos caret) {
  anchor_ = doc_.store().Normalize(anchor);
  caret_ = doc_.store().Normalize(caret);
  wanted_x_ = -1;
}

void LogCursor::NextChar(bool select) {
  // Without select, a selection collapses to its end instead of stepping one character.
  MoveTo(!select && HasSelection() ? SelectionEnd() : doc_.store().Next(caret_), select);
}

void LogCursor::PrevChar(bool select) {
  MoveTo(!select && HasSelection() ? SelectionBegin() : doc_.store().Prev(caret_), select);
}

void LogCursor::NextWord(bool select) {
  const LogStore& store = doc_.store();
  if (store.empty()) return;
  std::string scratch;
  Pos p = caret_;
  bool in_word = true;  // still going past the word the caret is in
  for (;;) {
    const std::string_view text = store.Text(p.entry, scratch);
    std::size_t i = p.offset;
    if (in_word) {
      while (i < text.size() && IsWordAt(text, i)) ++i;
      // in_word stays true only when the word ran to the entry's end, so the next entry is
      // searched from its start.
      in_word = i == text.size();
    }
    if (!in_word) {
      while (i < text.size() && !IsWordAt(text, i)) ++i;
      if (i < text.size()) {
        p.offset = i;
        break;
      }
    }
    // No later entry holds a word: the caret stops at the end of the last entry.
    if (p.entry + 1 >= store.size()) {
      p.offset = text.size();
      break;
    }
    p = {p.entry + 1, 0};  // the gap between entries is no word
    in_word = false;
  }
  MoveTo(p, select);
}

void LogCursor::PrevWord(bool select) {
  const LogStore& store = doc_.store();
  if (store.empty()) return;
  std::string scratch;
  Pos p = caret_;
  bool in_word = false;  // reached the word's characters
  for (;;) {
    const std::string_view text = store.Text(p.entry, scratch);
    // min keeps an offset past the text's size inside it.
    std::size_t i = std::min(p.offset, text.size());
    if (!in_word) {
      while (i > 0 && !IsWordAt(text, i - 1)) --i;
      in_word = i > 0;
    }
    if (in_word) {
      while (i > 0 && IsWordAt(text, i - 1)) --i;
      p.offset = i;  // its start, or the entry's start
      break;
    }
    if (p.entry == 0) {
      p.offset = 0;
      break;
    }
    p = {p.entry - 1, store.TextSize(p.entry - 1)};
  }
  MoveTo(p, select);
}

void LogCursor::MoveRows(std::int64_t rows, bool select) {
  const LogLayout& layout = doc_.layout();
  if (layout.RowCount() == 0) return;
  const std::int64_t x = wanted_x_ >= 0 ? wanted_x_ : layout.XOf(caret_);
  const std::uint64_t row = layout.RowOf(caret_);
  const std::uint64_t last = layout.RowCount() - 1;
  std::uint64_t target;
  if (rows < 0) {
    // Negating rows + 1 keeps INT64_MIN from overflowing: rows -3 gives 2, then up 3.
    const auto up = static_cast<std::uint64_t>(-(rows + 1)) + 1;
    target = row > up ? row - up : 0;
  } else {
    const auto down = static_cast<std::uint64_t>(rows);
    // Comparing last - row with down avoids overflowing row + down; a longer move stops on the
    // last row.
    target = last - row > down ? row + down : last;
  }
  MoveTo(layout.AtRowX(target, x), select);
  // Set after MoveTo, which resets it to -1.
  wanted_x_ = x;
}

void LogCursor::RowStart(bool select) {
  if (doc_.store().empty()) return;
  MoveTo({caret_.entry, doc_.layout().RowOfPos(caret_).begin}, select);
}

void LogCursor::RowEnd(bool select) {
  if (doc_.store().empty()) return;
  MoveTo({caret_.entry, doc_.layout().RowOfPos(caret_).end}, select);
}

void LogCursor::SelectWordAt(Pos p) {
  const LogStore& store = doc_.store();
  p = store.Normalize(p);
  if (store.empty()) return;
  const std::size_t size = store.TextSize(p.entry);
  const std::size_t lo = p.offset > kMostAround ? p.offset - kMostAround : 0;
  const std::size_t hi = std::min(size, p.offset + kMostAround);
  std::string scratch;
  const TextWindow text = store.Window(p.entry, lo, hi, scratch);
  // The character at p; past the end of a line, the one before it.
  std::size_t at = p.offset;
  const auto class_at = [&](std::size_t i) { return ClassOf(static_cast<unsigned char>(text[i])); };
  // At the window's end or on a break, the character before is taken: a click after "abc" selects
  // "abc".
  if (at > lo && (at == hi || class_at(at) == 2)) --at;
  // An empty line or a click on a break selects nothing and only moves the caret there.
  if (at >= hi || class_at(at) == 2) {
    MoveTo(p, false);
    return;
  }
  const int kind = class_at(at);
  std::size_t begin = at;
  std::size_t end = at + 1;
  // Any other character (class 3) is selected alone, never as a run.
  if (kind != 3) {
    while (begin > lo && class_at(begin - 1) == kind) --begin;
    while (end < hi && class_at(end) == kind) ++end;
  }
  Select({p.entry, begin}, {p.entry, end});
}

void LogCursor::SelectLineAt(Pos p) {
  p = doc_.store().Normalize(p);
  if (doc_.store().empty()) return;
  const auto [begin, end] = LineAround(doc_.store(), p);
  Select({p.entry, begin}, {p.entry, end});
}

void LogCursor::Arrived(std::size_t before) {
  // A selection stays as it is: it is what the primary selection holds.
  // Cheap for a caret elsewhere: arrivals come by the thousand.
  if (caret_ != anchor_ || caret_.entry + 1 != std::max<std::size_t>(before, 1)) return;
  const LogStore& store = doc_.store();
  // With before 0 the store was empty, so only a caret at Pos{} is at its end.
  if (before == 0 ? caret_ == Pos{} : caret_.offset >= store.TextSize(before - 1)) caret_ = anchor_ = store.End();
}

bool LogCursor::Follow(const LogChange& change) {
  const Pos caret = doc_.store().Normalize(change.Follow(caret_));
  const Pos anchor = doc_.store().Normalize(change.Follow(anchor_));
  // Rows arriving below keep the x of a move up or down; anything else
  // that moves the caret starts over.
  if (caret != caret_ || change.kind != LogChange::Kind::kAppend) wanted_x_ = -1;
  const bool moved = caret != caret_ || anchor != anchor_;
  caret_ = caret;
  anchor_ = anchor;
  return moved;
}

}  // namespace log_view
