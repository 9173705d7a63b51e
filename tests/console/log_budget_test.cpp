// The log's memory budget against the real console over loopback: when the
// next block would not fit, every connection stops reading, once, with one
// report; the peers are held back by TCP; connects and disconnects are still
// logged until their room is used, and then new clients wait; Clear lets
// the rest in, and in the end every byte has been logged, in order within
// each connection, across as many clears as it took.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "console/log_budget.h"
#include "tests/support/console_rig.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// A FakeLog with a budget: it holds the bytes of its lines.
class BudgetLog : public FakeLog {
 public:
  explicit BudgetLog(console::LogBudget budget) : budget_(budget) {}
  // A block costs its bytes and its hex line's three per byte.
  bool RoomForBlock(std::size_t size) const override { return budget_.Fits(held_, 4 * size); }
  bool RoomForNotices(std::size_t /*entries*/, std::uint64_t bytes) const override {
    return budget_.FitsNotices(held_, bytes);
  }
  std::uint64_t HeldBytes() const override { return held_; }

 protected:
  void DoAdd(const std::string& entry) override {
    FakeLog::DoAdd(entry);
    held_ += entry.size();
  }
  void DoClear() override {
    FakeLog::DoClear();
    held_ = 0;
  }

 private:
  console::LogBudget budget_;
  std::uint64_t held_ = 0;
};

using BudgetRig = BasicConsoleRig<BudgetLog>;

constexpr std::uint64_t kBudget = 4u << 20;
constexpr std::uint64_t kMargin = 64 * 1024;
// Small socket buffers on both sides, so that the kernel soon holds the
// clients back.
constexpr int kSocketBuffer = 32 * 1024;

void ShrinkBuffer(int fd, int option) { ::setsockopt(fd, SOL_SOCKET, option, &kSocketBuffer, sizeof kSocketBuffer); }

// Every byte a peer sends carries the peer's number in its top bits (always
// 1xx), so a block can be traced to its connection and never reads as a
// notice.
std::string Stream(int peer, std::size_t size) {
  std::mt19937 random(static_cast<unsigned>(104729 * (peer + 1)));
  std::string out(size, '\0');
  for (char& byte : out) byte = static_cast<char>(0x80u | (static_cast<unsigned>(peer) << 5) | (random() & 0x1Fu));
  return out;
}

// The blocks of a transcript, appended to the stream of the peer each came
// from; notices are skipped. A block must be followed by its hex line.
std::vector<std::string> Received(const std::vector<std::string>& lines, int peers) {
  std::vector<std::string> got(static_cast<std::size_t>(peers));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.empty() || static_cast<unsigned char>(line[0]) < 0x80) continue;
    const auto peer = static_cast<std::size_t>((static_cast<unsigned char>(line[0]) >> 5) & 3);
    EXPECT_LT(peer, got.size());
    if (peer >= got.size()) continue;
    got[peer] += line;
    EXPECT_TRUE(i + 1 < lines.size() && lines[i + 1].size() == 3 * line.size()) << "a block without its hex line";
    ++i;
  }
  return got;
}

struct Flood {
  BudgetRig& rig;
  std::vector<LoopbackClient> clients;
  std::vector<std::string> streams;
  std::vector<std::size_t> sent;
  std::vector<std::string> transcript;  // every line logged, across clears

