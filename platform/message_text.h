#pragma once

#include <string_view>

#include "platform/byte_string.h"

namespace platform {

// A report's text (a failure's message, the application's title) is UTF-8,
// so that it can hold what comes from two places with different encodings:
// the system's texts (strerror, file names) are in the encoding of the
// locale in force, while our byte strings (the port box, received data) hold
// one character per byte.

// The system's text, decoded from the current locale's encoding (LC_CTYPE).
// A byte that does not decode stands for its Latin-1 character, so nothing
// is ever dropped.
ByteString Utf8FromLocale(std::string_view text);

// One of our byte strings: each byte is the Latin-1 character of its value.
ByteString Utf8FromLatin1(std::string_view bytes);

}  // namespace platform
