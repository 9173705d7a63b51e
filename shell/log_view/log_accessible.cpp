#include "shell/log_view/log_accessible.h"

#include <QAccessible>
#include <QFocusEvent>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <chrono>
#include <climits>

#include "shell/log_view/shown_chars.h"
#include "shell/log_view/shown_text.h"

namespace log_view {

namespace {

int ToInt(std::uint64_t n) { return static_cast<int>(std::min<std::uint64_t>(n, INT_MAX)); }

// The character, word or sentence before, at or after `offset` in text
// (which: -1, 0, 1), as Qt's text widgets give them: items end where
// QTextBoundaryFinder finds the start or end of one; the text's ends count
// too. Returns [begin, end).
std::pair<int, int> ItemAround(const QString& text, int offset, QAccessible::TextBoundaryType type, int which) {
  const auto kind = type == QAccessible::WordBoundary       ? QTextBoundaryFinder::Word
                    : type == QAccessible::SentenceBoundary ? QTextBoundaryFinder::Sentence
                                                            : QTextBoundaryFinder::Grapheme;
  QTextBoundaryFinder finder(kind, text);
  const int length = static_cast<int>(text.size());
  const auto item_edge = [&] {
    return (finder.boundaryReasons() & (QTextBoundaryFinder::StartOfItem | QTextBoundaryFinder::EndOfItem)) != 0;
  };
  // The last edge at or before / before pos.
  const auto back = [&](int pos, bool at_pos) {
    finder.setPosition(pos);
    if (at_pos && (pos == length || item_edge())) return pos;
    for (;;) {
      const auto p = static_cast<int>(finder.toPreviousBoundary());
      if (p <= 0) return 0;
      if (item_edge()) return p;
    }
  };
  // The first edge after pos.
  const auto forward = [&](int pos) {
    finder.setPosition(pos);
    for (;;) {
      const auto p = static_cast<int>(finder.toNextBoundary());
      if (p < 0 || p >= length) return length;
      if (item_edge()) return p;
    }
  };
  if (which < 0) {
    if (offset == 0) return {0, 0};
    const int end = back(offset, true);
    return {end == 0 ? 0 : back(end, false), end};
  }
  if (offset == length) return {length, length};
  if (which == 0) {
    const int begin = back(offset, true);
    return {begin, forward(begin)};
  }
  const int begin = forward(offset);
  return {begin, begin >= length ? length : forward(begin)};
}

constexpr char kNoticeName[] = "log-arrival-notice";

QAccessibleInterface* MakeNoticeAccessible(const QString& key, QObject* object) {
  if (key == QLatin1String("QWidget") && object->objectName() == QLatin1String(kNoticeName))
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Notification);
  return nullptr;
}

}  // namespace

LogAccessible::LogAccessible(QAbstractScrollArea* log, LogDocument& doc, LogControl& control, LogControlView& view)
    : QAccessibleWidget(log, QAccessible::EditableText),
      doc_(doc),
      control_(control),
      view_(view),
      index_(doc.store()) {
  doc_.AddObserver(*this);
  last_caret_ = control_.cursor().caret();
  last_anchor_ = control_.cursor().anchor();
  QObject::connect(&control_, &LogControl::caretMoved, &receiver_, [this] { CaretMoved(); });
  announce_timer_.setSingleShot(true);
  QObject::connect(&announce_timer_, &QTimer::timeout, &receiver_, [this] { Announce(); });
  log->installEventFilter(&key_watch_);
}

LogAccessible::~LogAccessible() = default;

const CharIndex& LogAccessible::Index() const {
  index_.Sync(doc_.layout().size());
  return index_;
}

void* LogAccessible::interface_cast(QAccessible::InterfaceType type) {
  if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
  if (type == QAccessible::EditableTextInterface) return static_cast<QAccessibleEditableTextInterface*>(this);
  return QAccessibleWidget::interface_cast(type);
}

QAccessible::State LogAccessible::state() const {
  QAccessible::State s = QAccessibleWidget::state();
  s.editable = true;
  s.multiLine = true;
  s.selectableText = true;
  s.focusable = true;
  return s;
}

