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

std::size_t LogDocument::ObserverBytes() const {
  std::size_t bytes = 0;
  for (const LogObserver* o : observers_) bytes += o->BytesHeld();
  return bytes;
}

void LogDocument::Tell(const LogChange& change, bool before) {
  if (!before) ++version_;
  // A copy: an observer may add or remove observers while it is told.
  const std::vector<LogObserver*> observers = observers_;
  for (LogObserver* o : observers) {
    if (o->watched_ != this) continue;
    if (before) {
      o->Changing(change);
    } else {
      o->Changed(change);
    }
  }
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
    Tell(change, false);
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
  Pos at = from;
  if (erase) {
    LogChange change{LogChange::Kind::kEdit, from.entry, to.entry - from.entry + 1, 1};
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
    Tell(change, false);
  }
  if (bytes.empty()) return store_.Normalize(at);
  const bool was_empty = store_.empty();
  at = was_empty ? Pos{} : store_.Normalize(at);
  LogChange change{LogChange::Kind::kEdit, at.entry, was_empty ? 0u : 1u, 1};
  change.in_entry = !was_empty;
  change.offset = at.offset;
  change.bytes_added = bytes.size();
  Tell(change, true);
  if (change.in_entry) layout_.BeforeEdit(at.entry, at.offset, 0);
  const Pos end = store_.Insert(at, bytes);
  if (change.in_entry) {
    layout_.AfterEdit(bytes.size());
  } else {
    layout_.Replace(change.first, change.removed, change.added);
  }
  told_ = store_.size();
  Tell(change, false);
  return store_.Normalize(end);
}

void LogDocument::Clear() {
  // Entries not laid out yet are dropped untold.
  const LogChange change{LogChange::Kind::kClear, 0, store_.size(), 0};
  Tell(change, true);
  layout_.Clear();
  store_.Clear();
  told_ = 0;
  Tell(change, false);
}

}  // namespace log_view
