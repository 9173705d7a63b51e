#include <gtest/gtest.h>

#include <QApplication>

// One application object for every test of the window. Without a display the
// tests run on Qt's offscreen platform (ctest sets it too).
int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
