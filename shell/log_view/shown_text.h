#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace log_view {

// The one conversion between the log's bytes and Qt's text, by the rules of
// shown_chars.h: every byte is one character, the one it is copied as; a
// "\n" (how copies write every line break) stays "\n". Back, every
// character is the byte it stands for, '?' where none does.
QString ShownText(std::string_view bytes);
std::string BytesOfText(const QString& text);

}  // namespace log_view
