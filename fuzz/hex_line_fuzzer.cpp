// Any block gives a hex line that reads back into exactly that block, both
// from HexLine itself and through the log's own way of appending it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/hex_line.h"
#include "console/views.h"
#include "tests/support/hex_decode.h"

namespace {

class KeepingLog : public console::LogView {
 public:
  std::vector<platform::ByteString> entries;

 protected:
  void DoAdd(const platform::ByteString& entry) override { entries.push_back(entry); }
  void DoClear() override { entries.clear(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string block(reinterpret_cast<const char*>(data), size);
  const platform::ByteString line = console::HexLine(block);
  if (line.size() != 3 * block.size()) std::abort();
  const auto decoded = testing_support::DecodeHexLine(line);
  if (!decoded || *decoded != block) std::abort();

  KeepingLog log;
  log.Add(block);
  log.AddHexLine(block);
  if (log.entries.size() != 2 || log.entries[0] != block || log.entries[1] != line) std::abort();
  return 0;
}
