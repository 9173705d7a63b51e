#pragma once

#include <string>

namespace platform {

// A counted string of 8-bit characters. Any byte value, zero included, may
// stand in it; no character-set conversion ever happens.
using ByteString = std::string;

}  // namespace platform
