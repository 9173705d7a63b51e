#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QTest>
#include <string>

#include "shell/log_view/control_box.h"
#include "shell/log_view/legible_colors.h"
#include "shell/log_view/log_widget.h"

namespace log_view {
namespace {

using namespace std::string_literals;

const QColor kMoneyGreen(192, 220, 192);

QPalette DarkPalette() {
  QPalette p;
  p.setColor(QPalette::Window, QColor(53, 53, 53));
  p.setColor(QPalette::WindowText, Qt::white);
  p.setColor(QPalette::Base, QColor(35, 35, 35));
  p.setColor(QPalette::Text, QColor(230, 230, 230));
  p.setColor(QPalette::Button, QColor(53, 53, 53));
  p.setColor(QPalette::ButtonText, Qt::white);
  p.setColor(QPalette::Highlight, QColor(42, 130, 218));
  p.setColor(QPalette::HighlightedText, Qt::white);
  return p;
}

// The colour in rect that stands out most from `against`: where glyphs are
// drawn, the colour they are drawn in.
QColor MostContrasting(const QImage& image, const QRect& rect, const QColor& against) {
  QColor best = against;
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    for (int x = rect.left(); x <= rect.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (ContrastRatio(c, against) > ContrastRatio(best, against)) best = c;
    }
  return best;
}

struct PaletteCase {
  const char* name;
  bool dark;
  bool before;  // the desktop palette is set before the log is made, or after
};

void PrintTo(const PaletteCase& c, std::ostream* out) { *out << c.name; }

class LegibleOnGreen : public testing::TestWithParam<PaletteCase> {
 protected:
  void SetUp() override { saved_ = QApplication::palette(); }
  void TearDown() override { QApplication::setPalette(saved_); }
  QPalette saved_;
};

// Text, control boxes and the selection, as drawn on the log's green, read
// at 4.5:1 or better under a light and a dark desktop palette.
TEST_P(LegibleOnGreen, TextBoxesAndSelectionReachTheContrastTextNeeds) {
  const PaletteCase& c = GetParam();
  if (c.before && c.dark) QApplication::setPalette(DarkPalette());
  LogWidget log;
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(24);
  font.setBold(true);  // stems wide enough for pixels drawn in the full colour
  log.setFont(font);
  log.SetBackgroundColor(kMoneyGreen);
  log.resize(400, 300);
  log.show();
  if (!c.before && c.dark) QApplication::setPalette(DarkPalette());
  QCoreApplication::processEvents();
  ASSERT_EQ(QApplication::palette().color(QPalette::Text) == DarkPalette().color(QPalette::Text), c.dark);

  log.Add("MMMM");
  log.Add("\x01\x9C");
  log.Add("MMMM\x01");
  log.Flush();
  // Select the third row.
  const int lh = log.LineHeight();
  QTest::mouseClick(log.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(2, LogWidget::kMarginY + 2 * lh + lh / 2));
  QTest::keyClick(&log, Qt::Key_End, Qt::ShiftModifier);
  ASSERT_EQ(log.SelectedText(), QString::fromUtf8("MMMM\u2401"));
  log.clearFocus();  // no caret in the picture

  const QImage shot = log.viewport()->grab().toImage();
  const auto row = [&](int r) { return QRect(LogWidget::kMarginX, LogWidget::kMarginY + r * lh, 120, lh); };
  const QColor background = shot.pixelColor(shot.width() - 3, shot.height() - 3);
  EXPECT_EQ(background, kMoneyGreen);
  const QColor text = MostContrasting(shot, row(0), background);
  const QColor box = MostContrasting(shot, row(1), background);
  // The selection's background: beside the selected text, under no glyph.
  const QRect selected = row(2);
  const QColor highlight = shot.pixelColor(selected.left(), selected.top() + 1);
  const QColor selected_text = MostContrasting(shot, selected, highlight);
  EXPECT_NE(highlight, background);
  EXPECT_GE(ContrastRatio(text, background), kLegibleContrast) << text.name().toStdString();
  EXPECT_GE(ContrastRatio(box, background), kLegibleContrast) << box.name().toStdString();
  EXPECT_GE(ContrastRatio(selected_text, highlight), kLegibleContrast)
      << selected_text.name().toStdString() << " on " << highlight.name().toStdString();
  if (!c.dark) {
    // A palette that already reads keeps its own colours.
    EXPECT_EQ(text, log.palette().color(QPalette::Text));
  }
}

INSTANTIATE_TEST_SUITE_P(Palettes, LegibleOnGreen,
                         testing::Values(PaletteCase{"Light", false, true}, PaletteCase{"DarkFromTheStart", true, true},
                                         PaletteCase{"DarkLater", true, false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(LegibleColors, MovesOnlyWhatDoesNotRead) {
  QPalette p;
  p.setColor(QPalette::Text, Qt::black);
  p.setColor(QPalette::Highlight, QColor(0, 0, 128));
  p.setColor(QPalette::HighlightedText, Qt::white);
  LogColors c = LegibleColors(p, kMoneyGreen);
  EXPECT_EQ(c.text, QColor(Qt::black));
  EXPECT_EQ(c.highlight, QColor(0, 0, 128));
  EXPECT_EQ(c.highlighted_text, QColor(Qt::white));

  c = LegibleColors(DarkPalette(), kMoneyGreen);
  EXPECT_EQ(c.text, QColor(Qt::black));
  EXPECT_EQ(c.highlighted_text, QColor(Qt::white));
  EXPECT_GE(ContrastRatio(c.highlighted_text, c.highlight), kLegibleContrast);
  EXPECT_EQ(c.highlight.hslHue(), QColor(42, 130, 218).hslHue());  // the same blue, darker

  EXPECT_NEAR(ContrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
  EXPECT_NEAR(ContrastRatio(QColor(230, 230, 230), kMoneyGreen), 1.18, 0.005);  // what a dark theme gave before
}

// Rows of `image` with some ink of `color` between the frame's sides.
int InkRows(const QImage& image, int frame) {
  int rows = 0;
  for (int y = frame; y < image.height() - frame; ++y) {
    bool ink = false;
    for (int x = frame; x < image.width() - frame; ++x) ink = ink || qAlpha(image.pixel(x, y)) > 128;
    rows += ink ? 1 : 0;
  }
  return rows;
}

// At the window's 8-point font on a 96-dpi screen, the digits of a control
// box are tall enough to tell "97" from "9C"; at 1.5x and 2x the frame lies
// on whole device pixels.
TEST(ControlBox, DigitsAreLegibleAtAnEightPointFontAndTheFrameSharpAtEveryScale) {
  LogWidget log;
  QFont font;
  font.setFamilies({QStringLiteral("Liberation Sans")});
  font.setPointSize(8);
  log.setFont(font);
  ASSERT_EQ(QFontInfo(log.font()).pixelSize(), 11);  // 8 points at 96 dpi
  const BoxMetrics m = ControlBoxMetrics(log.LineHeight());
  EXPECT_LE(m.height, log.LineHeight());

  const QImage a = DrawControlBox(0x97, m, 1.0, Qt::black);
  const QImage b = DrawControlBox(0x9C, m, 1.0, Qt::black);
  EXPECT_GE(InkRows(DrawControlBox(0x88, m, 1.0, Qt::black), 1), 7);  // digits 7 px tall or more
  int differ = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) differ += std::abs(qAlpha(a.pixel(x, y)) - qAlpha(b.pixel(x, y))) > 128;
  EXPECT_GE(differ, 10);

  for (const qreal dpr : {1.0, 1.5, 2.0}) {
    SCOPED_TRACE(dpr);
    const QImage image = DrawControlBox(0x1B, m, dpr, Qt::black);
    EXPECT_EQ(image.width(), std::lround(m.width * dpr));
    EXPECT_EQ(image.height(), std::lround(m.height * dpr));
    const int t = static_cast<int>(std::floor(dpr));
    for (int x = 0; x < image.width(); ++x)
      for (int k = 0; k < t; ++k) {
        ASSERT_EQ(qAlpha(image.pixel(x, k)), 255);
        ASSERT_EQ(qAlpha(image.pixel(x, image.height() - 1 - k)), 255);
      }
    for (int y = 0; y < image.height(); ++y)
      for (int k = 0; k < t; ++k) {
        ASSERT_EQ(qAlpha(image.pixel(k, y)), 255);
        ASSERT_EQ(qAlpha(image.pixel(image.width() - 1 - k, y)), 255);
      }
  }
}

}  // namespace
}  // namespace log_view
