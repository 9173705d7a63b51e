/*
 * Sends the log view's block and hex-line hooks to the base view when hex lines are kept as text,
 * or otherwise to the log store, which keeps the block's bytes.
 */
#include "bench/harness/store_log.h"

#include <string>

namespace bench {

void StoreLog::DoAddHexLine(const platform::ByteString& block) {
  if (mode_ == HexLines::kStoredAsText) {
    LogView::DoAddHexLine(block);
  } else {
    store_.AddHexLine(block);
  }
}

char* StoreLog::DoBlockRoom(std::size_t most) {
  return mode_ == HexLines::kStoredAsText ? LogView::DoBlockRoom(most) : store_.BlockRoom(most);
}

void StoreLog::DoAddBlock(std::size_t size) {
  if (mode_ == HexLines::kStoredAsText) {
    LogView::DoAddBlock(size);
  } else {
    store_.AddBlock(size);
  }
}

platform::ByteString StoreLog::Text(std::size_t index) const {
  // The store's Text is given scratch, and its result becomes a ByteString while scratch is still
  // alive.
  std::string scratch;
  return platform::ByteString(store_.Text(index, scratch));
}

}  // namespace bench
