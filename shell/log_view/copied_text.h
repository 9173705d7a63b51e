#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "shell/log_view/log_store.h"

namespace log_view {

// The text that copying the log from `from` to `to` hands to other programs,
// in UTF-8: every line break (between entries or inside one) as "\n", every
// byte as the character of shown_chars.h. Written straight from the stored
// bytes, without a copy of the bytes or a UTF-16 text in between.

// At most how many characters the text holds: cheap (one step per entry), so
// that a selection can be judged before any of its text is made.
std::uint64_t CopiedCharsAtMost(const LogStore& store, Pos from, Pos to);
// The text's exact size in bytes of UTF-8.
std::size_t CopiedUtf8Size(const LogStore& store, Pos from, Pos to);
// Writes the text to out, which holds CopiedUtf8Size bytes and kUtf8Slack
// more, which it may overwrite.
constexpr std::size_t kUtf8Slack = 4;
void WriteCopiedUtf8(const LogStore& store, Pos from, Pos to, char* out);
std::string CopiedUtf8(const LogStore& store, Pos from, Pos to);

}  // namespace log_view
