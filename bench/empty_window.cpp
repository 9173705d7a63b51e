// The start-up benchmark's baseline: the least a Qt Widgets program does to
// show a window of the same size as the program's, with nothing in it.

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Empty window"));
  window.resize(468, 458);
  window.show();
  return QApplication::exec();
}
