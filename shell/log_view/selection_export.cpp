/*
 * Hands stretches of the log to the clipboard and the primary selection as MIME data that writes
 * UTF-8 on each request. SelectionExport keeps weak references to what it handed out, and before
 * the log changes it detaches each one still held, so that one keeps written text or a slice of
 * the log instead of reading the changed log.
 */
#include "shell/log_view/selection_export.h"

#include <QClipboard>
#include <QGuiApplication>
#include <utility>

#include "shell/log_view/copied_text.h"

namespace log_view {

namespace {

const QString kPlain = QStringLiteral("text/plain");
const QString kPlainUtf8 = QStringLiteral("text/plain;charset=utf-8");

QByteArray Write(const LogStore& store, Pos from, Pos to) {
  const auto size = static_cast<qsizetype>(CopiedUtf8Size(store, from, to));
  // Leaves kUtf8Slack bytes of room past the counted size for the writer, then trims to the
  // counted size.
  QByteArray out(size + static_cast<qsizetype>(kUtf8Slack), Qt::Uninitialized);
  WriteCopiedUtf8(store, from, to, out.data());
  out.resize(size);  // keeps the buffer: no copy
  return out;
}

}  // namespace

// With no store, text_ holds the copy Detach wrote; otherwise the text is written afresh on every
// request.
QByteArray CopiedSelection::Utf8() const { return store_ == nullptr ? text_ : Write(*store_, from_, to_); }

void CopiedSelection::Detach() {
  // Already detached: text_ holds the text, or store_ reads slice_.
  if (store_ == nullptr || slice_) return;
  if (CopiedCharsAtMost(*store_, from_, to_) <= kKeepAsText) {
    text_ = Write(*store_, from_, to_);
    store_ = nullptr;
    return;
  }
  // A long selection keeps a slice, which shares the log's bytes, and store_ reads it from now on.
  slice_.emplace(store_->Slice(from_, to_));
  store_ = &*slice_;
}

QStringList CopiedMimeData::formats() const { return {kPlainUtf8, kPlain}; }

bool CopiedMimeData::hasFormat(const QString& mime_type) const {
  return mime_type == kPlain || mime_type == kPlainUtf8;
}

QVariant CopiedMimeData::retrieveData(const QString& mime_type, QMetaType /*type*/) const {
  // UTF-8 bytes serve both; Qt turns them into a QString where one is asked.
  if (!hasFormat(mime_type)) return {};
  try {
    return selection_->Utf8();
  } catch (...) {
    // The asking program gets nothing; the operator learns why.
    if (report_ != nullptr) report_->ReportCurrentException();
    return {};
  }
}

void SelectionExport::Hand(Pos from, Pos to, QClipboard::Mode mode) {
  auto selection = std::make_shared<CopiedSelection>(store_, from, to);
  // The clipboard deletes the data it held before, which lets go of it.
  std::erase_if(live_, [](const std::weak_ptr<CopiedSelection>& live) { return live.expired(); });
  // Held weakly, so the clipboard deleting its data alone ends the selection.
  live_.push_back(selection);
  QGuiApplication::clipboard()->setMimeData(new CopiedMimeData(std::move(selection), report_), mode);
}

std::uint64_t SelectionExport::ToClipboard(Pos from, Pos to) {
  const std::uint64_t chars = CopiedCharsAtMost(store_, from, to);
  // An empty or too-long selection leaves the clipboard as it was; the count is returned either
  // way.
  if (chars > 0 && chars <= most_chars_) Hand(from, to, QClipboard::Clipboard);
  return chars;
}

void SelectionExport::ToPrimary(Pos from, Pos to) {
  // Without a primary selection nothing is counted or handed over.
  if (!QGuiApplication::clipboard()->supportsSelection()) return;
  const std::uint64_t chars = CopiedCharsAtMost(store_, from, to);
  if (chars > 0 && chars <= most_chars_) Hand(from, to, QClipboard::Selection);
}

void SelectionExport::BeforeChange() {
  for (std::weak_ptr<CopiedSelection>& live : live_) {
    if (auto selection = live.lock()) selection->Detach();
  }
  // Every selection still held has detached, so none of them reads the live log any more.
  live_.clear();
}

void SelectionExport::Changing(const LogChange& change) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  // Clears the primary selection on a clear only when it holds this log's own data; another
  // program's selection stays.
  if (change.kind == LogChange::Kind::kClear && clipboard->supportsSelection() && clipboard->ownsSelection() &&
      qobject_cast<const CopiedMimeData*>(clipboard->mimeData(QClipboard::Selection)) != nullptr)
    clipboard->clear(QClipboard::Selection);
  BeforeChange();
}

}  // namespace log_view
