// Fault drills against real loopback clients: floods of resets, trickles,
// descriptor exhaustion, open/close churn and a large random stream (the
// stalled reader's drill is a row of Tx's table). Each drill is bounded in
// count and time and prints what it survived.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <random>

#include "console/test_frame.h"
#include "platform/fd_limit.h"
#include "tests/support/console_rig.h"
#include "tests/support/descriptors.h"
#include "tests/support/process_usage.h"
#include "tests/support/stream_check.h"

namespace {

using namespace testing_support;
using Clock = std::chrono::steady_clock;

// Each of these clients has both ends of its connection in this process, so the drill asks for
// twice this many descriptors plus 64.
constexpr int kResetClients = 1000;
// Wall time the trickle drill keeps sending single bytes, unless the 1 MiB pattern runs out first.
constexpr auto kTrickleDuration = std::chrono::seconds(2);
// Clients that connect during exhaustion, one every 50 ms over one second.
constexpr int kLateClients = 20;
constexpr int kReserveRoom = 1000;
// 1500 clients against 1000 free descriptors, so some must wait in the backlog.
constexpr int kReserveClients = 1500;
constexpr int kOpenCloseCycles = 1000;
// 1000 cycles of 2 clients make 2000 connect lines in all.
constexpr int kClientsPerCycle = 2;
// 64 << 20 is 64 MiB.
constexpr std::size_t kRandomStreamBytes = std::size_t{64} << 20;

void Figures(const char* drill, const std::string& text) { std::printf("[ figures  ] %s: %s\n", drill, text.c_str()); }

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Skips the drill where the hard limit cannot hold this many descriptors.
bool EnsureDescriptors(long needed) {
  // A negative limit lets the drill run instead of skipping it.
  const long limit = platform::RaiseDescriptorLimit();
  return limit < 0 || limit >= needed;
}

TEST(FaultDrill, ThousandClientsResetAtOnce) {
  if (!EnsureDescriptors(2 * kResetClients + 64)) GTEST_SKIP() << "descriptor limit too low";
  ConsoleRig rig;
  const int port = rig.OpenOnFreePort();
  std::vector<LoopbackClient> clients(kResetClients);
  for (auto& client : clients) {
    ASSERT_TRUE(client.Connect(port));
    // One zero-wait pass after each connect lets the server accept while the clients keep
    // arriving.
    rig.loop.RunOnce(std::chrono::milliseconds(0));
  }
  ASSERT_TRUE(rig.RunUntil([&] { return rig.Connections() == kResetClients; }));

  const auto start = Clock::now();
  for (auto& client : clients) client.Reset();
  ASSERT_TRUE(rig.RunUntil([&] { return rig.Connections() == 0; }, std::chrono::seconds(30)));
  const auto drained = Clock::now() - start;
  rig.Settle();

  // Every reset costs exactly one disconnect line and one report, and each report is the
  // asynchronous error with number 104.
  EXPECT_EQ(rig.Count("Some IP Disonnect!"), kResetClients);
  EXPECT_EQ(rig.display.shown.size(), static_cast<std::size_t>(kResetClients));
  const auto async = std::count_if(rig.display.shown.begin(), rig.display.shown.end(),
                                   [](const auto& shown) { return shown.text == "Asynchronous socket error 104."; });
  EXPECT_EQ(async, kResetClients);

  // Still serving.
  LoopbackClient late(port);
  // A last line of "1" is the late client's count, which shows all 1000 reset connections had left
  // the list.
  ASSERT_TRUE(rig.RunUntil([&] { return rig.log.lines.back() == "1"; }));
  Figures("reset flood", std::to_string(kResetClients) + " resets survived, " +
                             std::to_string(rig.Count("Some IP Disonnect!")) + " disconnect lines, " +
                             std::to_string(rig.display.shown.size()) + " reports delivered one after another, " +
                             std::to_string(Seconds(drained)) + " s to drain");
}

TEST(FaultDrill, OneByteAtATimeIsLoggedInOrder) {
  std::string pattern(1 << 20, '\0');
  // Byte i is (i * 131 + i / 256) & 0xFF: i = 1 gives 0x83, and i = 256 gives 33537 & 0xFF = 0x01.
  // Because 131 is odd, i * 131 repeats every 256 bytes, so the i / 256 term shifts each run and
  // the pattern does not repeat.
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>((i * 131 + i / 256) & 0xFF);
  ConsoleRig rig;
  LoopbackClient client(rig.OpenOnFreePort());
  ASSERT_TRUE(rig.RunUntilLines(2));
  // Only block and hex pairs remain for StreamCheck, without the connect lines.
  rig.log.lines.clear();

  StreamCheck check(pattern);
  std::size_t sent = 0;
  const auto started = Clock::now();
  const auto until = started + kTrickleDuration;
  // The loop stops at the time limit, at the end of the pattern, or at the first fault StreamCheck
  // reports.
  while (Clock::now() < until && sent < pattern.size() && check.Fault().empty()) {
    client.Send(pattern.substr(sent++, 1));
    ASSERT_TRUE(rig.RunUntilLines(2)) << "byte " << sent - 1 << " was never logged";
    check.Take(rig.log.lines);
  }
  EXPECT_EQ(check.Fault(), "");
  // Verified equal to sent means every byte that went out was logged and matched in order.
  EXPECT_EQ(check.Verified(), sent);
  EXPECT_TRUE(rig.display.shown.empty());
  Figures("trickle", std::to_string(sent) + " single bytes in " + std::to_string(Seconds(Clock::now() - started)) +
                         " s, " + std::to_string(check.Blocks()) + " blocks, every byte verified in order");
}

TEST(FaultDrill, DescriptorExhaustionNeitherSpinsNorStopsAccepting) {
  ConsoleRig rig;
  const int port = rig.OpenOnFreePort();
  LoopbackClient first(port);
  ASSERT_TRUE(rig.RunUntilLines(2));
  // The late clients' descriptors are taken now: the limit will bind the
  // server alone.
  std::vector<LoopbackClient> late(kLateClients);
  for (auto& client : late) ASSERT_TRUE(client.Prepare());

  // Two descriptors left, both within what the listener leaves to the rest
  // of the program: it accepts none of the late clients.
  ExhaustedDescriptors exhausted(2);
  ASSERT_TRUE(exhausted.Ok());
  const int descriptors_before = OpenDescriptors();

  // Clients keep arriving for a second while descriptors are exhausted.
  const double cpu_before = CpuSeconds();
  const auto start = Clock::now();
  int rounds = 0;
  for (int i = 0; i < kLateClients; ++i) {
    ASSERT_TRUE(late[static_cast<std::size_t>(i)].Connect(port));
    // Client i gets its deadline at start + 1000 * (i + 1) / 20 ms: 50 ms for i = 0, 1000 ms for i
    // = 19. The loop is run in passes up to each deadline, so a spinning listener would show in
    // the CPU figure.
    const auto next = start + std::chrono::milliseconds(1000 * (i + 1) / kLateClients);
    while (Clock::now() < next) {
      // Rounding up keeps a remainder below one millisecond from becoming a zero wait while time
      // is left.
      rig.loop.RunOnce(std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()));
      ++rounds;
    }
  }
  const double wall = Seconds(Clock::now() - start);
  const double cpu = CpuSeconds() - cpu_before;
  // The first client was accepted before the exhaustion, so it is not counted.
  const long accepted_while_exhausted = rig.Count("Some IP Connect!") - 1;
  // At least one late client must have been left waiting, or the limit was never reached.
  ASSERT_LT(accepted_while_exhausted, kLateClients) << "descriptors never ran out";
  // Idle waiting must cost under a quarter of wall time in CPU.
  EXPECT_LT(cpu, 0.25 * wall) << "the listener spins while descriptors are exhausted";
  // The exhaustion gives exactly one report, error 24 on accept.
  ASSERT_EQ(rig.display.shown.size(), 1u);
  EXPECT_EQ(rig.display.shown[0].text, "Windows socket error: Too many open files (24), on API 'accept'");

