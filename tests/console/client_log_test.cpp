// The log of client events: connect lines with the count, disconnect lines,
// and each received block followed by its hex line.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <functional>

#include "tests/support/console_rig.h"

namespace {

using namespace testing_support;
using Lines = std::vector<std::string>;

// Each connect adds two lines: the connect text, then the number of connections open at that
// moment. A disconnect adds one line and no count. Each client acts only after the lines of the
// step before have been seen.
TEST(ClientLog, ConnectLinesCountTheOpenConnections) {
  ConsoleRig rig;
  const int port = rig.OpenOnFreePort();
  LoopbackClient a(port);
  ASSERT_TRUE(rig.RunUntilLines(2));
  LoopbackClient b(port);
  ASSERT_TRUE(rig.RunUntilLines(4));
  a.Close();
  ASSERT_TRUE(rig.RunUntilLines(5));
  LoopbackClient c(port);
  ASSERT_TRUE(rig.RunUntilLines(7));
  // The last count is 2, not 3, because a's disconnect lowered it. The count follows open
  // connections, not connects seen so far.
  EXPECT_EQ(rig.log.lines, (Lines{"Some IP Connect!", "1", "Some IP Connect!", "2", "Some IP Disonnect!",
                                  "Some IP Connect!", "2"}));
}

// One parameter row: its name, the raw bytes the client sends, and the hex line expected after
// them. sent is built with an explicit length where needed, so a zero byte stays part of the data.
struct BlockCase {
  const char* name;
  std::string sent;
  std::string hex_line;
};
void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

class ReceivedBlockTest : public ::testing::TestWithParam<BlockCase> {};

TEST_P(ReceivedBlockTest, GivesTheBlockThenItsHexLine) {
  ConsoleRig rig;
  LoopbackClient client(rig.OpenOnFreePort());
  ASSERT_TRUE(rig.RunUntilLines(2));
  client.Send(GetParam().sent);
  ASSERT_TRUE(rig.RunUntilLines(4));
  // Settle runs before the comparison, so any entry logged after the fourth line, such as an extra
  // empty block, makes the EXPECT_EQ fail.
  rig.Settle();
  EXPECT_EQ(rig.log.lines, (Lines{"Some IP Connect!", "1", GetParam().sent, GetParam().hex_line}));
}

// Each byte becomes two uppercase hex digits and a space, the last space kept: "AB" is 0x41 0x42,
// which gives "41 42 ". The second row shows a zero byte, 0xFF and CR LF kept in the block line.
// The third shows that bytes below 0x10 keep their leading zero.
INSTANTIATE_TEST_SUITE_P(
    Blocks, ReceivedBlockTest,
    ::testing::Values(BlockCase{"Text", "AB", "41 42 "},
                      BlockCase{"ZeroHighAndLineEnd", std::string("\x00\xFF\x0D\x0A", 4), "00 FF 0D 0A "},
                      BlockCase{"LowDigitsKeepTheirZero", "\x01\x0F\x10", "01 0F 10 "}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// With no data waiting, a direct call to the read handler still logs an empty block line and an
// empty hex line, and the connection stays open.
TEST(ClientLog, ReadWithNothingPendingGivesTwoEmptyEntries) {
  ConsoleRig rig;
  LoopbackClient client(rig.OpenOnFreePort());
  ASSERT_TRUE(rig.RunUntilLines(2));
  rig.console.ServerSocketClientRead(&rig.server, rig.server.Socket()->Connections(0));
  EXPECT_EQ(rig.log.lines, (Lines{"Some IP Connect!", "1", "", ""}));
  EXPECT_EQ(rig.Connections(), 1);
}

// A read that fails (the peer reset the connection before the loop saw it)
// logs neither the block nor its hex line: the failure is reported, the
// connection closes and leaves with its disconnect line.
TEST(ClientLog, FailedReadLogsNoBlock) {
  ConsoleRig rig;
  LoopbackClient client(rig.OpenOnFreePort());
  ASSERT_TRUE(rig.RunUntilLines(2));
  client.Reset();
  ASSERT_TRUE(WaitForReset(rig.server.Socket()->Connections(0)->SocketHandle()));  // the loop does not run
  // Run inside report.Guard, the failing receive ends up as exactly one shown report, which the
  // next two lines check.
  rig.report.Guard([&] { rig.console.ServerSocketClientRead(&rig.server, rig.server.Socket()->Connections(0)); });
  ASSERT_EQ(rig.display.shown.size(), 1u);
  EXPECT_EQ(rig.display.shown[0].text, "Windows socket error: Connection reset by peer (104), on API 'recv'");
  EXPECT_EQ(rig.log.lines, (Lines{"Some IP Connect!", "1"}));
  // Only when the loop runs again does the connection leave, adding its disconnect line as the
  // third line.
  ASSERT_TRUE(rig.RunUntilLines(3));
  rig.Settle();
  EXPECT_EQ(rig.log.lines, (Lines{"Some IP Connect!", "1", "Some IP Disonnect!"}));
  EXPECT_EQ(rig.Connections(), 0);
}

// An urgent (out-of-band) byte leaves the socket readable while FIONREAD
// stops at the urgent mark; the byte must be logged inline with the rest and
// the loop must go idle instead of logging empty blocks forever.
TEST(ClientLog, UrgentByteIsLoggedInlineAndNothingSpins) {
  ConsoleRig rig;
  LoopbackClient client(rig.OpenOnFreePort());
  ASSERT_TRUE(rig.RunUntilLines(2));
  ASSERT_EQ(::send(client.Fd(), "B", 1, MSG_OOB), 1);
  client.Send("CD");
  std::string logged;
  ASSERT_TRUE(rig.RunUntil([&] {
    logged.clear();
    // Block lines sit at the even indexes from 2 on, each followed by its hex line. The check i +
    // 1 < size skips a block whose hex line is not there yet, and only the joined text is
    // compared.
    for (std::size_t i = 2; i + 1 < rig.log.lines.size(); i += 2) logged += rig.log.lines[i];
    return logged == "BCD";
  })) << "logged so far: '" << logged << "' in " << rig.log.lines.size() << " lines";
  const std::size_t lines = rig.log.lines.size();
  rig.Settle();
  EXPECT_EQ(rig.log.lines.size(), lines) << "the loop kept logging";
  // At worst B, C and D each come in a block of their own: 2 connect lines plus 3 pairs, 8 lines.
  EXPECT_LE(lines, 2u + 2 * 3);
  EXPECT_TRUE(rig.display.shown.empty());
}

TEST(ClientLog, ClearEmptiesTheLogAndKeepsTheConnections) {
  ConsoleRig rig;
  const int port = rig.OpenOnFreePort();
  LoopbackClient a(port), b(port);
  ASSERT_TRUE(rig.RunUntilLines(4));
  rig.log.lines.push_back("typed by the operator");

  rig.PressClear();
  EXPECT_TRUE(rig.log.lines.empty());
  EXPECT_EQ(rig.Connections(), 2);
  b.Send("x");
  // From the emptied log, b's send gives just its block and hex line, 'x' being 0x78.
  ASSERT_TRUE(rig.RunUntilLines(2));
  EXPECT_EQ(rig.log.lines, (Lines{"x", "78 "}));
  rig.Settle();
  EXPECT_EQ(rig.Connections(), 2);
}

struct LeaveCase {
  const char* name;
  std::function<void(LoopbackClient&)> leave;
  Lines lines_after_connect;
  Lines reports;
};
void PrintTo(const LeaveCase& c, std::ostream* os) { *os << c.name; }

class PeerLeavesTest : public ::testing::TestWithParam<LeaveCase> {};

TEST_P(PeerLeavesTest, DisconnectLineAppearsOnceAndTheConnectionLeavesTheList) {
  ConsoleRig rig;
  LoopbackClient client(rig.OpenOnFreePort());
  ASSERT_TRUE(rig.RunUntilLines(2));
  GetParam().leave(client);
  ASSERT_TRUE(rig.RunUntil([&] { return rig.Connections() == 0; }));
  // The 200 ms after the count reaches 0 give a doubled disconnect line or a late report time to
  // show up in the checks below.
  rig.Settle(200ms);
  Lines expected{"Some IP Connect!", "1"};
  expected.insert(expected.end(), GetParam().lines_after_connect.begin(), GetParam().lines_after_connect.end());
  EXPECT_EQ(rig.log.lines, expected);
  Lines reports;
  for (const auto& shown : rig.display.shown) reports.push_back(shown.text);
  EXPECT_EQ(reports, GetParam().reports);
}

// Close gives one disconnect line and no report. SendThenClose logs "bye" and its hex line first.
// Reset adds one report, with error number 104.
INSTANTIATE_TEST_SUITE_P(
    Ways, PeerLeavesTest,
    ::testing::Values(LeaveCase{"Close", [](LoopbackClient& c) { c.Close(); }, {"Some IP Disonnect!"}, {}},
                      LeaveCase{"SendThenClose",
                                [](LoopbackClient& c) {
                                  c.Send("bye");
                                  c.Close();
                                },
                                {"bye", "62 79 65 ", "Some IP Disonnect!"},
                                {}},
                      LeaveCase{"Reset", [](LoopbackClient& c) { c.Reset(); }, {"Some IP Disonnect!"},
                                {"Asynchronous socket error 104."}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
