// The log's room for a received block (LogView in views.h): the one rule
// every log keeps, and the default room, a buffer of the view's own.
#include "console/views.h"

#include <stdexcept>
#include <utility>

#include "console/hex_line.h"

namespace console {

char* LogView::BlockRoom(std::size_t most) {
  room_open_ = false;
  char* room = DoBlockRoom(most);
  room_open_ = true;
  room_size_ = most;
  return room;
}

void LogView::AddBlock(std::size_t size) {
  if (!std::exchange(room_open_, false) || size > room_size_)
    throw std::logic_error("LogView::AddBlock: no room given for the block since the last change of the log");
  DoAddBlock(size);
}

void LogView::DoAddHexLine(const ByteString& block) { DoAdd(HexLine(block)); }

char* LogView::DoBlockRoom(std::size_t most) {
  room_.resize(most);
  return room_.data();
}

void LogView::DoAddBlock(std::size_t size) {
  room_.resize(size);
  DoAdd(room_);
  DoAddHexLine(room_);
}

}  // namespace console
