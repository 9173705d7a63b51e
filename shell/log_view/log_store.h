#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/log_view/paged_list.h"
#include "shell/log_view/shown_chars.h"

namespace log_view {

// A place in the log: an entry and an offset into that entry's text (its
// bytes, or for a hex line the characters of the hex line). Offset 0 is the
// start of the entry; offset == text size is its end.
struct Pos {
  std::size_t entry = 0;
  std::size_t offset = 0;
  friend auto operator<=>(const Pos&, const Pos&) = default;
};

// Calls f(begin, end) for each line of text: CR LF, a lone CR and a lone LF
// end a line. A text without breaks is one line; an empty text is one empty
// line; a text ending in a break ends with an empty line.
template <class F>
void ForEachLine(std::string_view text, F&& f) {
  std::size_t begin = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!IsLineBreak(static_cast<unsigned char>(text[i]))) continue;
    f(begin, i);
    i += BreakLength(text, i) - 1;
    begin = i + 1;
  }
  f(begin, text.size());
}

// A stretch of an entry's text: the characters from offset `base` on.
// Indexed by offsets into the whole text, as rows are.
struct TextWindow {
  TextWindow(std::string_view text, std::size_t from = 0) : chars(text), base(from) {}  // NOLINT: a view is a window
  char operator[](std::size_t offset) const { return chars[offset - base]; }
  // The characters of [begin, end), which the window must cover.
  std::string_view Part(std::size_t begin, std::size_t end) const { return chars.substr(begin - base, end - begin); }
  std::string_view chars;
  std::size_t base;
};

// Append-only storage for entry bytes: large chunks that never move, so that
// entries can point into them and the bytes cost one byte each. The chunks
// are mapped from the system directly, so that dropping them gives the
// memory back at once, whatever else the heap holds.
class ByteArena {
 public:
  ByteArena() = default;
  ByteArena(const ByteArena&) = delete;
  ByteArena& operator=(const ByteArena&) = delete;
  ~ByteArena() { Clear(); }

  // Copies bytes in and returns where they are kept.
  const char* Store(std::string_view bytes);
  // Room for at most `most` bytes, for a caller to write into; nothing is
  // kept until Keep(size) keeps the first `size` of them and returns where.
  // The room is valid until the next call on the arena; Keep without one,
  // or larger than it, throws std::logic_error.
  char* Room(std::size_t most);
  const char* Keep(std::size_t size);
  void Clear();
  // The memory mapped for bytes, rooms included.
  std::size_t Reserved() const { return reserved_ + spare_.size; }

  // Entries larger than this get a chunk of their own, so that chunks stay
  // well filled.
  static constexpr std::size_t kChunk = std::size_t{1} << 20;
  static constexpr std::size_t kOwnChunkAbove = kChunk / 4;

 private:
  struct Chunk {
    char* data;
    std::size_t size;
  };
  static Chunk Map(std::size_t size);
  void Adopt(Chunk chunk);
  void DropSpare();

  std::vector<Chunk> chunks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
  std::size_t reserved_ = 0;
  // The chunk of its own that the last room of a large entry is in, until
  // it is kept.
  Chunk spare_{nullptr, 0};
  bool room_in_spare_ = false;
  // The room given by the last Room, until Keep or Clear.
  std::size_t room_ = 0;
  bool room_open_ = false;
};

// The log's document, free of any toolkit: a list of entries, each shown
// starting on a line of its own.
//
// Entries are kept as records in the pages of a PagedList, so that a long
// log grows a page at a time and nothing is copied as it grows (the first
// pages are smaller, so that a short log or a slice costs little). A record
// is 12 bytes and 2 bits: where its bytes are and how many, or the edited
// entry's own text. A received block is one record that reads as two
// entries, its text and its hex line; entry i is found through the page
// list, what the pages before each hold, and per 32 records the entries
// before them.
//
// - A text entry is a received block or a notice, kept as its bytes.
// - A hex entry is the hex line of a block ("41 42 " for AB). It keeps only a
//   reference to the block's bytes (shared with the text entry just before it
//   when that entry holds the same block); the hex text is derived whenever it
//   is drawn or copied.
// - A typed entry is an entry that the operator has edited. The first edit of
//   an entry copies its text (for a hex line, the hex text) into a string of
//   its own and changes it there from then on; typing Enter inserts a LF byte,
//   so it breaks the line inside the entry. Deleting across entries joins
//   them into one typed entry. An entry's typed text lives as long as the
//   entry: erasing it, or joining it into the entry before, frees it.
//
// What the store holds (MemoryBytes) is kept as a running count as records
// and edits change, so that asking costs nothing however many entries were
// edited.
class LogStore {
 public:
  enum class Kind : std::uint8_t { kText, kHex, kTyped };

  static constexpr std::size_t kPageRecords = 4096;
  // page_records: records per page (small ones for tests).
  explicit LogStore(std::size_t page_records = kPageRecords);
  LogStore(LogStore&& other) noexcept;
  LogStore& operator=(LogStore&& other) noexcept;
  ~LogStore();

  void Add(std::string_view entry);
  void AddHexLine(std::string_view block);
  // A received block written straight into the log's storage: BlockRoom
  // gives room for at most `most` bytes (valid until the next change of the
  // store); AddBlock keeps the first `size` written there as a text entry
  // and its hex line, sharing the bytes. Without AddBlock nothing is added.
  char* BlockRoom(std::size_t most) { return arena_->Room(most); }
  void AddBlock(std::size_t size);
  void Clear();

