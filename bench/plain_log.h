#pragma once

#include <QPlainTextEdit>
#include <QString>
#include <QTimer>
#include <string_view>

#include "console/views.h"

namespace bench {

// How the log shows a byte string: one character per byte (Latin-1); CR LF,
// a lone CR and a lone LF each break the line; every other control byte
// appears as its visible control picture (NUL as U+2400), so nothing is
// hidden and nothing cuts the entry short.
QString LogDisplayText(std::string_view bytes);

// A log over a QPlainTextEdit: what a log built on a text widget costs, the
// baseline that the window's benchmark measures the log view against in the
// same run. Entries are queued and appended at the end together, at most
// once per frame, so a flood of data costs one layout pass per frame and
// never a rebuild of the document. The view follows the newest line only
// while it is scrolled to the bottom. What the operator types stays until
// Clear.
class PlainLog final : public console::LogView {
 public:
  explicit PlainLog(QPlainTextEdit& edit);

  // Appends whatever is queued now, without waiting for the next frame.
  void Flush();

 protected:
  void DoAdd(const console::ByteString& entry) override;
  void DoClear() override;

 private:
  QPlainTextEdit& edit_;
  QString pending_;
  bool has_pending_ = false;
  // Whether an entry has been written since the last Clear: a first entry
  // that is empty still counts as a line.
  bool has_entries_ = false;
  QTimer frame_;
};

}  // namespace bench
