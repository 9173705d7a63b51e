#pragma once

// The log in a fixed monospaced font, shown at 400x300, so that widths and
// places can be given in characters.

#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetricsF>

#include "shell/log_view/log_widget.h"

namespace log_view {

class MonospacedLogTest : public testing::Test {
 protected:
  void SetUp() override {
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(12);
    log.setFont(font);
    char_width = QFontMetricsF(font).horizontalAdvance(QLatin1Char('M'));
    log.resize(400, 300);
    log.show();
  }

  LogWidget log;
  qreal char_width = 0;  // of every character in the font
};

}  // namespace log_view