  // The client accepted before keeps working both ways.
  first.Send("ping");
  // "ping" is 0x70 0x69 0x6E 0x67.
  ASSERT_TRUE(rig.RunUntil([&] { return rig.log.lines.back() == "70 69 6E 67 "; }));
  rig.PressTx();
  // Tx sends the test frame to the client, which reads back exactly that many bytes.
  EXPECT_EQ(first.Read(console::kTestFrame.size()), console::kTestFrame);

  // A descriptor freed by a leaving client lets one more in at once: within
  // the few loop passes that take the close, not on the retry timer.
  const long connects_before_leave = rig.Count("Some IP Connect!");
  // The server's side of the first connection turns readable when the close arrives, so the poll
  // below returns once the close reaches the server, without running the loop.
  pollfd first_side{rig.server.Socket()->Connections(0)->SocketHandle(), POLLIN, 0};
  first.Close();
  ASSERT_EQ(::poll(&first_side, 1, 5000), 1) << "the close never reached the server";
  int passes = 0;
  // At most ten zero-wait passes, so a client let in only by a retry timer would fail the check.
  for (; passes < 10 && rig.Count("Some IP Connect!") == connects_before_leave; ++passes) {
    rig.loop.RunOnce(std::chrono::milliseconds(0));
  }
  EXPECT_GT(rig.Count("Some IP Connect!"), connects_before_leave) << "nobody got in after " << passes << " passes";

