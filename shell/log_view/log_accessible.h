#pragma once

// The log as assistive technology sees it: an editable multi-line text whose
// characters are those that Copy gives (shown_chars.h), every line break and
// the gap between two entries being one "\n".
//
// Nothing here runs until assistive technology asks for the log's interface:
// the widget's notifications return at once, and no interface or index
// exists. Events are sent only while it is active (QAccessible::isActive()). Once one is active, the text is served from
// the log's bytes through an index of where each entry starts, in
// characters; no query builds the whole log's text unless it asks for all of
// it.

#include <QAbstractScrollArea>
#include <QAccessibleEditableTextInterface>
#include <QAccessibleTextInterface>
#include <QAccessibleWidget>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QString>
#include <QTimer>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "shell/log_view/announcer.h"
#include "shell/log_view/char_index.h"
#include "shell/log_view/log_control.h"
#include "shell/log_view/log_document.h"
#include "shell/log_view/log_store.h"

namespace log_view {

// The log's accessible interface, over the view's parts: the document it
// reads and edits, the control whose cursor is the operator's, and the
// view's geometry. Its edits go through the document at their own range:
// the operator's caret and selection follow them as any cursor does.
class LogAccessible : public QAccessibleWidget,
                      public QAccessibleTextInterface,
                      public QAccessibleEditableTextInterface,
                      public LogObserver {
 public:
  // A change is told with at most this many characters of its text: a
  // longer one by its first ones (the rest is read when asked for).
  static constexpr int kEventChars = 1 << 14;
  // A read answers with at most this many characters, the first of those
  // asked for: what the accessibility bridge holds in transit stays small.
  static constexpr int kReadChars = 1 << 18;
  // An edit's old text is kept to tell only what changed up to this many
  // characters; a longer one is told as removed whole.
  static constexpr std::uint64_t kKnownChars = std::uint64_t{1} << 20;
  // Text around the offset that word and sentence boundaries are looked for
  // in, on each side.
  static constexpr int kBoundaryWindow = 2048;
  // Arrivals are announced as the Announcer paces them: as text inserted
  // into the log where a screen reader reads that by itself (the log has
  // the focus, which came by Tab, and no key was pressed there since);
  // otherwise as a notification (a child of the log without size) shown
  // again, named for what arrived. Text inserted while a flood is counted
  // is told once it ends, or not at all where it would be read aloud.

  // Inserted text that would take longer than this to read aloud is said
  // short in a notification instead.
  static constexpr Announcer::Ms kLongestRead{8000};

  // Where announcements take the time from; tests drive it.
  using Now = Announcer::Time (*)();
  static void SetClock(Now now) { now_ = now; }

  LogAccessible(QAbstractScrollArea* log, LogDocument& doc, LogControl& control, LogControlView& view);
  ~LogAccessible() override;

  void* interface_cast(QAccessible::InterfaceType type) override;
  QAccessible::State state() const override;
  QString text(QAccessible::Text t) const override;

  // QAccessibleTextInterface
  void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
  int selectionCount() const override;
  void addSelection(int startOffset, int endOffset) override;
  void removeSelection(int selectionIndex) override;
  void setSelection(int selectionIndex, int startOffset, int endOffset) override;
  int cursorPosition() const override;
  void setCursorPosition(int position) override;
  QString text(int startOffset, int endOffset) const override;
  QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                           int* endOffset) const override;
  QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                          int* endOffset) const override;
  QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                       int* endOffset) const override;
  int characterCount() const override;
  QRect characterRect(int offset) const override;
  int offsetAtPoint(const QPoint& point) const override;
  void scrollToSubstring(int startIndex, int endIndex) override;
  QString attributes(int offset, int* startOffset, int* endOffset) const override;

  // QAccessibleEditableTextInterface
  void deleteText(int startOffset, int endOffset) override;
  void insertText(int offset, const QString& text) override;
  void replaceText(int startOffset, int endOffset, const QString& text) override;

  // LogObserver: appends are told as inserted text; an edit as what it
  // removed and what it inserted.
  void Changing(const LogChange& change) override;
  void Changed(const LogChange& change) override;
  // The index, what an edit holds, and what a read may hold in transit.
  std::size_t BytesHeld() const override;

  // From the widget (through the functions below).
  struct Edit {
    std::size_t first = 0;
    std::size_t old_count = 0;
    std::uint64_t old_chars = 0;
    bool known = false;  // old_bytes holds the old text
    std::string old_bytes;
  };
  Edit BeginEdit(std::size_t first, std::size_t end);
  void EndEdit(const Edit& edit, std::size_t new_count);
  void CaretMoved();

 private:
  struct Range {
    std::uint64_t begin;
    std::uint64_t end;
  };
  QWidget* viewport() const { return static_cast<QAbstractScrollArea*>(widget())->viewport(); }
  // Runs f inside the log's guard; fallback when it fails.
  template <class R, class F>
  R Guarded(R fallback, F&& f) const;
  void ReplaceText(int startOffset, int endOffset, const QString& text);
  // The index covering every entry laid out.
  const CharIndex& Index() const;
  QString Between(std::uint64_t begin, std::uint64_t end) const;
  // The visual row / the line between breaks that holds offset, with the
  // break after it.
  Range RowAt(std::uint64_t offset) const;
  Range LineAt(std::uint64_t offset) const;
  QString Around(int offset, QAccessible::TextBoundaryType type, int which, int* startOffset, int* endOffset) const;
  void SendInserted(std::uint64_t at, const QString& text);
  void SendRemoved(std::uint64_t at, const QString& text);
  void EntriesShown(const LogChange& change);
  void Announce();
  // Whether a screen reader reads text inserted into the log by itself.
  bool ReadsInserts() const;
  // Tells the appended text not yet told, [held_from_, end).
  void TellHeld();
  void Notify(const QString& message);

  LogDocument& doc_;
  LogControl& control_;
  LogControlView& view_;
  mutable CharIndex index_;
  Edit edit_;  // between Changing and Changed
  QObject receiver_;  // of the log's caretMoved, while this lives
  Pos last_caret_;
  Pos last_anchor_;
  Announcer announcer_;
  // Where appended text starts that was not told yet.
  std::optional<std::uint64_t> held_from_;
  // Watches the log's focus and keys: whether the focus came by Tab and no
  // key was pressed in the log since.
  class KeyWatch : public QObject {
   public:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool tabbed_in = false;
  };
  KeyWatch key_watch_;
  QTimer announce_timer_;
  // The notifications shown last, oldest first: each keeps its name, since
  // a screen reader reads it only when it gets to the event, which may be
  // seconds later; the oldest goes when there are kNotices.
  static constexpr std::size_t kNotices = 16;
  std::deque<QPointer<QWidget>> notices_;
  static inline Now now_ = &Announcer::Clock::now;
};

// Registers the factory for the arrival notices' interfaces; once. The
// view registers its own for the log.
void InstallLogAccessibility();

}  // namespace log_view
