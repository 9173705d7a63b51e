#pragma once

#include <string>

namespace platform {

// A counted string of 8-bit characters. Any byte value, zero included, may
// stand in it; no character-set conversion ever happens.
using ByteString = std::string;

// The root of everything the event sources pass around as their Sender.
class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;
};

}  // namespace platform
