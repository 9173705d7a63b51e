/*
 * Builds a block's hex line as a string: sized by HexLineSize, then filled by WriteHexLine.
 */
#include "console/hex_line.h"

namespace console {

platform::ByteString HexLine(std::string_view block) {
  platform::ByteString line(HexLineSize(block.size()), ' ');
  WriteHexLine(block, line.data());
  return line;
}

}  // namespace console