  // With the limit back, every waiting client is accepted.
  exhausted.Restore();
  EXPECT_TRUE(rig.RunUntil([&] { return rig.Count("Some IP Connect!") == 1 + kLateClients; }));
  EXPECT_EQ(rig.display.shown.size(), 1u);
  Figures("descriptor exhaustion",
          std::to_string(descriptors_before) + " descriptors open at the limit, " +
              std::to_string(accepted_while_exhausted) + " of " + std::to_string(kLateClients) +
              " late clients accepted while exhausted, CPU " + std::to_string(cpu) + " s over " +
              std::to_string(wall) + " s wall in " + std::to_string(rounds) + " loop rounds, " +
              std::to_string(rig.display.shown.size()) + " report, all " + std::to_string(rig.Count("Some IP Connect!")) +
              " accepted once freed");
}

// More clients than there are descriptors: the listener holds what fits
// beside the reserve it leaves to the rest of the program, the others wait
// in the backlog, and all of them get in once the held ones leave.
TEST(FaultDrill, ClientsBeyondTheReserveWaitAndGetInWhenTheHeldLeave) {
  if (!EnsureDescriptors(2 * kReserveClients + 64)) GTEST_SKIP() << "descriptor limit too low";
  ConsoleRig rig;
  const int port = rig.OpenOnFreePort();
  std::vector<LoopbackClient> clients(kReserveClients);
  for (auto& client : clients) ASSERT_TRUE(client.Prepare());
  // Client sockets are already made, so the limit binds only what the server opens: kReserveRoom
  // descriptors above the highest one in use.
  const long limit = HighestDescriptor() + 1 + kReserveRoom;
  DescriptorLimitFor lowered(limit);
  ASSERT_TRUE(lowered.Ok());

  const auto start = Clock::now();
  for (auto& client : clients) {
    ASSERT_TRUE(client.Connect(port));
    rig.loop.RunOnce(std::chrono::milliseconds(0));
  }
  // The first report comes when the listener stops accepting.
  ASSERT_TRUE(rig.RunUntil([&] { return !rig.display.shown.empty(); }));
  rig.Settle();
  const int held = rig.Connections();
  // Counts how many descriptors the rest of the program can still open while the listener holds
  // its connections. At least 16 must be left.
  const auto reserve_free = OpenUpTo(SIZE_MAX).size();
  EXPECT_GE(reserve_free, 16u);
  ASSERT_LT(held, kReserveClients) << "descriptors never ran out";
  const auto filled = Clock::now() - start;

  const auto leaving = Clock::now();
  // Clients are accepted in connect order, so the first held indexes are the ones the listener
  // holds.
  for (int i = 0; i < held; ++i) clients[static_cast<std::size_t>(i)].Close();
  // Total connects reaching kReserveClients means every waiting client got in.
  ASSERT_TRUE(rig.RunUntil([&] { return rig.Count("Some IP Connect!") == kReserveClients; }, std::chrono::seconds(60)));
  const auto recovered = Clock::now() - leaving;
  for (auto& client : clients) client.Close();
  ASSERT_TRUE(rig.RunUntil([&] { return rig.Count("Some IP Disonnect!") == kReserveClients; }, std::chrono::seconds(60)));
  EXPECT_EQ(rig.Connections(), 0);
  EXPECT_EQ(CountLineFault(rig.log.lines), "");
  ASSERT_EQ(rig.display.shown.size(), 1u);
  EXPECT_EQ(rig.display.shown[0].text, "Windows socket error: Too many open files (24), on API 'accept'");
  Figures("descriptor reserve",
          std::to_string(kReserveClients) + " clients against " + std::to_string(kReserveRoom) + " free descriptors (limit " +
              std::to_string(limit) + "): " + std::to_string(held) + " held in " + std::to_string(Seconds(filled)) +
              " s, reserve " + std::to_string(platform::DescriptorReserve(limit)) + " (" +
              std::to_string(reserve_free) + " free while held), " + std::to_string(kReserveClients - held) +
              " waiting all accepted " + std::to_string(Seconds(recovered)) +
              " s after the held left; connects and disconnects " + std::to_string(rig.Count("Some IP Connect!")) + "/" +
              std::to_string(rig.Count("Some IP Disonnect!")) + ", 1 report");
}

