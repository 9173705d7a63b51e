#pragma once

#include <string_view>

#include "platform/byte_string.h"

namespace console {

// Two upper-case hexadecimal digits and a space for every byte, in order:
// "AB" gives "41 42 ", an empty block an empty line.
platform::ByteString HexLine(std::string_view block);

}  // namespace console
