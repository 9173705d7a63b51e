#include "console/hex_line.h"

#include "console/views.h"
#include "platform/conversions.h"

namespace console {

platform::ByteString HexLine(std::string_view block) {
  platform::ByteString line(block.size() * 3, ' ');
  char* out = line.data();
  for (const char byte : block) {
    platform::ByteToHex(static_cast<unsigned char>(byte), out);
    out += 3;
  }
  return line;
}

void LogView::AddHexLine(const ByteString& block) { Add(HexLine(block)); }

}  // namespace console