QString LogAccessible::text(QAccessible::Text t) const {
  if (t == QAccessible::Name) {
    const QString name = widget()->accessibleName();
    return name.isEmpty() ? QStringLiteral("Log") : name;
  }
  // The whole text is there through the text interface, piece by piece.
  if (t == QAccessible::Value) return {};
  return QAccessibleWidget::text(t);
}

// Queries come from the accessibility bus, with nothing of ours on the stack
// to catch a failure (a text of megabytes that cannot be allocated): each
// that can allocate much runs guarded, and answers nothing when it fails.
template <class R, class F>
R LogAccessible::Guarded(R fallback, F&& f) const {
  R out = fallback;
  view_.Guarded([&] { out = f(); });
  return out;
}

int LogAccessible::characterCount() const {
  return Guarded(0, [this] { return ToInt(Index().Count()); });
}

QString LogAccessible::Between(std::uint64_t begin, std::uint64_t end) const {
  const CharIndex& index = Index();
  // A read asks for what fits: a longer range is answered by its start.
  end = std::min({end, index.Count(), begin + kReadChars});
  if (begin >= end) return {};
  return ShownText(doc_.store().Copy(index.PosOf(begin), index.PosOf(end)));
}

QString LogAccessible::text(int startOffset, int endOffset) const {
  if (startOffset < 0 || endOffset < startOffset) return {};
  return Guarded(QString(), [&] {
    return Between(static_cast<std::uint64_t>(startOffset), static_cast<std::uint64_t>(endOffset));
  });
}

int LogAccessible::cursorPosition() const { return ToInt(Index().OffsetOf(control_.cursor().caret())); }

void LogAccessible::setCursorPosition(int position) {
  const Pos p = Index().PosOf(static_cast<std::uint64_t>(std::max(0, position)));
  control_.SetSelection(p, p);
}

int LogAccessible::selectionCount() const { return control_.cursor().HasSelection() ? 1 : 0; }

void LogAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const {
  const LogCursor& cursor = control_.cursor();
  if (selectionIndex != 0 || !cursor.HasSelection()) {
    *startOffset = *endOffset = 0;
    return;
  }
  *startOffset = ToInt(Index().OffsetOf(cursor.SelectionBegin()));
  *endOffset = ToInt(Index().OffsetOf(cursor.SelectionEnd()));
}

void LogAccessible::setSelection(int selectionIndex, int startOffset, int endOffset) {
  if (selectionIndex != 0) return;
  const CharIndex& index = Index();
  control_.SetSelection(index.PosOf(static_cast<std::uint64_t>(std::max(0, startOffset))),
                  index.PosOf(static_cast<std::uint64_t>(std::max(0, endOffset))));
}

void LogAccessible::addSelection(int startOffset, int endOffset) { setSelection(0, startOffset, endOffset); }

void LogAccessible::removeSelection(int selectionIndex) {
  if (selectionIndex != 0) return;
  control_.SetSelection(control_.cursor().caret(), control_.cursor().caret());
}

// ---- boundaries ------------------------------------------------------------

LogAccessible::Range LogAccessible::LineAt(std::uint64_t offset) const {
  const CharIndex& index = Index();
  const Pos p = index.PosOf(offset);
  if (doc_.store().kind(p.entry) == LogStore::Kind::kHex) return {index.Start(p.entry), std::min(index.End(p.entry) + 1, index.Count())};
  std::string scratch;
  const std::string_view text = doc_.store().Text(p.entry, scratch);
  std::size_t b = p.offset;
  while (b > 0 && !IsLineBreak(static_cast<unsigned char>(text[b - 1]))) --b;
  std::size_t e = p.offset;
  while (e < text.size() && !IsLineBreak(static_cast<unsigned char>(text[e]))) ++e;
  const std::uint64_t start = index.Start(p.entry);
  return {start + index.CharsIn(p.entry, b), std::min(start + index.CharsIn(p.entry, e) + 1, index.Count())};
}