TEST(FaultDrill, OpenWithoutDescriptorsFailsOpenAndRecovers) {
  ConsoleRig rig;
  rig.port_box.text = std::to_string(FreePort());
  {
    ExhaustedDescriptors exhausted(0);
    ASSERT_TRUE(exhausted.Ok());
    rig.PressOpenClose();
  }
  // The failed open still flips the caption to "Close" with the server inactive. The next press
  // only turns the caption back, and the third press opens.
  EXPECT_EQ(rig.caption.caption, "Close");
  EXPECT_FALSE(rig.server.Active());
  ASSERT_EQ(rig.display.shown.size(), 1u);
  EXPECT_EQ(rig.display.shown[0].text, "Can't create new socket.");
  rig.PressOpenClose();
  EXPECT_EQ(rig.caption.caption, "Open");
  rig.PressOpenClose();
  EXPECT_TRUE(rig.server.Active());
  // The open that succeeds adds no report.
  EXPECT_EQ(rig.display.shown.size(), 1u);
}

TEST(FaultDrill, OpenCloseCyclesWithClientsLeakNoDescriptor) {
  ConsoleRig rig;
  const int port = FreePort();
  rig.port_box.text = std::to_string(port);
  const int before = OpenDescriptors();
  for (int cycle = 0; cycle < kOpenCloseCycles; ++cycle) {
    rig.PressOpenClose();
    ASSERT_TRUE(rig.server.Active()) << "cycle " << cycle;
    std::vector<LoopbackClient> clients(kClientsPerCycle);
    for (auto& client : clients) ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Connections() == kClientsPerCycle; })) << "cycle " << cycle;
    // Closing the listener drops both clients without any disconnect line, as the zero count at
    // the end checks.
    rig.PressOpenClose();
    ASSERT_FALSE(rig.server.Active());
  }
  const int after = OpenDescriptors();
  // Any descriptor kept by a cycle would make after exceed before.
  EXPECT_EQ(after, before);
  EXPECT_TRUE(rig.display.shown.empty());
  EXPECT_EQ(rig.Count("Some IP Connect!"), kOpenCloseCycles * kClientsPerCycle);
  EXPECT_EQ(rig.Count("Some IP Disonnect!"), 0);
  Figures("open/close churn", std::to_string(kOpenCloseCycles) + " cycles, " +
                                  std::to_string(kOpenCloseCycles * kClientsPerCycle) +
                                  " clients dropped, descriptors before " + std::to_string(before) + ", after " +
                                  std::to_string(after));
}

