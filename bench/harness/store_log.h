#pragma once

// The console's log in the program's own log store, with nothing drawn.

#include <cstddef>

#include "console/views.h"
#include "platform/error_report.h"
#include "shell/log_view/log_store.h"
#include "tests/support/console_rig.h"
#include "tests/support/hex_decode.h"

namespace bench {

// From the support library that the tests use too.
using testing_support::CapturingDisplay;
using testing_support::DecodeHexLine;

// The console's log kept in the program's own log store, as the window's log
// view keeps it (a block's hex line derived from the block's bytes when it is
// shown), with nothing drawn. HexLines::kStoredAsText keeps the hex line's
// text instead, the way a text widget would.
class StoreLog final : public console::LogView {
 public:
  enum class HexLines { kDerived, kStoredAsText };

  explicit StoreLog(HexLines mode = HexLines::kDerived) : mode_(mode) {}

  const log_view::LogStore& Store() const { return store_; }
  std::size_t Count() const { return store_.size(); }
  // The entry's text as the log shows it.
  platform::ByteString Text(std::size_t index) const;

 protected:
  void DoAdd(const platform::ByteString& entry) override { store_.Add(entry); }
  void DoAddHexLine(const platform::ByteString& block) override;
  char* DoBlockRoom(std::size_t most) override;
  void DoAddBlock(std::size_t size) override;
  void DoClear() override { store_.Clear(); }

 private:
  HexLines mode_;
  log_view::LogStore store_;
};

}  // namespace bench
