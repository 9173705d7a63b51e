#pragma once

#include <QByteArray>
#include <QClipboard>
#include <QMimeData>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/error_report.h"
#include "shell/log_view/log_document.h"
#include "shell/log_view/log_store.h"

namespace log_view {

// A stretch of the log as handed to other programs: its text (copied_text.h)
// is written when someone asks for it, each time, and not kept.
//
// It reads the live log until Detach(), which the log calls before anything
// but an append changes it: a short selection then writes its text once and
// keeps it; a long one keeps a slice of the log, which shares the bytes.
class CopiedSelection {
 public:
  CopiedSelection(const LogStore& live, Pos from, Pos to) : store_(&live), from_(from), to_(to) {}

  QByteArray Utf8() const;
  void Detach();

  // Selections of up to this many characters are written at Detach().
  static constexpr std::uint64_t kKeepAsText = std::uint64_t{1} << 20;

 private:
  const LogStore* store_;  // the live log or slice_; null once text_ holds it all
  std::optional<LogStore> slice_;
  Pos from_;
  Pos to_;
  QByteArray text_;
};

// What the log puts on the clipboard and the primary selection: plain text,
// UTF-8, from a CopiedSelection.
class CopiedMimeData : public QMimeData {
  Q_OBJECT

 public:
  // report, when there is one, receives a failure to write the text out
  // (another program asked for it; nothing of ours is on the stack to catch).
  CopiedMimeData(std::shared_ptr<CopiedSelection> selection, platform::ErrorReport* report)
      : selection_(std::move(selection)), report_(report) {}

  QStringList formats() const override;
  bool hasFormat(const QString& mime_type) const override;

 protected:
  QVariant retrieveData(const QString& mime_type, QMetaType type) const override;

 private:
  std::shared_ptr<CopiedSelection> selection_;
  platform::ErrorReport* report_;
};

// The log's side of its copies: hands a selection to the clipboard or the
// primary selection, and detaches whatever it handed out before the log
// changes under it (it observes the document for that).
class SelectionExport : public LogObserver {
 public:
  explicit SelectionExport(LogDocument& document) : store_(document.store()) { document.AddObserver(*this); }
  ~SelectionExport() override { BeforeChange(); }
  SelectionExport(const SelectionExport&) = delete;
  SelectionExport& operator=(const SelectionExport&) = delete;

  // Selections whose text would hold more characters than this are not
  // handed over: 512 Mi characters, up to 1.5 GiB of UTF-8 (a byte of the
  // log copies as 1 to 3 bytes, a hex line as 3 bytes per byte).
  static constexpr std::uint64_t kMostChars = std::uint64_t{512} << 20;
  void SetMostChars(std::uint64_t chars) { most_chars_ = chars; }
  std::uint64_t MostChars() const { return most_chars_; }
  // Where a copy that cannot be written out is reported.
  void SetErrorReport(platform::ErrorReport* report) { report_ = report; }

  // Puts the text from `from` to `to` on the clipboard, unless it is empty or
  // too large; returns the characters it holds at most.
  std::uint64_t ToClipboard(Pos from, Pos to);
  // The same for the X primary selection, where there is one.
  void ToPrimary(Pos from, Pos to);
  // LogObserver: before an edit, what was handed out detaches from the
  // live log; before a clear, the primary selection, if it is the log's,
  // goes (what was selected is gone), while the clipboard keeps its copy.
  void Changing(const LogChange& change) override;
  void Changed(const LogChange& /*change*/) override {}

 private:
  void BeforeChange();

  void Hand(Pos from, Pos to, QClipboard::Mode mode);

  const LogStore& store_;
  std::uint64_t most_chars_ = kMostChars;
  platform::ErrorReport* report_ = nullptr;
  std::vector<std::weak_ptr<CopiedSelection>> live_;  // handed out, reading the live log
};

}  // namespace log_view