  std::size_t size() const { return pages_.size(); }
  bool empty() const { return size() == 0; }
  Kind kind(std::size_t i) const { return At(i).kind; }
  // The length of entry i's text.
  std::size_t TextSize(std::size_t i) const;
  // Entry i's text: a view of its bytes, or its hex line written into scratch.
  std::string_view Text(std::size_t i, std::string& scratch) const;
  // Entry i's text over [begin, end) at least: a text entry gives all of its
  // bytes; a hex line writes into scratch only the groups that cover the
  // range, so that showing a few rows of a long one costs a few rows.
  TextWindow Window(std::size_t i, std::size_t begin, std::size_t end, std::string& scratch) const;
  // The block of hex entry i.
  std::string_view Block(std::size_t i) const {
    const Line line = At(i);
    return {line.data, line.size};
  }

  Pos Begin() const { return {}; }
  Pos End() const;
  // The position one character after / before p; a CR LF counts as one
  // character and the gap between two entries as one more.
  Pos Next(Pos p) const;
  Pos Prev(Pos p) const;
  // Clamps p into the document and moves it out of the middle of a CR LF.
  Pos Normalize(Pos p) const;

  // Inserts bytes at p (the document must be non-empty or p at Begin()) and
  // returns the position after them.
  Pos Insert(Pos p, std::string_view bytes);
  // Removes everything from `from` to `to` (from <= to); returns `from`.
  // Entries from.entry+1 .. to.entry are joined into from.entry.
  Pos Erase(Pos from, Pos to);

  // The bytes from `from` to `to`, every line break (between entries or
  // inside one) written as "\n".
  std::string Copy(Pos from, Pos to) const;

  // Entries from.entry .. to.entry as a store of their own that shares this
  // one's bytes (edited entries are copied), so that it reads the same
  // whatever this store does next. `from` and `to` become positions in it.
  LogStore Slice(Pos& from, Pos& to) const;

  // What the log holds: bytes kept for entries, edited text and index. A
  // running count: costs the same however many entries were edited.
  std::size_t MemoryBytes() const;
  // The same summed afresh over every record, for checks: as slow as the log
  // is long.
  std::size_t MemoryBytesRecounted() const;
  // The part of it that the entry records take.
  std::size_t IndexBytes() const;
  // Records held, and records the pages have room for.
  std::size_t Records() const { return pages_.Total().records; }
  std::size_t ReservedRecords() const { return pages_.ReservedSlots(); }
  // Where the entries' bytes are kept; a slice shares it, and keeps it after
  // a Clear for as long as the slice lives.
  std::shared_ptr<const ByteArena> Arena() const { return arena_; }

 private:
  // What a record holds: one entry, or a received block's two.
  enum class Rec : std::uint8_t { kText, kHex, kTyped, kBlock };
  // One entry, as records are read and written.
  struct Line {
    const char* data;    // text and hex: the bytes; typed: its std::string, owned by the store
    std::uint32_t size;  // text and hex: byte count
    Kind kind;
  };
  // A page of records, the payload of the PagedList.
  struct Page {
    using Item = Line;
    struct Measure {
      std::size_t count = 0;    // entries
      std::size_t records = 0;
      Measure operator+(const Measure& o) const { return {count + o.count, records + o.records}; }
    };
    explicit Page(std::size_t capacity);
    std::size_t capacity() const { return capacity_; }
    std::size_t records() const { return size.size(); }
    std::size_t used() const { return records(); }
    Measure measure() const { return {entries, records()}; }
    Rec kind(std::size_t r) const { return static_cast<Rec>((kinds[r / 32] >> (2 * (r % 32))) & 3u); }
    void SetKind(std::size_t r, Rec k);
    // Whether `line` is the hex line of the text in the last record, which
    // the record then holds as a block.
    bool Joins(const Line& line) const;
    bool Takes(const Line& line) const { return records() < capacity_ || Joins(line); }
    void Push(const Line& line);
    // Its entries in order, a block as its text and then its hex line.
    void Items(std::vector<Line>& out) const;
    static std::size_t Slots(const std::vector<Line>& lines);

    // Each reserved once to the page's size, and never reallocated.
    std::vector<const char*> data;
    std::vector<std::uint32_t> size;
    std::vector<std::uint64_t> kinds;  // 2 bits a record
    std::vector<std::uint32_t> entries_before;  // per 32 records: the page's entries before them
    std::size_t entries = 0;
    std::size_t capacity_;
  };
  struct Where {
    std::size_t page;
    std::size_t record;
    bool second;  // the hex line of a block
  };
  static std::uint32_t Checked(std::size_t size);
  Where Find(std::size_t entry) const;
  Line At(std::size_t entry) const;
  static std::string& TypedText(const char* data);
  // A typed entry's record for a text of its own, counted as held.
  Line NewTyped(std::string_view text);
  // Frees the typed text of a record that goes.
  void DropTyped(const Line& line);
  // Changes a typed text, keeping the count of what typed texts hold.
  template <class Edit>
  void EditTyped(std::string& text, Edit&& edit);
  void FreeAllTyped();
  // Entries [from, to) become `lines`; only the pages that hold the ends are
  // taken apart, those between go whole.
  void Rewrite(std::size_t from, std::size_t to, const std::vector<Line>& lines);
  std::string& MakeTyped(std::size_t i);

  std::shared_ptr<ByteArena> arena_ = std::make_shared<ByteArena>();  // shared with slices
  PagedList<Page> pages_;
  // Typed texts: how many live, and what they hold (objects and capacity).
  std::size_t typed_count_ = 0;
  std::size_t typed_bytes_ = 0;
  // The entry found last: the next one is found from it. Written by const
  // reads, so a store is read by one thread at a time (a slice is a store
  // of its own).
  struct Found {
    std::size_t entry = SIZE_MAX;
    Where where{};
  };
  mutable Found last_;
};

}  // namespace log_view
