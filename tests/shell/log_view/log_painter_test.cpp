#include "shell/log_view/log_painter.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QFontDatabase>
#include <QRawFont>
#include <QString>

#include "shell/log_view/log_geometry.h"
#include "shell/log_view/shown_chars.h"

namespace log_view {
namespace {

struct FontCase {
  const char* name;
  const char* family;
  bool needs_fallback;  // the family lacks glyphs for printable Latin-1 that the fallback has
};

void PrintTo(const FontCase& c, std::ostream* out) { *out << c.name; }

// The advance of one byte as a single look-up in one font gives it; 0 when
// that font has no glyph for it.
qreal SingleAdvance(const QRawFont& font, unsigned char byte) {
  const QList<quint32> index = font.glyphIndexesForString(QString(QChar(static_cast<char16_t>(byte))));
  if (index.size() != 1 || index[0] == 0) return 0;
  return font.advancesForGlyphIndexes(index).value(0).x();
}

class LogPainterFont : public testing::TestWithParam<FontCase> {};

// Every byte advances by its glyph in the log's font, else by its glyph in
// the fallback family, else by a box; line breaks by nothing.
TEST_P(LogPainterFont, EachByteAdvancesByItsOwnGlyphOrTheFallbacksOrABox) {
  const FontCase& c = GetParam();
  // Dingbats come with fonts-urw-base35, which not every machine has.
  if (!QFontDatabase::hasFamily(QString::fromLatin1(c.family))) GTEST_SKIP() << c.family << " is not installed";
  QFont font(QString::fromLatin1(c.family));
  font.setPixelSize(15);
  QFont fallback = font;
  fallback.setFamilies({QStringLiteral("DejaVu Sans")});
  const QRawFont own = QRawFont::fromFont(font);
  const QRawFont other = QRawFont::fromFont(fallback);
  ASSERT_TRUE(own.isValid());
  ASSERT_TRUE(other.isValid());

  LogPainter painter;
  painter.SetFont(font);
  const std::int32_t box = painter.advance()[0x01];
  ASSERT_GT(box, 0);
  int from_fallback = 0;
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    SCOPED_TRACE(b);
    std::int32_t expected = box;
    if (IsLineBreak(byte)) {
      expected = 0;
    } else if (!IsPlaceholder(byte)) {
      if (const qreal a = SingleAdvance(own, byte); a > 0) {
        expected = static_cast<std::int32_t>(Fixed::FromPixels(a).raw());
      } else if (const qreal f = SingleAdvance(other, byte); f > 0) {
        expected = static_cast<std::int32_t>(Fixed::FromPixels(f).raw());
        ++from_fallback;
      }
    }
    EXPECT_EQ(painter.advance()[byte], expected);
  }
  EXPECT_EQ(from_fallback > 0, c.needs_fallback);
}

INSTANTIATE_TEST_SUITE_P(Fonts, LogPainterFont,
                         testing::Values(FontCase{"LiberationSans", "Liberation Sans", false},
                                         FontCase{"Dingbats", "D050000L", true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace log_view
