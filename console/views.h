#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/byte_string.h"

namespace console {

using platform::ByteString;

// What the handlers need of the window's controls. The window implements
// these over its widgets; tests bring plain fakes.

// A button whose caption carries the Open/Close state.
class CaptionView {
 public:
  virtual ~CaptionView() = default;
  virtual ByteString Caption() const = 0;
  virtual void SetCaption(const ByteString& caption) = 0;
};

// The port box.
class TextView {
 public:
  virtual ~TextView() = default;
  virtual ByteString Text() const = 0;
  // The text as typed, in UTF-8, for a message that quotes it: Text() read
  // as Latin-1, unless the text holds characters that no byte stands for.
  virtual ByteString TypedText() const;
};

// The log: entries are appended at the end, each as its own line(s).
//
// A received block comes in two steps, so that a log that keeps bytes takes
// it with one copy: the connection has read the block into the read-ahead
// buffer its thread shares, and the console copies it from there into the
// room that BlockRoom(most) gives (room for at most `most` bytes, the log's
// own storage where it keeps bytes); AddBlock(size) logs the first `size`
// bytes written there as the block's entry and then its hex line. Until
// AddBlock, nothing is logged. The room is valid until the next change of
// the log: AddBlock must follow its BlockRoom with no Add, AddHexLine,
// AddBlock or Clear between, and size <= most; otherwise it throws
// std::logic_error and logs nothing. Every log keeps this one rule, checked
// here before the log's own function is called, whether the room is the
// log's storage (which a change reuses) or, by default, a buffer of the
// view's own that is handed on to Add and AddHexLine (views.cpp).
class LogView {
 public:
  virtual ~LogView() = default;
  void Add(const ByteString& entry) {
    room_open_ = false;
    DoAdd(entry);
  }
  // Appends the hex line of block. A log that keeps blocks as bytes can
  // derive the text when it is shown instead of storing it.
  void AddHexLine(const ByteString& block) {
    room_open_ = false;
    DoAddHexLine(block);
  }
  char* BlockRoom(std::size_t most);
  void AddBlock(std::size_t size);
  void Clear() {
    room_open_ = false;
    DoClear();
  }
  // Whether a received block of `size` bytes fits in the memory the log may
  // hold. A log without a budget always has room.
  virtual bool RoomForBlock(std::size_t /*size*/) const { return true; }
  // Whether `entries` more notices (connect and disconnect lines) of
  // `bytes` in all fit in the memory the log may hold, the margin kept for
  // them included. A log without a budget always has room.
  virtual bool RoomForNotices(std::size_t /*entries*/, std::uint64_t /*bytes*/) const { return true; }
  // The memory the log holds now, as its budget counts it.
  virtual std::uint64_t HeldBytes() const { return 0; }

 protected:
  // What each log does; the functions above call them.
  virtual void DoAdd(const ByteString& entry) = 0;
  virtual void DoAddHexLine(const ByteString& block);
  virtual char* DoBlockRoom(std::size_t most);
  virtual void DoAddBlock(std::size_t size);
  virtual void DoClear() = 0;

 private:
  bool room_open_ = false;  // BlockRoom given, nothing changed since
  std::size_t room_size_ = 0;
  ByteString room_;
};

}  // namespace console
