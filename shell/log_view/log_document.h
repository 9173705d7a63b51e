#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "console/log_budget.h"
#include "shell/log_view/log_store.h"
#include "shell/log_view/log_layout.h"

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
  // The same as places in the text: [at, removed_to) before the change
  // became [at, added_to) after it. A change either removes or adds.
  Pos at{};
  Pos removed_to{};
  Pos added_to{};

  // Where a place in the text before the change is after it, as a text
  // cursor follows an edit: before the change it stays; inside what went,
  // or at the point where text went in, it goes to the change's end; after
  // it, it moves with the text that follows. Appends move nothing here:
  // cursors went past them when they were stored (LogDocument::Add).
  Pos Follow(Pos p) const {
    if (kind == Kind::kAppend || p < at) return p;
    if (p <= removed_to) return added_to;
    if (p.entry == removed_to.entry) return {added_to.entry, added_to.offset + (p.offset - removed_to.offset)};
    return {p.entry - removed_to.entry + added_to.entry, p.offset};
  }
};

class LogDocument;

// A place on the document that follows every change before any observer
// hears of it: a cursor (LogCursor).
class LogFollower {
 public:
  virtual ~LogFollower() = default;
  // Follows the change; returns whether it moved.
  virtual bool Follow(const LogChange& change) = 0;
  // Entries were stored after the first `before`.
  virtual void Arrived(std::size_t before) = 0;
  // After every observer heard of a change that moved it.
  virtual void Followed(const LogChange& change) const = 0;
};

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
// Every cursor on it (LogCursor) follows each change before anyone is told
// of it (LogChange::Follow), wherever the change happened; one at the end
// goes past entries as they are stored.
//
// Entries are appended cheaply (the store only); the layout catches up in
// LayOut(), which is where appends are told. layout() lays out what is
// pending before it answers, so whoever asks about a position gets a
// current answer; only painting, which a frame timer paces, reads
// LaidOut() as far as it has got.
//
// It also keeps the memory budget: received blocks wait while they would
// not fit, and an edit that could take the log past it is refused.
class LogDocument {
 public:
  LogDocument() = default;
  LogDocument(const LogDocument&) = delete;
  LogDocument& operator=(const LogDocument&) = delete;
  ~LogDocument();

  // Observing changes nothing: a const document can be observed.
  void AddObserver(LogObserver& observer) const;
  void RemoveObserver(LogObserver& observer) const;

  // The cursors that follow every change; a cursor adds itself.
  void AddCursor(LogFollower& cursor) const;
  void RemoveCursor(LogFollower& cursor) const;

  const LogStore& store() const { return store_; }
  // The layout with every stored entry in it (pending ones laid out and
  // told first). While observers are being told, it is the layout as told.
  const LogLayout& layout() const;
  // The layout as far as it has got, pending entries not laid out.
  const LogLayout& LaidOut() const { return layout_; }
  // What the observers hold for the log (LogObserver::BytesHeld).
  std::size_t ObserverBytes() const;

  // Appending: stored now, laid out and told at the next LayOut().
  void Add(std::string_view entry) {
    const std::size_t before = store_.size();
    store_.Add(entry);
    CarryCursors(before);
  }
  void AddHexLine(std::string_view block) {
    const std::size_t before = store_.size();
    store_.AddHexLine(block);
    CarryCursors(before);
  }
  char* BlockRoom(std::size_t most) { return store_.BlockRoom(most); }
  void AddBlock(std::size_t size) {
    const std::size_t before = store_.size();
    store_.AddBlock(size);
    CarryCursors(before);
  }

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

  // Edits (LogStore::Insert / Erase), at any place. Insert returns the
  // position after the bytes, Erase `from`; both normalised. Inserting
  // throws console::ETextTooLarge, changing nothing, where the bytes could
  // take the log past its budget.
  Pos Insert(Pos p, std::string_view bytes);
  Pos Erase(Pos from, Pos to);
  // Insert in place of [from, to).
  Pos Replace(Pos from, Pos to, std::string_view bytes);
  void Clear();

  // The memory the log may hold: received blocks wait (the console stops
  // reading) and typed or pasted text is refused once the next would not
  // fit. Unlimited at first.
  void SetMemoryBudget(const console::LogBudget& budget) { budget_ = budget; }
  bool RoomForBlock(std::size_t size) const;
  // Whether `entries` more lines of `bytes` bytes in all (clients coming
  // and going) fit in what the budget keeps for them.
  bool RoomForNotices(std::size_t entries, std::uint64_t bytes) const;
  // Throws console::ETextTooLarge when inserting `bytes` bytes at p could
  // take the log past its budget.
  void CheckRoomForText(Pos p, std::uint64_t bytes) const;
  // Bytes held for entries, their index and their rows, and what the
  // observers hold for them (the accessibility index).
  std::size_t MemoryBytes() const { return store_.MemoryBytes() + layout_.MemoryBytes() + ObserverBytes(); }
  // That, and the bytes of cleared logs that copies handed out still hold.
  std::uint64_t HeldBytes() const;

 private:
  void Tell(const LogChange& change, bool before);
  // Every cursor follows the change, then every observer hears of it.
  void Changed(const LogChange& change);
  // Cursors at the end of the first `before` entries go past those added.
  void CarryCursors(std::size_t before) const;

  LogStore store_;
  LogLayout layout_{store_};
  std::size_t told_ = 0;  // entries observers have heard of
  std::uint64_t version_ = 0;
  bool telling_ = false;  // observers are being told of a change
  mutable std::vector<LogObserver*> observers_;
  mutable std::vector<LogFollower*> cursors_;
  console::LogBudget budget_;
  // The bytes of logs cleared while a long copy of them was out.
  mutable std::vector<std::weak_ptr<const ByteArena>> cleared_but_copied_;
};

}  // namespace log_view
