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
};

// The log: entries are appended at the end, each as its own line(s).
class LogView {
 public:
  virtual ~LogView() = default;
  virtual void Add(const ByteString& entry) = 0;
  // Appends the hex line of block. A log that keeps blocks as bytes can
  // derive the text when it is shown instead of storing it.
  virtual void AddHexLine(const ByteString& block);
  // A received block in two steps, so that a log that keeps bytes can have
  // the block received straight into its storage. BlockRoom gives room for
  // at most `most` bytes, valid until the next call on the log; AddBlock
  // logs the first `size` bytes written there as the block's entry and then
  // its hex line. Until AddBlock, nothing is logged. By default the room is
  // a buffer of the view's own, handed on to Add and AddHexLine.
  virtual char* BlockRoom(std::size_t most);
  virtual void AddBlock(std::size_t size);
  virtual void Clear() = 0;
  // Whether a received block of `size` bytes fits in the memory the log may
  // hold. A log without a budget always has room.
  virtual bool RoomForBlock(std::size_t /*size*/) const { return true; }
  // The memory the log holds now, as its budget counts it.
  virtual std::uint64_t HeldBytes() const { return 0; }

 private:
  ByteString room_;
};

}  // namespace console
