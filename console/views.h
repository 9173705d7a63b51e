#pragma once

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
  virtual void Clear() = 0;
};

}  // namespace console