  Flood(BudgetRig& r, int port, int peers, std::size_t size) : rig(r), clients(static_cast<std::size_t>(peers)) {
    for (int p = 0; p < peers; ++p) {
      LoopbackClient& client = clients[static_cast<std::size_t>(p)];
      EXPECT_TRUE(client.Prepare());
      ShrinkBuffer(client.Fd(), SO_SNDBUF);
      EXPECT_TRUE(client.Connect(port));
      streams.push_back(Stream(p, size));
      sent.push_back(0);
    }
    EXPECT_TRUE(rig.RunUntil([&] { return rig.Connections() == peers; }));
    for (int p = 0; p < peers; ++p) ShrinkBuffer(rig.server.Socket()->Connections(p)->SocketHandle(), SO_RCVBUF);
  }
  // Offers each client's next bytes and runs the loop a little; returns
  // how many bytes the clients got out.
  std::size_t Step() {
    std::size_t moved = 0;
    for (std::size_t p = 0; p < clients.size(); ++p) {
      const std::string_view rest = std::string_view(streams[p]).substr(sent[p]);
      const std::size_t n = clients[p].SendSome(rest.substr(0, 256 * 1024));
      sent[p] += n;
      moved += n;
    }
    rig.RunUntil([] { return false; }, 2ms);
    return moved;
  }
  bool AllSent() const {
    for (std::size_t p = 0; p < clients.size(); ++p) {
      if (sent[p] < streams[p].size()) return false;
    }
    return true;
  }
  bool AllLogged() const {
    const std::vector<std::string> now = Received(rig.log.lines, static_cast<int>(clients.size()));
    for (std::size_t p = 0; p < clients.size(); ++p) {
      if (cleared[p] + now[p].size() < streams[p].size()) return false;
    }
    return true;
  }
  void ClearIntoTranscript() {
    const std::vector<std::string> now = Received(rig.log.lines, static_cast<int>(clients.size()));
    for (std::size_t p = 0; p < clients.size(); ++p) cleared[p] += now[p].size();
    transcript.insert(transcript.end(), rig.log.lines.begin(), rig.log.lines.end());
    rig.PressClear();
  }
  std::vector<std::size_t> cleared = std::vector<std::size_t>(8);  // bytes logged before the clears
};

bool IsFullReport(const CapturingDisplay::Shown& shown) { return shown.text.rfind("The log is full (", 0) == 0; }

TEST(LogBudget, ReadingWaitsForClearAndEveryByteArrivesInOrder) {
  BudgetRig rig(console::LogBudget(kBudget, kMargin));
  const int port = rig.OpenOnFreePort();
  // Far more than the kernel's buffers hold, so that TCP must hold the
  // peers back while the log is full, and many times what the log holds.
  constexpr std::size_t kStreamSize = 6u << 20;
  Flood flood(rig, port, 3, kStreamSize);
  ASSERT_TRUE(rig.RunUntilLines(6));

  // The first episode, looked at closely.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (rig.display.shown.empty() && std::chrono::steady_clock::now() < deadline) flood.Step();
  ASSERT_EQ(rig.display.shown.size(), 1u);
  EXPECT_TRUE(IsFullReport(rig.display.shown[0])) << rig.display.shown[0].text;
  EXPECT_TRUE(rig.server.Socket()->ReadingPaused());
  const std::size_t lines_at_stop = rig.log.lines.size();
  EXPECT_LE(rig.log.HeldBytes(), kBudget - kMargin);
  // The clients fill the kernel's buffers and then cannot send: held back,
  // not reset. The log does not grow meanwhile.
  int stalled_steps = 0;
  while (stalled_steps < 20 && std::chrono::steady_clock::now() < deadline) {
    stalled_steps = flood.Step() == 0 ? stalled_steps + 1 : 0;
  }
  EXPECT_EQ(stalled_steps, 20) << "the clients were never held back";
  EXPECT_EQ(rig.log.lines.size(), lines_at_stop);
  EXPECT_EQ(rig.display.shown.size(), 1u) << "a second report in the same episode";
  EXPECT_EQ(rig.Connections(), 3);

  // Clear lets the rest in, one episode after another.
  std::size_t clears = 0;
  std::chrono::nanoseconds longest_resume{0};
  while (!flood.AllLogged() && std::chrono::steady_clock::now() < deadline + 120s) {
    if (rig.display.shown.size() > clears) {
      flood.ClearIntoTranscript();
      ++clears;
      // What waited is read on the loop's next pass.
      const auto cleared = std::chrono::steady_clock::now();
      EXPECT_TRUE(rig.RunUntil([&] { return !rig.log.lines.empty(); }));
      longest_resume = std::max(longest_resume, std::chrono::steady_clock::now() - cleared);
    }
    flood.Step();
  }
  std::printf("[ figures  ] %zu clears; from Clear to the first block logged again: at most %.3f ms\n", clears,
              std::chrono::duration<double, std::milli>(longest_resume).count());
  rig.Settle();
  flood.transcript.insert(flood.transcript.end(), rig.log.lines.begin(), rig.log.lines.end());
  const std::vector<std::string> got = Received(flood.transcript, 3);
  for (std::size_t p = 0; p < 3; ++p) {
    EXPECT_EQ(got[p].size(), kStreamSize) << "peer " << p;
    EXPECT_TRUE(got[p] == flood.streams[p]) << "peer " << p << "'s bytes are out of order or altered";
  }
  // One report per episode, each a full log's.
  EXPECT_GE(clears, 10u);
  EXPECT_EQ(rig.display.shown.size(), clears);
  for (const auto& shown : rig.display.shown) EXPECT_TRUE(IsFullReport(shown)) << shown.text;
  EXPECT_EQ(rig.Connections(), 3);
  EXPECT_EQ(rig.Count("Some IP Disonnect!"), 0);
}

