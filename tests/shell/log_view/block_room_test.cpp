// A received block's room is valid until the next change of the log, and
// the same rule holds for every log: the console's default view (a buffer
// of its own) and the window's log (its storage). Misuse throws
// std::logic_error and logs nothing; the log goes on working.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "shell/log_view/log_widget.h"
#include "tests/support/fakes.h"

namespace log_view {
namespace {

std::vector<std::string> Entries(const testing_support::FakeLog& log) { return log.lines; }

std::vector<std::string> Entries(LogWidget& log) {
  std::vector<std::string> out;
  std::string scratch;
  for (std::size_t i = 0; i < log.store().size(); ++i) out.emplace_back(log.store().Text(i, scratch));
  return out;
}

void Write(char* room, std::string_view bytes) { std::copy(bytes.begin(), bytes.end(), room); }

struct RoomCase {
  const char* name;
  // Steps before the AddBlock(size) that is checked.
  std::function<void(console::LogView&)> before;
  std::size_t size;
  bool throws;
  std::vector<std::string> logged;  // after it
};

const std::vector<RoomCase>& Cases() {
  static const std::vector<RoomCase> cases = {
      {"no room given", [](console::LogView&) {}, 1, true, {}},
      {"an entry between",
       [](console::LogView& log) {
         Write(log.BlockRoom(5), "block");
         log.Add("note");
       },
       5, true, {"note"}},
      {"a hex line between",
       [](console::LogView& log) {
         Write(log.BlockRoom(5), "block");
         log.AddHexLine("A");
       },
       5, true, {"41 "}},
      {"Clear between",
       [](console::LogView& log) {
         log.Add("old");
         Write(log.BlockRoom(5), "block");
         log.Clear();
       },
       5, true, {}},
      {"the same room twice",
       [](console::LogView& log) {
         Write(log.BlockRoom(2), "ab");
         log.AddBlock(2);
       },
       2, true, {"ab", "61 62 "}},
      {"more than the room", [](console::LogView& log) { Write(log.BlockRoom(3), "abc"); }, 4, true, {}},
      {"a second room replaces the first",
       [](console::LogView& log) {
         log.BlockRoom(100);
         Write(log.BlockRoom(3), "xyz");
       },
       3, false, {"xyz", "78 79 7A "}},
      {"nothing received", [](console::LogView& log) { log.BlockRoom(10); }, 0, false, {"", ""}},
  };
  return cases;
}

template <class Log>
class BlockRoomRule : public testing::Test {};

using Logs = testing::Types<testing_support::FakeLog, LogWidget>;
TYPED_TEST_SUITE(BlockRoomRule, Logs);

TYPED_TEST(BlockRoomRule, AddBlockNeedsItsRoomUntouchedSinceAndTheLogGoesOn) {
  for (const RoomCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    TypeParam log;
    console::LogView& view = log;
    c.before(view);
    if (c.throws) {
      EXPECT_THROW(view.AddBlock(c.size), std::logic_error);
    } else {
      view.AddBlock(c.size);
    }
    EXPECT_EQ(Entries(log), c.logged);
    // A fresh room works after any of it.
    Write(view.BlockRoom(2), "ok");
    view.AddBlock(2);
    std::vector<std::string> expected = c.logged;
    expected.insert(expected.end(), {"ok", "6F 6B "});
    EXPECT_EQ(Entries(log), expected);
  }
}

}  // namespace
}  // namespace log_view
