#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

#include "shell/log_view/log_document.h"
#include "shell/log_view/log_store.h"

namespace log_view {

// The line around p in its entry, between the line breaks before and after
// it: [begin, end). `most` bounds how far it looks on each side (SIZE_MAX:
// the whole line, however long).
std::pair<std::size_t, std::size_t> LineAround(const LogStore& store, Pos p, std::size_t most = SIZE_MAX);

// The operator's place in the log: a caret and an anchor, a selection
// when they differ, and the x the caret keeps while it moves up and down.
//
// Every move leaves caret and anchor normalised (LogStore::Normalize);
// `select` keeps the anchor where it is, otherwise the anchor joins the
// caret. It follows every change of the document, wherever it happened
// (LogChange::Follow): an edit before it shifts caret and anchor, one over
// them takes them to its edge, text inserted where one of them stands goes
// in before it, and so do entries arriving while the caret is at the end
// with nothing selected; after a clear both are at the start. The document must
// outlive it.
class LogCursor : public LogFollower {
 public:
  explicit LogCursor(const LogDocument& document) : doc_(document) { doc_.AddCursor(*this); }
  LogCursor(const LogCursor&) = delete;
  LogCursor& operator=(const LogCursor&) = delete;
  ~LogCursor() override { doc_.RemoveCursor(*this); }

  Pos caret() const { return caret_; }
  Pos anchor() const { return anchor_; }
  bool HasSelection() const { return caret_ != anchor_; }
  Pos SelectionBegin() const { return std::min(caret_, anchor_); }
  Pos SelectionEnd() const { return std::max(caret_, anchor_); }

  void MoveTo(Pos p, bool select);
  void Select(Pos anchor, Pos caret);
  // By character: a CR LF is one, the gap between two entries another.
  // Without `select`, a selection collapses to its end / start instead.
  void NextChar(bool select);
  void PrevChar(bool select);
  // By word: words are runs of Latin-1 letters, digits and '_'. NextWord
  // goes to the start of the next word (the end of the log past the last),
  // PrevWord to the start of the word before the caret.
  void NextWord(bool select);
  void PrevWord(bool select);
  // By visual rows (a page is the caller's count), keeping the x the caret
  // had when it started moving up or down.
  void MoveRows(std::int64_t rows, bool select);
  void RowStart(bool select);
  void RowEnd(bool select);
  void DocumentStart(bool select) { MoveTo(doc_.store().Begin(), select); }
  void DocumentEnd(bool select) { MoveTo(doc_.store().End(), select); }
  void SelectAll() { Select(doc_.store().Begin(), doc_.store().End()); }
  // The word (or run of spaces, or single other character) around p, and
  // the whole line around p.
  void SelectWordAt(Pos p);
  void SelectLineAt(Pos p);

  // From the document, before its observers hear of the change; returns
  // whether caret or anchor moved.
  bool Follow(const LogChange& change) override;
  // Entries were stored after the first `before`: a caret at their end
  // (without a selection) goes to the new end, as at an insertion point.
  void Arrived(std::size_t before) override;
  // Called with a change that moved the cursor, once every observer has
  // heard of it.
  void OnFollowed(std::function<void(const LogChange&)> f) { on_followed_ = std::move(f); }
  void Followed(const LogChange& change) const override {
    if (on_followed_) on_followed_(change);
  }

  // How far a word is looked for on each side of a click, so that a click
  // costs the same in any entry.
  static constexpr std::size_t kMostAround = 64 * 1024;

 private:
  const LogDocument& doc_;
  Pos caret_;
  Pos anchor_;
  std::int64_t wanted_x_ = -1;  // kept while moving by rows
  std::function<void(const LogChange&)> on_followed_;
};

}  // namespace log_view
