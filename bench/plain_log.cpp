/*
 * Turns log bytes into display text and keeps a QPlainTextEdit log whose entries are queued and
 * then written in one edit. DoAdd adds to pending_ and arms a single-shot frame timer, Flush
 * writes the queue at the document's end, and DoClear empties both the queue and the document.
 */
#include "bench/plain_log.h"

#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

#include "shell/log_view/log_store.h"
#include "shell/log_view/shown_chars.h"

namespace bench {
namespace {

// One frame at 60 Hz.
constexpr int kFrameMs = 16;

}  // namespace

QString LogDisplayText(std::string_view bytes) {
  QString text;
  text.reserve(static_cast<qsizetype>(bytes.size()));
  log_view::ForEachLine(bytes, [&](std::size_t begin, std::size_t end) {
    if (begin != 0) text.append(QChar(u'\n'));
    for (std::size_t i = begin; i < end; ++i) {
      text.append(QChar(static_cast<char16_t>(log_view::CopiedChar(static_cast<unsigned char>(bytes[i])))));
    }
  });
  return text;
}

PlainLog::PlainLog(QPlainTextEdit& edit) : edit_(edit) {
  edit_.setUndoRedoEnabled(false);
  frame_.setSingleShot(true);
  frame_.setInterval(kFrameMs);
  QObject::connect(&frame_, &QTimer::timeout, &edit_, [this] { Flush(); });
}

void PlainLog::DoAdd(const console::ByteString& entry) {
  if (has_pending_) pending_.append(QChar(u'\n'));
  pending_.append(LogDisplayText(entry));
  has_pending_ = true;
  // Starting the timer only when it is idle keeps a steady stream from pushing the flush back, so
  // queued text waits at most one frame.
  if (!frame_.isActive()) frame_.start();
}

void PlainLog::DoClear() {
  frame_.stop();
  pending_.clear();
  has_pending_ = false;
  has_entries_ = false;
  edit_.clear();
}

void PlainLog::Flush() {
  // Flush can be called directly, so the stop keeps the armed timer from firing again with nothing
  // queued.
  frame_.stop();
  if (!has_pending_) return;
  QScrollBar* bar = edit_.verticalScrollBar();
  // Read before inserting, because the insert raises the maximum and would make a bottom-scrolled
  // view look scrolled up.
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
