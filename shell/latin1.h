#pragma once

#include <QString>
#include <string_view>

#include "platform/byte_string.h"

namespace shell {

// Our byte strings meet Qt's text as Latin-1: one character per byte, every
// byte value kept, no other character-set conversion.
inline QString FromLatin1(std::string_view bytes) {
  return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Characters outside Latin-1 (which only the operator can type) become "?".
inline platform::ByteString ToLatin1(const QString& text) { return text.toLatin1().toStdString(); }

}  // namespace shell
