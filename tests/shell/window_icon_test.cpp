#include "shell/window_icon.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>

namespace {

TEST(WindowIconTest, OffersEverySizeBuiltIn) {
  EXPECT_EQ(shell::WindowIcon().availableSizes(),
            (QList<QSize>{QSize(48, 48), QSize(64, 64), QSize(128, 128)}));
}

struct Asked {
  const char* name;
  int side;     // the size asked for
  int image;    // the built-in image it comes from
  int shown;    // the size of the pixmap handed out
};

void PrintTo(const Asked& c, std::ostream* out) { *out << c.name; }

class WindowIconSizeTest : public ::testing::TestWithParam<Asked> {};

// A size that is built in comes as it is; another from the next larger
// image, scaled down; never larger than asked for.
TEST_P(WindowIconSizeTest, ComesFromTheNearestImageNoLargerThanAsked) {
  const Asked& c = GetParam();
  const QIcon icon = shell::WindowIcon();
  const QSize asked(c.side, c.side);
  EXPECT_EQ(icon.actualSize(asked), QSize(c.shown, c.shown));
  const QImage got = icon.pixmap(asked).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  ASSERT_EQ(got.size(), QSize(c.shown, c.shown));
  QImage expected(QStringLiteral(":/icons/tcp-server-%1.png").arg(c.image));
  ASSERT_FALSE(expected.isNull());
  // Scaled as a pixmap is, premultiplied.
  expected = expected.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (expected.size() != got.size()) {
    expected = expected.scaled(got.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  EXPECT_TRUE(got == expected) << "not the image of " << c.image << " pixels";
}

INSTANTIATE_TEST_SUITE_P(Sizes, WindowIconSizeTest,
                         ::testing::Values(Asked{"BuiltIn48", 48, 48, 48}, Asked{"BuiltIn128", 128, 128, 128},
                                           Asked{"Smaller16", 16, 48, 16}, Asked{"Between50", 50, 64, 50},
                                           Asked{"Between100", 100, 128, 100}, Asked{"Larger1000", 1000, 128, 128}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
