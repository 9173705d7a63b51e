#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "shell/log_view/log_store.h"
#include "shell/log_view/wrap_layout.h"

namespace log_view {

// One change of the log, as every observer hears of it: entries
// [first, first + removed) became [first, first + added).
// - kAppend: entries arrived and are laid out now (removed == 0); they are
//   told when they are laid out, not when they are stored.
// - kEdit: the operator changed the text (typing, pasting, deleting).
// - kClear: everything went (added == 0).
struct LogChange {
  enum class Kind : std::uint8_t { kAppend, kEdit, kClear };
  Kind kind = Kind::kEdit;
  std::size_t first = 0;
  std::size_t removed = 0;
  std::size_t added = 0;
  // An edit inside entry `first` (removed == added == 1): its bytes
  // [offset, offset + bytes_removed) became bytes_added bytes.
  bool in_entry = false;
  std::size_t offset = 0;
  std::size_t bytes_removed = 0;
  std::size_t bytes_added = 0;
};

class LogDocument;

// What follows the log: the copy export, the accessibility adapter, the
// cursor, the view. An observer stops hearing when it or the document goes,
// whichever is first.
class LogObserver {
 public:
  LogObserver() = default;
  LogObserver(const LogObserver&) = delete;
  LogObserver& operator=(const LogObserver&) = delete;
  virtual ~LogObserver();

  // Before an edit or a clear, while the document still reads as before
  // (never for appends). The layout is in step with the store here.
  virtual void Changing(const LogChange& /*change*/) {}
  // After any change; the layout has followed it already.
  virtual void Changed(const LogChange& change) = 0;
  // Memory the observer holds for the log (an index of its own), which
  // counts in the log's budget.
  virtual std::size_t BytesHeld() const { return 0; }

 private:
  friend class LogDocument;
  const LogDocument* watched_ = nullptr;
};

// The log's document: its entries (LogStore) and their rows (LogLayout),
// and the only way to change them. Every change is one LogChange told to
// every observer, in the order they were added: Changing before the store
// changes, Changed after the layout followed. So nobody outside has to
// remember an order of steps.
//
// Entries are appended cheaply (the store only); the layout catches up in
// LayOut(), which is where appends are told. Everything that maps a
// position to rows needs the layout in step (InStep()); an edit brings it in
// step first, so edits never see a lagging layout.
class LogDocument {
 public:
  LogDocument() = default;
  LogDocument(const LogDocument&) = delete;
  LogDocument& operator=(const LogDocument&) = delete;
  ~LogDocument();

  // Observing changes nothing: a const document can be observed.
  void AddObserver(LogObserver& observer) const;
  void RemoveObserver(LogObserver& observer) const;

  const LogStore& store() const { return store_; }
  const LogLayout& layout() const { return layout_; }
  // What the observers hold for the log (LogObserver::BytesHeld).
  std::size_t ObserverBytes() const;

  // Appending: stored now, laid out and told at the next LayOut().
  void Add(std::string_view entry) { store_.Add(entry); }
  void AddHexLine(std::string_view block) { store_.AddHexLine(block); }
  char* BlockRoom(std::size_t most) { return store_.BlockRoom(most); }
  void AddBlock(std::size_t size) { store_.AddBlock(size); }

  // Lays out entries stored since the last call, or as many as fit in
  // `budget` bytes, and tells observers of those (kAppend). Returns InStep().
  bool LayOut(std::size_t budget = SIZE_MAX);
  bool InStep() const { return layout_.size() == store_.size(); }
  // Changes with every change of the text or of its rows: what was worked
  // out from them for an older version is stale.
  std::uint64_t version() const { return version_; }
  // New advances or width: every entry is laid out again (not told: nothing
  // changed in the text).
  void SetMetrics(const AdvanceTable& advance, std::int64_t width);

  // Edits (LogStore::Insert / Erase). Insert returns the position after
  // the bytes, Erase `from`; both normalised.
  Pos Insert(Pos p, std::string_view bytes);
  Pos Erase(Pos from, Pos to);
  // Insert in place of [from, to).
  Pos Replace(Pos from, Pos to, std::string_view bytes);
  void Clear();

 private:
  void Tell(const LogChange& change, bool before);

  LogStore store_;
  LogLayout layout_{store_};
  std::size_t told_ = 0;  // entries observers have heard of
  std::uint64_t version_ = 0;
  mutable std::vector<LogObserver*> observers_;
};

}  // namespace log_view
