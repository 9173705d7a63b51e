#include "shell/log_view/shown_text.h"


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
  // Straight from UTF-16, without a UCS-4 copy: a paste of 100 MB would
  // hold 400 MB more for it.
  std::string out(static_cast<std::size_t>(text.size()), '\0');
  std::size_t n = 0;
  const QChar* c = text.constData();
  const QChar* const end = c + text.size();
  for (; c < end; ++c) {
    char32_t code = c->unicode();
    if (c->isHighSurrogate() && c + 1 < end && (c + 1)->isLowSurrogate()) {
      code = QChar::surrogateToUcs4(*c, *(c + 1));
      ++c;
    }
    out[n++] = static_cast<char>(ByteForChar(code));
  }
  out.resize(n);
  return out;
}

}  // namespace log_view