LogAccessible::Range LogAccessible::RowAt(std::uint64_t offset) const {
  const CharIndex& index = Index();
  const Pos p = index.PosOf(offset);
  const LogLayout& layout = doc_.layout();
  if (p.entry >= layout.size()) return LineAt(offset);
  const std::size_t r = layout.RowInEntry(p);
  const std::vector<Row> rows = layout.Rows(p.entry, r, 2);
  if (rows.empty()) return LineAt(offset);
  const bool wrapped = rows.size() > 1 && rows[1].begin == rows[0].end;
  const std::uint64_t start = index.Start(p.entry);
  const std::uint64_t end = start + index.CharsIn(p.entry, rows[0].end) + (wrapped ? 0 : 1);
  return {start + index.CharsIn(p.entry, rows[0].begin), std::min(end, index.Count())};
}

// which: -1 before, 0 at, 1 after the offset.
QString LogAccessible::Around(int offset, QAccessible::TextBoundaryType type, int which, int* startOffset,
                              int* endOffset) const {
  const CharIndex& index = Index();
  const std::uint64_t count = index.Count();
  if (offset == -2) offset = cursorPosition();
  if (offset == -1) offset = ToInt(count);
  if (count == 0 || offset < 0 || static_cast<std::uint64_t>(offset) > count) {
    *startOffset = *endOffset = -1;
    return {};
  }
  const auto at = static_cast<std::uint64_t>(offset);

  if (type == QAccessible::NoBoundary) {
    *startOffset = 0;
    *endOffset = ToInt(count);
    return Between(0, count);
  }
  if (type == QAccessible::LineBoundary || type == QAccessible::ParagraphBoundary) {
    const auto unit = [&](std::uint64_t o) { return type == QAccessible::LineBoundary ? RowAt(o) : LineAt(o); };
    Range r = unit(at);
    if (which < 0) {
      if (r.begin == 0) {
        *startOffset = *endOffset = 0;
        return {};
      }
      r = unit(r.begin - 1);
    } else if (which > 0) {
      if (r.end >= count) {
        *startOffset = *endOffset = ToInt(count);
        return {};
      }
      r = unit(r.end);
    }
    *startOffset = ToInt(r.begin);
    *endOffset = ToInt(r.end);
    return Between(r.begin, r.end);
  }

  // Characters, words and sentences: looked for in the text around the
  // offset, whose ends count as the ends of the log.
  const std::uint64_t from = at > kBoundaryWindow ? at - kBoundaryWindow : 0;
  const std::uint64_t to = std::min(count, at + kBoundaryWindow);
  const QString piece = Between(from, to);
  const auto [s, e] = ItemAround(piece, static_cast<int>(at - from), type, which);
  *startOffset = ToInt(from + static_cast<std::uint64_t>(s));
  *endOffset = ToInt(from + static_cast<std::uint64_t>(e));
  return piece.mid(s, e - s);
}

QString LogAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                        int* endOffset) const {
  return Guarded(QString(), [&] { return Around(offset, boundaryType, -1, startOffset, endOffset); });
}

QString LogAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                    int* endOffset) const {
  return Guarded(QString(), [&] { return Around(offset, boundaryType, 0, startOffset, endOffset); });
}

QString LogAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                       int* endOffset) const {
  return Guarded(QString(), [&] { return Around(offset, boundaryType, 1, startOffset, endOffset); });
}

// ---- geometry ----------------------------------------------------------------

QRect LogAccessible::characterRect(int offset) const {
  const CharIndex& index = Index();
  if (offset < 0 || static_cast<std::uint64_t>(offset) > index.Count() || index.size() == 0) return {};
  const QRect local = view_.Geometry().CharRect(index.PosOf(static_cast<std::uint64_t>(offset)));
  if (local.isNull()) return {};
  return QRect(viewport()->mapToGlobal(local.topLeft()), local.size());
}

int LogAccessible::offsetAtPoint(const QPoint& point) const {
  const QPoint local = viewport()->mapFromGlobal(point);
  if (!viewport()->rect().contains(local)) return -1;
  return ToInt(Index().OffsetOf(view_.Geometry().HitTest(local)));
}

void LogAccessible::scrollToSubstring(int startIndex, int /*endIndex*/) {
  control_.ScrollToShow(Index().PosOf(static_cast<std::uint64_t>(std::max(0, startIndex))));
}

