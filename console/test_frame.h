#pragma once

#include <string_view>

namespace console {

// The fixed frame that Tx sends: "$$", 'J', a 15h control byte, "9DO", the
// byte FFh, 'U', then the fields of an NMEA RMC record from its UTC time to
// its date, each followed by a comma. 60 bytes, no terminator.
inline constexpr char kTestFrameBytes[] =
    "$$J\x15"
    "9DO\xFF"
    "U050256.502,V,2232.6551,N,11404.9562,E,,0.00,210807,";
inline constexpr std::string_view kTestFrame(kTestFrameBytes, sizeof kTestFrameBytes - 1);
static_assert(kTestFrame.size() == 60);

}  // namespace console
