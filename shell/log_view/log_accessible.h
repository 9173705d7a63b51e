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
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QString>
#include <QTimer>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
  // Events carry at most this many characters each; a longer change is told
  // in several events, one after the other.
  static constexpr int kEventChars = 1 << 16;
  // Text around the offset that word and sentence boundaries are looked for
  // in, on each side.
  static constexpr int kBoundaryWindow = 2048;
  // Arrivals are also announced, because a screen reader presents text
  // inserted into the focused text only when a key of the user's caused it.
  // An announcement is a notification (a child of the log without size)
  // shown again, named for what arrived: at most kAnnouncedEntries entries
  // (hex lines left out, they repeat the line above), each cut after
  // kSpokenChars characters with its length said, and how many more came. Announcements are at
  // least kAnnounceGap ms apart; what arrives in between waits for the next.
  static constexpr int kAnnouncedEntries = 3;
  static constexpr int kSpokenChars = 120;
  static constexpr int kAnnounceGap = 400;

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

  LogDocument& doc_;
  LogControl& control_;
  LogControlView& view_;
  mutable CharIndex index_;
  Edit edit_;  // between Changing and Changed
  QObject receiver_;  // of the log's caretMoved, while this lives
  Pos last_caret_;
  Pos last_anchor_;
  // Arrivals not yet announced.
  std::vector<QString> heard_;
  std::uint64_t heard_more_ = 0;
  QTimer announce_timer_;
  QPointer<QWidget> notice_;
  QElapsedTimer since_announced_;
};

// Registers the factory for the arrival notices' interfaces; once. The
// view registers its own for the log.
void InstallLogAccessibility();

}  // namespace log_view