TEST(LogBudget, ConnectsAndDisconnectsAreLoggedWhileReadingWaits) {
  BudgetRig rig(console::LogBudget(kBudget, kMargin));
  const int port = rig.OpenOnFreePort();
  Flood flood(rig, port, 1, 8u << 20);
  ASSERT_TRUE(rig.RunUntilLines(2));
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (rig.display.shown.empty() && std::chrono::steady_clock::now() < deadline) flood.Step();
  ASSERT_TRUE(rig.server.Socket()->ReadingPaused());
  const std::size_t at_stop = rig.log.lines.size();

  // A client that comes and goes while reading waits: both lines, in the
  // margin kept for them.
  LoopbackClient visitor(port);
  ASSERT_TRUE(rig.RunUntilLines(at_stop + 2));
  EXPECT_EQ(rig.log.lines[at_stop], "Some IP Connect!");
  EXPECT_EQ(rig.log.lines[at_stop + 1], "2");
  visitor.Close();
  ASSERT_TRUE(rig.RunUntilLines(at_stop + 3));
  EXPECT_EQ(rig.log.lines[at_stop + 2], "Some IP Disonnect!");
  EXPECT_GT(rig.log.HeldBytes(), kBudget - kMargin - 4 * platform::TCustomWinSocket::kMostPerRead);

  // One that resets: its disconnect, and the reset's report.
  LoopbackClient resetter(port);
  ASSERT_TRUE(rig.RunUntilLines(at_stop + 5));
  resetter.Reset();
  ASSERT_TRUE(rig.RunUntilLines(at_stop + 6));
  EXPECT_EQ(rig.log.lines[at_stop + 5], "Some IP Disonnect!");
  ASSERT_EQ(rig.display.shown.size(), 2u);
  EXPECT_EQ(rig.display.shown[1].text, "Asynchronous socket error 104.");
  const std::size_t before_talker = rig.log.lines.size();

  // A client that leaves with bytes unread: its disconnect waits for them.
  LoopbackClient talker(port);
  ASSERT_TRUE(rig.RunUntilLines(before_talker + 2));
  talker.Send(std::string(100, '\x9F'));
  talker.Close();
  rig.Settle(600ms);  // time for its close to be noticed
  EXPECT_EQ(rig.log.lines.size(), before_talker + 2);
  EXPECT_EQ(rig.Count("Some IP Disonnect!"), 2);

  // After Clear its bytes come, then its disconnect.
  flood.ClearIntoTranscript();
  ASSERT_TRUE(rig.RunUntil([&] { return rig.Count("Some IP Disonnect!") == 1; }));
  const auto bye = std::find(rig.log.lines.begin(), rig.log.lines.end(), "Some IP Disonnect!");
  const auto talk = std::find(rig.log.lines.begin(), rig.log.lines.end(), std::string(100, '\x9F'));
  ASSERT_NE(talk, rig.log.lines.end());
  EXPECT_LT(talk, bye);
  EXPECT_EQ(rig.display.shown.size(), 2u);
}

int PortOf(int fd, bool peer) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  auto* where = reinterpret_cast<sockaddr*>(&address);
  if ((peer ? ::getpeername(fd, where, &length) : ::getsockname(fd, where, &length)) != 0) return -1;
  return ntohs(address.sin_port);
}

