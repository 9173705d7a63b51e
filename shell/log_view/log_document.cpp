#include "shell/log_view/log_document.h"

#include <algorithm>

namespace log_view {

LogObserver::~LogObserver() {
  if (watched_ != nullptr) watched_->RemoveObserver(*this);
}

LogDocument::~LogDocument() {
  for (LogObserver* o : observers_) o->watched_ = nullptr;
}

void LogDocument::AddObserver(LogObserver& observer) const {
  if (observer.watched_ == this) return;
  if (observer.watched_ != nullptr) observer.watched_->RemoveObserver(observer);
  observer.watched_ = this;
  observers_.push_back(&observer);
}

void LogDocument::RemoveObserver(LogObserver& observer) const {
  if (observer.watched_ != this) return;
  observer.watched_ = nullptr;
  observers_.erase(std::remove(observers_.begin(), observers_.end(), &observer), observers_.end());
}

void LogDocument::AddCursor(LogFollower& cursor) const {
  if (std::find(cursors_.begin(), cursors_.end(), &cursor) == cursors_.end()) cursors_.push_back(&cursor);
}

void LogDocument::RemoveCursor(LogFollower& cursor) const {
  cursors_.erase(std::remove(cursors_.begin(), cursors_.end(), &cursor), cursors_.end());
}

void LogDocument::CarryCursors(std::size_t before) const {
  for (LogFollower* c : cursors_) c->Arrived(before);
}

const LogLayout& LogDocument::layout() const {
  // A document is never made const, only handed out so: laying out what is
  // pending changes no text, only what is known of it.
  if (!telling_ && !InStep()) const_cast<LogDocument*>(this)->LayOut();
  return layout_;
}

void LogDocument::Changed(const LogChange& change) {
  std::vector<LogFollower*> moved;
  for (LogFollower* c : cursors_)
    if (c->Follow(change)) moved.push_back(c);
  Tell(change, false);
  for (LogFollower* c : moved)
    if (std::find(cursors_.begin(), cursors_.end(), c) != cursors_.end()) c->Followed(change);
}

std::size_t LogDocument::ObserverBytes() const {
  std::size_t bytes = 0;
  for (const LogObserver* o : observers_) bytes += o->BytesHeld();
  return bytes;
}

void LogDocument::Tell(const LogChange& change, bool before) {
  if (!before) ++version_;
  // A copy: an observer may add or remove observers while it is told.
  const std::vector<LogObserver*> observers = observers_;
  const bool was_telling = telling_;
  telling_ = true;
  for (LogObserver* o : observers) {
    if (o->watched_ != this) continue;
    if (before) {
      o->Changing(change);
    } else {
      o->Changed(change);
    }
  }
  telling_ = was_telling;
}

bool LogDocument::LayOut(std::size_t budget) {
  const std::size_t before = layout_.size();
  const bool done = layout_.Sync(budget);
  if (layout_.size() != before) ++version_;
  // After SetMetrics the layout starts over: only entries beyond those
  // told already are new.
  if (layout_.size() > told_) {
    const LogChange change{LogChange::Kind::kAppend, told_, 0, layout_.size() - told_};
    told_ = layout_.size();
    Changed(change);
  }
  return done;
}

void LogDocument::SetMetrics(const AdvanceTable& advance, std::int64_t width) {
  layout_.SetMetrics(advance, width);
  ++version_;
}

Pos LogDocument::Insert(Pos p, std::string_view bytes) { return Replace(p, p, bytes); }

Pos LogDocument::Erase(Pos from, Pos to) { return Replace(from, to, {}); }

Pos LogDocument::Replace(Pos from, Pos to, std::string_view bytes) {
  LayOut();
  from = store_.Normalize(from);
  to = store_.Normalize(std::max(from, to));
  const bool erase = from < to;
  if (!erase && bytes.empty()) return from;
  if (!bytes.empty()) CheckRoomForText(from, bytes.size());  // before anything changes
  Pos at = from;
  if (erase) {
    LogChange change{LogChange::Kind::kEdit, from.entry, to.entry - from.entry + 1, 1};
    change.at = change.added_to = from;
    change.removed_to = to;
    if (from.entry == to.entry) {
      change.in_entry = true;
      change.offset = from.offset;
      change.bytes_removed = to.offset - from.offset;
    }
    Tell(change, true);
    if (change.in_entry) layout_.BeforeEdit(from.entry, change.offset, change.bytes_removed);
    at = store_.Erase(from, to);
    if (change.in_entry) {
      layout_.AfterEdit(0);
    } else {
      layout_.Replace(change.first, change.removed, change.added);
    }
    told_ = store_.size();
    Changed(change);
  }
  if (bytes.empty()) return store_.Normalize(at);
  const bool was_empty = store_.empty();
  at = was_empty ? Pos{} : store_.Normalize(at);
  LogChange change{LogChange::Kind::kEdit, at.entry, was_empty ? 0u : 1u, 1};
  change.in_entry = !was_empty;
  change.offset = at.offset;
  change.bytes_added = bytes.size();
  change.at = change.removed_to = at;
  change.added_to = {at.entry, at.offset + bytes.size()};
  Tell(change, true);
  if (change.in_entry) layout_.BeforeEdit(at.entry, at.offset, 0);
  const Pos end = store_.Insert(at, bytes);
  if (change.in_entry) {
    layout_.AfterEdit(bytes.size());
  } else {
    layout_.Replace(change.first, change.removed, change.added);
  }
  told_ = store_.size();
  Changed(change);
  return store_.Normalize(end);
}

void LogDocument::Clear() {
  // Entries not laid out yet are dropped untold.
  LogChange change{LogChange::Kind::kClear, 0, store_.size(), 0};
  change.removed_to = {SIZE_MAX, SIZE_MAX};
  Tell(change, true);
  // A long copy still out keeps the cleared bytes: they count until it goes.
  cleared_but_copied_.push_back(store_.Arena());
  layout_.Clear();
  store_.Clear();
  told_ = 0;
  Changed(change);
}

bool LogDocument::RoomForBlock(std::size_t size) const {
  if (budget_.Unlimited()) return true;
  // The block, a fresh chunk of storage for it, and a fresh page of each
  // entry index (no more than what they hold already).
  const std::uint64_t index = store_.IndexBytes() + layout_.MemoryBytes() + ObserverBytes();
  return budget_.Fits(HeldBytes(), std::uint64_t{size} + ByteArena::kChunk + index);
}

bool LogDocument::RoomForNotices(std::size_t entries, std::uint64_t bytes) const {
  if (budget_.Unlimited()) return true;
  // Per entry a record and a row count (about 17 bytes; 24 allowed), plus a
  // fresh chunk of storage and a fresh page of each index.
  constexpr std::uint64_t kPerEntry = 24;
  constexpr std::uint64_t kFreshPages = LogStore::kPageRecords * 16 + PagedTotals::kPageItems * 4;
  return budget_.FitsNotices(HeldBytes(), bytes + entries * kPerEntry + ByteArena::kChunk + kFreshPages);
}

std::uint64_t LogDocument::HeldBytes() const {
  std::uint64_t held = MemoryBytes();
  std::erase_if(cleared_but_copied_, [&held](const std::weak_ptr<const ByteArena>& kept) {
    const std::shared_ptr<const ByteArena> arena = kept.lock();
    if (arena) held += arena->Reserved();
    return arena == nullptr;
  });
  return held;
}

void LogDocument::CheckRoomForText(Pos p, std::uint64_t bytes) const {
  if (budget_.Unlimited()) return;
  // The entry typed into is copied out to be edited, and its text may be
  // reallocated as it grows: up to three times the result at once.
  const std::uint64_t entry = store_.empty() ? 0 : store_.TextSize(store_.Normalize(p).entry);
  const std::uint64_t held = HeldBytes();
  if (!budget_.Fits(held, 3 * (entry + bytes))) throw console::ETextTooLarge(bytes, held);
}

}  // namespace log_view
