#include "shell/log_view/shown_text.h"

#include <QList>

#include "shell/log_view/shown_chars.h"

namespace log_view {

QString ShownText(std::string_view bytes) {
  QString out(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
  QChar* o = out.data();
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    *o++ = byte == '\n' ? QChar(u'\n') : QChar(static_cast<char16_t>(CopiedChar(byte)));
  }
  return out;
}

std::string BytesOfText(const QString& text) {
  std::string out;
  out.reserve(static_cast<std::size_t>(text.size()));
  for (const char32_t c : text.toUcs4()) out.push_back(static_cast<char>(ByteForChar(c)));
  return out;
}

}  // namespace log_view