QString LogAccessible::attributes(int offset, int* startOffset, int* endOffset) const {
  // One run: the log has a single font and colour.
  *startOffset = offset < 0 ? -1 : 0;
  *endOffset = offset < 0 ? -1 : characterCount();
  return {};
}

// ---- editing -----------------------------------------------------------------

void LogAccessible::deleteText(int startOffset, int endOffset) { replaceText(startOffset, endOffset, QString()); }

void LogAccessible::insertText(int offset, const QString& text) { replaceText(offset, offset, text); }

void LogAccessible::replaceText(int startOffset, int endOffset, const QString& text) {
  view_.Guarded([&] { ReplaceText(startOffset, endOffset, text); });
}

// Its own range, not the operator's selection: their caret, selection and
// primary selection follow the edit as any cursor does.
void LogAccessible::ReplaceText(int startOffset, int endOffset, const QString& text) {
  const CharIndex& index = Index();
  const Pos from = index.PosOf(static_cast<std::uint64_t>(std::max(0, startOffset)));
  const Pos to = index.PosOf(static_cast<std::uint64_t>(std::max(startOffset, endOffset)));
  // Text from assistive technology passes the check a paste passes before
  // it is converted (one UTF-16 unit is a byte at least); Replace checks
  // the bytes again before anything changes.
  doc_.CheckRoomForText(from, static_cast<std::uint64_t>(text.size()));
  doc_.Replace(from, to, BytesOfText(text));
}

// ---- what the widget tells -----------------------------------------------------

// One event per change, its text cut to kEventChars: a flood or a paste of
// megabytes is not copied onto the bus (nor into a listener's queue).
void LogAccessible::SendInserted(std::uint64_t at, const QString& text) {
  QAccessibleTextInsertEvent event(widget(), ToInt(at), text.left(kEventChars));
  QAccessible::updateAccessibility(&event);
}

void LogAccessible::SendRemoved(std::uint64_t at, const QString& text) {
  QAccessibleTextRemoveEvent event(widget(), ToInt(at), text.left(kEventChars));
  QAccessible::updateAccessibility(&event);
}

void LogAccessible::Changing(const LogChange& change) {
  // Appended text not told yet is told first, so that what the edit tells
  // lands where a listener expects it.
  if (held_from_) {
    const bool read = ReadsInserts();
    TellHeld();
    if (read) announcer_.Drop();  // read aloud with the text
  }
  edit_ = BeginEdit(change.first, change.first + change.removed);
}

void LogAccessible::Changed(const LogChange& change) {
  if (change.kind == LogChange::Kind::kAppend) {
    EntriesShown(change);
    // A caret at the end went past what arrived: the insert tells that.
    last_caret_ = control_.cursor().caret();
    last_anchor_ = control_.cursor().anchor();
  } else {
    EndEdit(edit_, change.added);
    edit_ = {};
    if (change.kind == LogChange::Kind::kClear) {
      announcer_.Drop();
      held_from_.reset();
      announce_timer_.stop();
    }
  }
}

std::size_t LogAccessible::BytesHeld() const {
  // While assistive technology is active, a read's answer in transit: the
  // text, its UTF-8 and the bus message (each up to kReadChars characters).
  const std::size_t transit = QAccessible::isActive() ? std::size_t{kReadChars} * (2 + 3 + 3) : 0;
  return index_.MemoryBytes() + edit_.old_bytes.capacity() + transit;
}

bool LogAccessible::KeyWatch::eventFilter(QObject* /*watched*/, QEvent* event) {
  // Screen readers say text inserted into the focused text when they take
  // it for the result of the user's last key; Orca does so after the Tab
  // that brought the focus there, and after a key pressed in the log it
  // mostly does not (a caret move, a modifier released last).
  if (event->type() == QEvent::FocusIn) {
    const Qt::FocusReason reason = static_cast<const QFocusEvent*>(event)->reason();
    tabbed_in = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason;
  } else if (event->type() == QEvent::KeyPress) {
    tabbed_in = false;
  }
  return false;
}

bool LogAccessible::ReadsInserts() const { return widget()->hasFocus() && key_watch_.tabbed_in; }

