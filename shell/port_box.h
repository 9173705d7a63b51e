#pragma once

#include <QLineEdit>
#include <QString>

#include "platform/error_report.h"
#include "platform/errors.h"

namespace shell {

// The port box: a line edit that takes at most kMostChars characters. Text
// that would take it past them (a paste, a drop, a middle click, an input
// method's commit, an edit through assistive technology, a typed key) is
// refused whole with one report, and the box keeps what it held. Qt's own
// limit (maxLength) stands behind it, so no path can grow the text further.
class PortBox final : public QLineEdit {
  Q_OBJECT

 public:
  // A port needs a handful of characters; this many are still held, shown,
  // converted and quoted in an error box in a few milliseconds and under a
  // megabyte.
  static constexpr int kMostChars = 1 << 16;

  explicit PortBox(const QString& text, QWidget* parent = nullptr);

  // Where refusals are reported; none (the default) refuses silently.
  void SetErrorReport(platform::ErrorReport* report) { report_ = report; }

  // Whether the text would stay within kMostChars with the characters from
  // `begin` to `end` replaced by `added` more; reports when not.
  bool Admits(int begin, int end, qsizetype added) const;
  // The same for the selection, or the caret when nothing is selected.
  bool AdmitsAtSelection(qsizetype added) const;

  // Replaces [begin, end) with text through the box's own editing, so undo
  // and the change notices work as for a paste; refused text changes
  // nothing.
  void Replace(int begin, int end, const QString& text);

  // Pastes the clipboard, when it fits.
  void PasteChecked();

  // Where the character at offset is drawn, in the box's coordinates; the
  // caret's place and height, offset by the advance of the text between.
  QRect CharRect(int offset) const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  platform::ErrorReport* report_ = nullptr;
};

// Text refused by the port box.
class EPortTextTooLong : public platform::Exception {
 public:
  explicit EPortTextTooLong(qsizetype chars);
};

}  // namespace shell