// Clients that come and go while reading waits: their lines use the room
// kept for notices, and once it is used up the listener stops accepting,
// the log staying within its budget. Clients already in keep their
// disconnect lines; new ones wait in the kernel and come in, in the order
// they connected, after Clear.
TEST(LogBudget, ConnectsWaitInTheKernelOnceTheNoticesHaveUsedTheirRoom) {
  constexpr std::uint64_t kTotal = 32 * 1024;
  constexpr std::uint64_t kNotices = 8 * 1024;
  BudgetRig rig(console::LogBudget(kTotal, kNotices));
  const int port = rig.OpenOnFreePort();
  Flood flood(rig, port, 1, 1u << 20);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (rig.display.shown.empty() && std::chrono::steady_clock::now() < deadline) flood.Step();
  ASSERT_TRUE(rig.server.Socket()->ReadingPaused());
  std::vector<LoopbackClient> stayers(3);
  for (LoopbackClient& stayer : stayers) ASSERT_TRUE(stayer.Connect(port));
  ASSERT_TRUE(rig.RunUntil([&] { return rig.Connections() == 4; }));

  // Churn: each visitor connects and leaves, until accepting stops.
  int cycles = 0;
  while (!rig.server.Socket()->AcceptingPaused() && cycles < 2000) {
    const std::size_t before = rig.log.lines.size();
    LoopbackClient visitor(port);
    ASSERT_TRUE(rig.RunUntil([&] { return rig.log.lines.size() == before + 2; }));
    const bool stopped = rig.server.Socket()->AcceptingPaused();
    visitor.Close();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.log.lines.size() == before + 3; }));
    if (stopped) break;
    ++cycles;
  }
  ASSERT_TRUE(rig.server.Socket()->AcceptingPaused()) << "still accepting after " << cycles << " cycles";
  EXPECT_GT(cycles, 50) << "the room kept for notices was hardly used";
  EXPECT_LE(rig.log.HeldBytes(), kTotal);
  EXPECT_EQ(rig.display.shown.size(), 1u) << "reading had stopped already: no second report";
  const std::size_t lines_at_stop = rig.log.lines.size();
  const int open_at_stop = rig.Connections();

  // New clients wait in the kernel, in order; the log does not grow.
  std::vector<LoopbackClient> waiting(5);
  std::vector<int> waiting_ports;
  for (LoopbackClient& client : waiting) {
    ASSERT_TRUE(client.Connect(port));
    waiting_ports.push_back(PortOf(client.Fd(), false));
  }
  rig.Settle(300ms);
  EXPECT_EQ(rig.log.lines.size(), lines_at_stop);
  EXPECT_EQ(rig.Connections(), open_at_stop);

  // Clients already in still give their disconnect lines, within budget.
  for (LoopbackClient& stayer : stayers) stayer.Close();
  ASSERT_TRUE(rig.RunUntil([&] { return rig.log.lines.size() == lines_at_stop + 3; }));
  EXPECT_EQ(rig.log.lines.back(), "Some IP Disonnect!");
  EXPECT_LE(rig.log.HeldBytes(), kTotal);
  EXPECT_EQ(CountLineFault(rig.log.lines), "");

  // Clear lets the waiting clients in, in the order they connected.
  rig.PressClear();
  EXPECT_FALSE(rig.server.Socket()->AcceptingPaused());
  const int open_after = open_at_stop - 3;
  ASSERT_TRUE(rig.RunUntil([&] { return rig.Connections() == open_after + 5; }));
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(PortOf(rig.server.Socket()->Connections(open_after + k)->SocketHandle(), true), waiting_ports[static_cast<std::size_t>(k)])
        << "waiting client " << k << " came in out of order";
  }
  std::vector<std::string> counts;
  for (std::size_t i = 0; i + 1 < rig.log.lines.size(); ++i) {
    if (rig.log.lines[i] == "Some IP Connect!") counts.push_back(rig.log.lines[i + 1]);
  }
  std::vector<std::string> expected;
  for (int k = 1; k <= 5; ++k) expected.push_back(std::to_string(open_after + k));
  EXPECT_EQ(counts, expected);
}

// Whatever stops accepting ends with the listener: opened again, it accepts.
TEST(LogBudget, ClosingTheListenerEndsThePauseOfAccepting) {
  BudgetRig rig(console::LogBudget(256 * 1024, 8 * 1024));
  const int port = rig.OpenOnFreePort();
  rig.server.Socket()->PauseAccepting();
  LoopbackClient early(port);
  rig.Settle(200ms);
  EXPECT_EQ(rig.Connections(), 0);
  rig.PressOpenClose();
  rig.PressOpenClose();
  ASSERT_TRUE(rig.server.Active());
  EXPECT_FALSE(rig.server.Socket()->AcceptingPaused());
  LoopbackClient late(port);
  EXPECT_TRUE(rig.RunUntil([&] { return rig.Connections() == 1; }));
}

}  // namespace
