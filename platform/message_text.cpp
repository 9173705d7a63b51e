#include "platform/message_text.h"

#include <cwchar>

#include "platform/utf8.h"

namespace platform {
namespace {

void AppendUtf8(ByteString& out, char32_t c) {
  const Utf8Char u = EncodeUtf8(c);
  out.append(u.bytes.data(), u.size);
}

}  // namespace

// wchar_t holds ISO 10646 code points on the systems we build for.
static_assert(sizeof(wchar_t) == 4, "wide characters must be UCS-4");

ByteString Utf8FromLocale(std::string_view text) {
  ByteString out;
  out.reserve(text.size());
  std::mbstate_t state{};
  while (!text.empty()) {
    wchar_t c = 0;
    const std::size_t used = std::mbrtowc(&c, text.data(), text.size(), &state);
    if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2)) {
      // Not the locale's encoding (or cut short): keep the byte as it is.
      state = std::mbstate_t{};
      AppendUtf8(out, static_cast<unsigned char>(text.front()));
      text.remove_prefix(1);
      continue;
    }
    AppendUtf8(out, static_cast<char32_t>(c));
    text.remove_prefix(used == 0 ? 1 : used);  // 0: a NUL byte, which is one byte long
  }
  return out;
}

ByteString Utf8FromLatin1(std::string_view bytes) {
  ByteString out;
  out.reserve(bytes.size());
  for (const char byte : bytes) AppendUtf8(out, static_cast<unsigned char>(byte));
  return out;
}

}  // namespace platform