void LogAccessible::TellHeld() {
  if (!held_from_) return;
  const std::uint64_t from = *held_from_;
  held_from_.reset();
  const std::uint64_t count = Index().Count();
  if (from < count) SendInserted(from, Between(from, std::min(count, from + kEventChars)));
}

void LogAccessible::EntriesShown(const LogChange& change) {
  if (!QAccessible::isActive()) return;
  Announce();  // a flood that ended is closed before what comes now
  const CharIndex& index = Index();
  const std::uint64_t from = change.first == 0 ? 0 : index.End(change.first - 1);

  // What to announce: the text of the first few lines (hex lines left out,
  // they repeat the line above), the rest counted. Costs a look at each
  // entry's kind under a flood, nothing more.
  const LogStore& store = doc_.store();
  const std::size_t end = std::min(change.first + change.added, index.size());
  const auto line = [&](std::size_t e) {
    const std::uint64_t chars = index.End(e) - index.Start(e);
    return Announcer::Line{Between(index.Start(e), index.Start(e) + std::min<std::uint64_t>(chars, Announcer::kSpokenChars + 1)),
                           chars};
  };
  std::uint64_t lines = 0;
  std::vector<Announcer::Line> first;
  std::size_t newest = end;
  const std::size_t wanted = announcer_.WantedLines();
  for (std::size_t e = change.first; e < end; ++e) {
    if (store.kind(e) == LogStore::Kind::kHex) continue;
    ++lines;
    newest = e;
    if (first.size() < wanted) first.push_back(line(e));
  }
  // While a flood is counted, or where the text is read aloud as it is
  // inserted, it waits for the announcement; otherwise it is told now.
  if (!held_from_) held_from_ = from;
  if (lines == 0 || !(announcer_.Flooding() || ReadsInserts())) TellHeld();
  if (lines > 0) announcer_.Arrived(now_(), lines, std::move(first), line(newest));
  Announce();
}

void LogAccessible::Announce() {
  const std::optional<Announcer::Speech> speech = announcer_.Due(now_());
  if (speech) {
    const bool read = ReadsInserts();
    // The screen reader says the text inserted, hex lines and all: unless
    // that would take long, when the notification says it short instead.
    const QString inserted =
        read && held_from_ && speech->kind == Announcer::Speech::Kind::kLines ? Between(*held_from_, *held_from_ + kEventChars) : QString();
    if (!inserted.isEmpty() && Announcer::SpeakingTime(inserted) <= kLongestRead) {
      announcer_.SaidInstead(now_(), inserted);
      TellHeld();
    } else {
      // A count where text would be read aloud: the text is left untold.
      if (read) held_from_.reset();
      if (!announcer_.Flooding()) TellHeld();
      Notify(speech->text);
    }
  }
  announce_timer_.stop();
  if (const std::optional<Announcer::Time> due = announcer_.NextDue()) {
    const auto wait = std::chrono::ceil<Announcer::Ms>(*due - now_()).count();
    announce_timer_.start(static_cast<int>(std::clamp<std::int64_t>(wait, 0, INT_MAX)));
  }
}

void LogAccessible::Notify(const QString& message) {
  if (!QAccessible::isActive()) return;
  // A notification shown: screen readers speak one whatever has the focus.
  if (notices_.size() >= kNotices) {
    delete notices_.front().data();
    notices_.pop_front();
  }
  auto* notice = new QWidget(widget());
  notice->setObjectName(QLatin1String(kNoticeName));
  notice->setAccessibleName(message);
  notice->resize(0, 0);
  notice->show();
  notices_.emplace_back(notice);
}

LogAccessible::Edit LogAccessible::BeginEdit(std::size_t first, std::size_t end) {
  const CharIndex& index = Index();
  Edit edit;
  edit.first = first;
  end = std::min(end, index.size());
  if (first >= end) return edit;
  edit.old_count = end - first;
  edit.old_chars = index.End(end - 1) - index.Start(first);
  if (!QAccessible::isActive()) return edit;  // the index follows; nobody is told
  // The text of entries much longer than a screenful is not kept, only its
  // length: it is told as removed in spaces, as Qt's own text widgets do.
  edit.known = edit.old_chars <= kKnownChars;
  if (edit.known) edit.old_bytes = doc_.store().Copy({first, 0}, {end - 1, doc_.store().TextSize(end - 1)});
  return edit;
}

