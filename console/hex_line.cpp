#include "console/hex_line.h"

#include "console/views.h"

namespace console {

platform::ByteString HexLine(std::string_view block) {
  platform::ByteString line(HexLineSize(block.size()), ' ');
  WriteHexLine(block, line.data());
  return line;
}

void LogView::AddHexLine(const ByteString& block) { Add(HexLine(block)); }

char* LogView::BlockRoom(std::size_t most) {
  room_.resize(most);
  return room_.data();
}

void LogView::AddBlock(std::size_t size) {
  room_.resize(size);
  Add(room_);
  AddHexLine(room_);
}

}  // namespace console
