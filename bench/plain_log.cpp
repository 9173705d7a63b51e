#include "bench/plain_log.h"

#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

namespace bench {
namespace {

// One frame at 60 Hz.
constexpr int kFrameMs = 16;

constexpr char16_t kControlPictures = 0x2400;  // U+2400 SYMBOL FOR NULL ...
constexpr char16_t kDeletePicture = 0x2421;

}  // namespace

QString LogDisplayText(std::string_view bytes) {
  QString text;
  text.reserve(static_cast<qsizetype>(bytes.size()));
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte == '\r') {
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      text.append(QChar(u'\n'));
    } else if (byte == '\n') {
      text.append(QChar(u'\n'));
    } else if (byte < 0x20) {
      text.append(QChar(static_cast<char16_t>(kControlPictures + byte)));
    } else if (byte == 0x7F) {
      text.append(QChar(kDeletePicture));
    } else {
      text.append(QChar(static_cast<char16_t>(byte)));
    }
  }
  return text;
}

PlainLog::PlainLog(QPlainTextEdit& edit) : edit_(edit) {
  edit_.setUndoRedoEnabled(false);
  frame_.setSingleShot(true);
  frame_.setInterval(kFrameMs);
  QObject::connect(&frame_, &QTimer::timeout, &edit_, [this] { Flush(); });
}

void PlainLog::Add(const console::ByteString& entry) {
  if (has_pending_) pending_.append(QChar(u'\n'));
  pending_.append(LogDisplayText(entry));
  has_pending_ = true;
  if (!frame_.isActive()) frame_.start();
}

void PlainLog::Clear() {
  frame_.stop();
  pending_.clear();
  has_pending_ = false;
  has_entries_ = false;
  edit_.clear();
}

void PlainLog::Flush() {
  frame_.stop();
  if (!has_pending_) return;
  QScrollBar* bar = edit_.verticalScrollBar();
  const bool follow = bar->value() == bar->maximum();

  // Each entry starts a line of its own, unless it is the first line of an
  // empty log.
  if (has_entries_ || !edit_.document()->isEmpty()) pending_.prepend(QChar(u'\n'));
  QTextCursor end(edit_.document());
  end.movePosition(QTextCursor::End);
  end.insertText(pending_);
  pending_.clear();
  has_pending_ = false;
  has_entries_ = true;

  if (follow) bar->setValue(bar->maximum());
}

}  // namespace bench
