// Tx: the 60-byte test frame to the earliest connected client, whole and in
// order even when that client does not read.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "tests/support/console_rig.h"

namespace {

using namespace testing_support;
using Lines = std::vector<std::string>;

// The test frame written out byte by byte, apart from console/test_frame.h.
const std::string kFrame =
    std::string("\x24\x24\x4A\x15\x39\x44\x4F\xFF\x55", 9) + "050256.502,V,2232.6551,N,11404.9562,E,,0.00,210807,";

struct InactiveCase {
  const char* name;
  std::string port_text;
};
void PrintTo(const InactiveCase& c, std::ostream* os) { *os << c.name; }

class TxInactiveTest : public ::testing::TestWithParam<InactiveCase> {};

TEST_P(TxInactiveTest, DoesNothingAtAll) {
  ConsoleRig rig;
  if (!GetParam().port_text.empty()) {
    rig.port_box.text = GetParam().port_text;
    rig.PressOpenClose();
    ASSERT_EQ(rig.caption.caption, "Close");
  }
  const std::size_t reports = rig.display.shown.size();
  rig.PressTx();
  EXPECT_TRUE(rig.log.lines.empty());
  EXPECT_EQ(rig.display.shown.size(), reports);
}

INSTANTIATE_TEST_SUITE_P(States, TxInactiveTest,
                         ::testing::Values(InactiveCase{"NeverOpened", ""}, InactiveCase{"FailedOpen", "port"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Tx, WithoutClientsEachPressLogsNoIpConnect) {
  ConsoleRig rig;
  rig.OpenOnFreePort();
  rig.PressTx();
  rig.PressTx();
  EXPECT_EQ(rig.log.lines, (Lines{"No IP Connect!!!!!!", "No IP Connect!!!!!!"}));
  EXPECT_TRUE(rig.display.shown.empty());
}

TEST(Tx, OnlyTheEarliestConnectedClientReceivesTheFrame) {
  ConsoleRig rig;
  const int port = rig.OpenOnFreePort();
  LoopbackClient a(port);
  ASSERT_TRUE(rig.RunUntilLines(2));
  LoopbackClient b(port);
  ASSERT_TRUE(rig.RunUntilLines(4));
  LoopbackClient c(port);
  ASSERT_TRUE(rig.RunUntilLines(6));

  rig.PressTx();
  rig.Settle();
  EXPECT_EQ(a.ReadFor(100ms), kFrame);
  EXPECT_EQ(b.ReadFor(50ms), "");
  EXPECT_EQ(c.ReadFor(50ms), "");
  EXPECT_EQ(rig.log.lines.size(), 6u);

  a.Close();
  ASSERT_TRUE(rig.RunUntilLines(7));
  EXPECT_EQ(rig.log.lines.back(), "Some IP Disonnect!");
  rig.PressTx();
  rig.Settle();
  EXPECT_EQ(b.ReadFor(100ms), kFrame);
  EXPECT_EQ(c.ReadFor(50ms), "");
  EXPECT_TRUE(rig.display.shown.empty());
}

// A client that does not read: the frames back up into the connection's own
// queue and still arrive whole and in order, and nobody else gets any. The
// presses come all at once, or with a pass of the loop between some of them
// (the queue then drains while it grows).
struct StalledReaderCase {
  const char* name;
  int presses;
  int loop_pass_every;  // presses; 0: no pass until all are done
};
void PrintTo(const StalledReaderCase& c, std::ostream* os) { *os << c.name; }

class TxStalledReaderTest : public ::testing::TestWithParam<StalledReaderCase> {};

TEST_P(TxStalledReaderTest, GetsEveryFrameWholeAndInOrder) {
  const StalledReaderCase& c = GetParam();
  ConsoleRig rig;
  const int port = rig.OpenOnFreePort();
  LoopbackClient slow;
  ASSERT_TRUE(slow.Prepare());
  slow.SetReceiveBuffer(4096);
  ASSERT_TRUE(slow.Connect(port));
  ASSERT_TRUE(rig.RunUntilLines(2));
  LoopbackClient other(port);
  ASSERT_TRUE(rig.RunUntilLines(4));
  // Left to itself the kernel grows the send buffer to megabytes; keep it
  // small so that the frames back up into the connection's own queue.
  ShrinkSendBuffer(rig.server.Socket()->Connections(0)->SocketHandle());

  std::size_t most_queued = 0;
  for (int i = 0; i < c.presses; ++i) {
    rig.PressTx();
    if (c.loop_pass_every > 0 && i % c.loop_pass_every == 0) rig.loop.RunOnce(0ms);
    most_queued = std::max(most_queued, rig.server.Socket()->Connections(0)->PendingOutput());
  }
  ASSERT_GT(most_queued, 0u) << "the send buffer never filled, so queueing was not exercised";

  const std::size_t expected = kFrame.size() * static_cast<std::size_t>(c.presses);
  std::string received;
  rig.RunUntil(
      [&] {
        slow.ReceiveSome(received);
        return received.size() >= expected;
      },
      30s);
  ASSERT_EQ(received.size(), expected);
  for (int i = 0; i < c.presses; ++i) {
    ASSERT_EQ(received.compare(static_cast<std::size_t>(i) * kFrame.size(), kFrame.size(), kFrame), 0)
        << "frame " << i;
  }
  EXPECT_EQ(other.ReadFor(50ms), "");
  EXPECT_EQ(rig.log.lines.size(), 4u);
  EXPECT_TRUE(rig.display.shown.empty());
  std::printf("[ figures  ] %s: %d presses, %zu bytes received, every frame whole, at most %zu bytes queued\n",
              c.name, c.presses, received.size(), most_queued);
}

INSTANTIATE_TEST_SUITE_P(Presses, TxStalledReaderTest,
                         ::testing::Values(StalledReaderCase{"AllAtOnce", 5000, 0},
                                           StalledReaderCase{"TenThousandWithTheLoopRunning", 10'000, 100}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

struct DeadPeerCase {
  const char* name;
  // Kills the client; may press Tx before the loop runs again.
  std::function<void(ConsoleRig&, LoopbackClient&, int server_side)> kill;
  std::string report;
};
void PrintTo(const DeadPeerCase& c, std::ostream* os) { *os << c.name; }

class TxDeadPeerTest : public ::testing::TestWithParam<DeadPeerCase> {};

TEST_P(TxDeadPeerTest, ReportsOnceAndTheConnectionLeavesTheList) {
  ConsoleRig rig;
  LoopbackClient client(rig.OpenOnFreePort());
  ASSERT_TRUE(rig.RunUntilLines(2));
  GetParam().kill(rig, client, rig.server.Socket()->Connections(0)->SocketHandle());
  ASSERT_TRUE(rig.RunUntil([&] { return rig.Connections() == 0; }));
  rig.Settle();
  EXPECT_EQ(rig.log.lines, (Lines{"Some IP Connect!", "1", "Some IP Disonnect!"}));
  ASSERT_EQ(rig.display.shown.size(), 1u);
  EXPECT_EQ(rig.display.shown[0].text, GetParam().report);
  rig.PressTx();
  EXPECT_EQ(rig.log.lines.back(), "No IP Connect!!!!!!");
}

INSTANTIATE_TEST_SUITE_P(
    Ways, TxDeadPeerTest,
    ::testing::Values(
        DeadPeerCase{"ResetNoticedByTheLoop", [](ConsoleRig&, LoopbackClient& c, int) { c.Reset(); },
                     "Asynchronous socket error 104."},
        DeadPeerCase{"ResetThenTx",
                     [](ConsoleRig& rig, LoopbackClient& c, int server_side) {
                       c.Reset();
                       ASSERT_TRUE(WaitForReset(server_side));
                       rig.PressTx();
                     },
                     "Windows socket error: Connection reset by peer (104), on API 'send'"},
        // The first frame draws a reset from the closed client; the second
        // send then fails with EPIPE, which must not raise SIGPIPE.
        DeadPeerCase{"ClosedThenTxTwice",
                     [](ConsoleRig& rig, LoopbackClient& c, int server_side) {
                       c.Close();
                       rig.PressTx();
                       ASSERT_TRUE(WaitForReset(server_side));
                       rig.PressTx();
                     },
                     "Windows socket error: Broken pipe (32), on API 'send'"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
