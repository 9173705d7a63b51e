#include "console/hex_line.h"

#include "console/views.h"

namespace console {

platform::ByteString HexLine(std::string_view block) {
  platform::ByteString line(HexLineSize(block.size()), ' ');
  WriteHexLine(block, line.data());
  return line;
}

void LogView::AddHexLine(const ByteString& block) { Add(HexLine(block)); }

}  // namespace console