void LogAccessible::EndEdit(const Edit& edit, std::size_t new_count) {
  if (edit.old_count == 0 && new_count == 0) return;
  if (doc_.store().empty()) {
    index_.Clear();
  } else {
    index_.Replace(edit.first, edit.old_count, new_count);
  }
  if (!QAccessible::isActive()) return;
  const CharIndex& index = Index();
  // A first entry typed into an empty log, or entries the index had not yet
  // reached: the gap before them is new too.
  const bool gap_before = edit.old_count == 0 && edit.first > 0;
  const std::uint64_t base = edit.first < index.size() ? index.Start(edit.first) - (gap_before ? 1 : 0) : index.Count();
  std::string fresh;
  bool known = edit.known;
  if (new_count > 0 && edit.first < index.size()) {
    const std::size_t last = edit.first + new_count - 1;
    Pos stop{last, doc_.store().TextSize(last)};
    // Long new text is told by its start only; nothing more is copied.
    if (index.End(last) - index.Start(edit.first) > kKnownChars) {
      known = false;
      stop = std::min(stop, index.PosOf(index.Start(edit.first) + kEventChars));
    }
    fresh = doc_.store().Copy({edit.first, 0}, stop);
    if (gap_before) fresh.insert(fresh.begin(), '\n');
  }
  if (!known) {
    SendRemoved(base, QString(static_cast<qsizetype>(std::min<std::uint64_t>(edit.old_chars, kEventChars)), QLatin1Char(' ')));
    SendInserted(base, ShownText(fresh));
    return;
  }
  // Only what changed: the common start and end are left out.
  const std::string_view before = edit.old_bytes;
  const std::string_view after = fresh;
  std::size_t head = 0;
  while (head < before.size() && head < after.size() && before[head] == after[head]) ++head;
  std::size_t tail = 0;
  while (tail < before.size() - head && tail < after.size() - head &&
         before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
    ++tail;
  const std::string_view removed = before.substr(head, before.size() - head - tail);
  const std::string_view inserted = after.substr(head, after.size() - head - tail);
  // Removing entries down to none also takes the gap before the first.
  std::uint64_t at = base + head;
  // Each told by its start at most (a CR LF is two bytes, one character).
  QString removed_text = ShownText(removed.substr(0, 2 * std::size_t{kEventChars}));
  if (new_count == 0 && edit.first > 0) {
    --at;
    removed_text.prepend(u'\n');
  }
  if (!removed_text.isEmpty()) SendRemoved(at, removed_text);
  if (!inserted.empty()) SendInserted(at, ShownText(inserted.substr(0, 2 * std::size_t{kEventChars})));
}

void LogAccessible::CaretMoved() {
  const Pos caret = control_.cursor().caret();
  const Pos anchor = control_.cursor().anchor();
  if (caret == last_caret_ && anchor == last_anchor_) return;
  const bool had_selection = last_caret_ != last_anchor_;
  const bool has_selection = caret != anchor;
  const bool moved = caret != last_caret_;
  last_caret_ = caret;
  last_anchor_ = anchor;
  if (!QAccessible::isActive()) return;
  const CharIndex& index = Index();
  if (had_selection || has_selection) {
    int s = -1;
    int e = -1;
    if (has_selection) {
      s = ToInt(index.OffsetOf(std::min(caret, anchor)));
      e = ToInt(index.OffsetOf(std::max(caret, anchor)));
    }
    QAccessibleTextSelectionEvent event(widget(), s, e);
    event.setCursorPosition(ToInt(index.OffsetOf(caret)));
    QAccessible::updateAccessibility(&event);
  }
  if (moved) {
    QAccessibleTextCursorEvent event(widget(), ToInt(index.OffsetOf(caret)));
    QAccessible::updateAccessibility(&event);
  }
}

void InstallLogAccessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(MakeNoticeAccessible);
    return true;
  }();
  (void)installed;
}

}  // namespace log_view
