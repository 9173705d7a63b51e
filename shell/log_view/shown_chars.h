#pragma once

// How the bytes of the log are shown and copied, and how typed or pasted
// characters become bytes again. One character per byte:
//   - CR LF, a lone CR and a lone LF end a line and are never shown;
//   - the other C0 control bytes (00h-1Fh) and DEL (7Fh) are drawn as a small
//     box holding the byte's two hex digits, and copied as the Unicode
//     control pictures U+2400+byte and U+2421;
//   - C1 bytes (80h-9Fh) are drawn as the same box and copied as the Braille
//     patterns U+2880-U+289F, U+2800+byte, whose eight dots are the byte's
//     bits: visible and inert, where the C1 controls themselves (U+009B, a
//     control sequence introducer) would act in a terminal they are pasted
//     into;
//   - every other byte is its Latin-1 character.
// Pasting copied text back gives the same bytes.

#include <cstddef>
#include <string_view>

namespace log_view {

constexpr bool IsLineBreak(unsigned char byte) { return byte == '\r' || byte == '\n'; }

// A CR LF is one line break, so one character wherever characters are
// counted: a caret step, an offset for assistive technology, a "\n" in a
// copy. The bytes of the break that starts at text[i] (a break byte).
constexpr bool IsCrLfAt(std::string_view text, std::size_t i) {
  return i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n';
}
constexpr std::size_t BreakLength(std::string_view text, std::size_t i) { return IsCrLfAt(text, i) ? 2 : 1; }

// True for the bytes that are drawn as a hex box rather than a glyph.
constexpr bool IsPlaceholder(unsigned char byte) {
  return (byte < 0x20 && !IsLineBreak(byte)) || (byte >= 0x7F && byte <= 0x9F);
}

// The character that stands for a byte in copied text.
constexpr char32_t CopiedChar(unsigned char byte) {
  if (byte < 0x20) return 0x2400 + char32_t{byte};
  if (byte == 0x7F) return 0x2421;
  if (byte >= 0x80 && byte <= 0x9F) return 0x2800 + char32_t{byte};
  return byte;
}

// The byte that a typed or pasted character stands for; '?' when none does.
constexpr unsigned char ByteForChar(char32_t c) {
  if (c <= 0xFF) return static_cast<unsigned char>(c);
  if (c >= 0x2400 && c < 0x2420) return static_cast<unsigned char>(c - 0x2400);
  if (c == 0x2421) return 0x7F;
  if (c >= 0x2880 && c <= 0x289F) return static_cast<unsigned char>(c - 0x2800);
  return '?';
}

}  // namespace log_view