TEST(FaultDrill, LargeRandomStreamReassemblesFromTheHexLines) {
  constexpr std::uint32_t kSeed = 20240515;
  std::string stream(kRandomStreamBytes, '\0');
  std::mt19937 random(kSeed);
  // Each 32-bit draw fills four bytes, low byte first: 0x11223344 gives 44 33 22 11. The bound i +
  // k < size guards a tail shorter than four bytes.
  for (std::size_t i = 0; i < stream.size(); i += 4) {
    const auto word = static_cast<std::uint32_t>(random());
    for (std::size_t k = 0; k < 4 && i + k < stream.size(); ++k) stream[i + k] = static_cast<char>(word >> (8 * k));
  }
  ConsoleRig rig;
  LoopbackClient client(rig.OpenOnFreePort());
  ASSERT_TRUE(rig.RunUntilLines(2));
  rig.log.lines.clear();

  StreamCheck check(stream);
  std::size_t sent = 0;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::seconds(120);
  while (check.Verified() < stream.size() && check.Fault().empty() && Clock::now() < deadline) {
    // SendSome returns how much the socket took now, which may be less than offered.
    sent += client.SendSome(std::string_view(stream).substr(sent));
    // The loop waits 0 ms while data is still to go out, and 10 ms once all is sent, so the last
    // reads can arrive.
    rig.loop.RunOnce(std::chrono::milliseconds(sent < stream.size() ? 0 : 10));
    check.Take(rig.log.lines);
  }
  EXPECT_EQ(check.Fault(), "");
  EXPECT_EQ(check.Verified(), stream.size());
  EXPECT_TRUE(rig.display.shown.empty());
  Figures("random stream", std::to_string(check.Verified()) + " bytes (seed " + std::to_string(kSeed) +
                               ") verified from " + std::to_string(check.Blocks()) + " hex lines in " +
                               std::to_string(Seconds(Clock::now() - start)) + " s");
}

// A burst that fills the socket's receive buffer before the loop runs is
// logged in blocks of one read each, none larger than one read takes, so no
// log entry grows with the buffer.
TEST(FaultDrill, BurstIsLoggedInBoundedBlocks) {
  // The most one read takes, the bound every logged block must keep.
  constexpr std::size_t kMostPerRead = platform::TCustomWinSocket::kMostPerRead;
  std::string stream(std::size_t{4} << 20, '\0');
  std::mt19937 random(7);
  for (char& c : stream) c = static_cast<char>(random());
  ConsoleRig rig;
  LoopbackClient client(rig.OpenOnFreePort());
  ASSERT_TRUE(rig.RunUntilLines(2));
  rig.log.lines.clear();

  StreamCheck check(stream);
  std::size_t sent = 0;
  std::size_t largest = 0;
  std::size_t largest_burst = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  while (check.Verified() < stream.size() && check.Fault().empty() && Clock::now() < deadline) {
    // Fill the buffers while the loop waits, then let it read.
    std::size_t burst = 0;
    // Sends until SendSome returns 0, with the socket buffers full, so the bytes pile up before
    // the loop runs.
    for (std::size_t n; sent < stream.size() && (n = client.SendSome(std::string_view(stream).substr(sent))) > 0;) {
      sent += n;
      burst += n;
    }
    largest_burst = std::max(largest_burst, burst);
    rig.loop.RunOnce(std::chrono::milliseconds(10));
    // Block lines are at the even indexes, each followed by its hex line.
    for (std::size_t i = 0; i < rig.log.lines.size(); i += 2) largest = std::max(largest, rig.log.lines[i].size());
    check.Take(rig.log.lines);
  }
  EXPECT_EQ(check.Fault(), "");
  EXPECT_EQ(check.Verified(), stream.size());
  // The bursts must exceed one read, or the bound on block size would not be put to the test.
  EXPECT_GT(largest_burst, kMostPerRead);  // a single read could have taken more
  EXPECT_LE(largest, kMostPerRead);
  Figures("burst", std::to_string(stream.size()) + " bytes in " + std::to_string(check.Blocks()) +
                       " blocks, the largest " + std::to_string(largest) + " bytes, bursts of up to " +
                       std::to_string(largest_burst) + " bytes waiting");
}

}  // namespace
