// Hostile and broken peers against the real console over loopback: urgent
// bytes, half-closes, resets in the middle of traffic, connections that die
// before they are accepted, several clients trickling at once. Whatever a
// peer does, the loop must go idle, every byte must be logged once and in
// order within its own connection's blocks, the count lines must agree with
// the connect and disconnect lines, a leaving peer must cost one disconnect
// line and at most one report, and Close must leave no descriptor behind.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "console/test_frame.h"
#include "tests/support/console_rig.h"
#include "tests/support/hex_decode.h"
#include "tests/support/process_usage.h"

namespace {

using namespace testing_support;

// Every byte a peer sends carries the peer's number in its top three bits
// (always 1xx), so a block can be traced to one connection and never looks
// like a connect, count or disconnect line.
constexpr int kMaxPeers = 4;
char Tagged(int peer, unsigned low) { return static_cast<char>(0x80u | (static_cast<unsigned>(peer) << 5) | (low & 0x1Fu)); }
int PeerOf(char byte) {
  const auto value = static_cast<unsigned char>(byte);
  return value < 0x80 ? -1 : (value >> 5) & 3;
}

struct Peer {
  Peer(int index, std::size_t capacity) : number(index), stream(capacity, '\0') {
    std::mt19937 random(static_cast<unsigned>(7919 * (index + 1)));
    for (char& byte : stream) byte = Tagged(index, static_cast<unsigned>(random()));
  }

  // Sends the next count bytes of the stream, all of them; with MSG_OOB the
  // last one is urgent.
  void Next(std::size_t count, int flags = 0) {
    const std::size_t end = sent + count;
    while (sent < end) {
      const ssize_t done = ::send(socket.Fd(), stream.data() + sent, end - sent, flags | MSG_NOSIGNAL);
      ASSERT_GT(done, 0) << "peer " << number << " could not send";
      sent += static_cast<std::size_t>(done);
    }
  }
  // Sends what the socket takes now of the next count bytes.
  void Offer(std::size_t count, int flags = 0) {
    count = std::min(count, stream.size() - sent);
    const ssize_t done = ::send(socket.Fd(), stream.data() + sent, count, flags | MSG_NOSIGNAL | MSG_DONTWAIT);
    if (done > 0) sent += static_cast<std::size_t>(done);
  }
  void Leave() {
    socket.Close();
    left = true;
  }
  void Reset() {
    socket.Reset();
    left = reset = true;
  }

  int number;
  LoopbackClient socket;
  std::string stream;    // what this peer sends, in order
  std::size_t sent = 0;  // how much of it has gone out
  bool left = false;     // closed by the peer
  bool reset = false;    // left with a reset, which may drop what was in flight
};

// Reads the log as it grows: connect lines with their count, disconnect
// lines, and (block, hex line) pairs whose bytes go to the peer they belong to.
class LogReader {
 public:
  void Take(const std::vector<std::string>& lines) {
    while (at_ < lines.size() && fault_.empty()) {
      const std::string& line = lines[at_];
      if (line == "Some IP Connect!") {
        if (at_ + 1 >= lines.size()) return;  // its count comes in the same event
        ++connects_;
        if (lines[at_ + 1] != std::to_string(connects_ - disconnects_)) {
          fault_ = "count line '" + lines[at_ + 1] + "' after " + std::to_string(connects_) + " connects and " +
                   std::to_string(disconnects_) + " disconnects";
        }
        at_ += 2;
      } else if (line == "Some IP Disonnect!") {
        ++disconnects_;
        ++at_;
      } else {
        if (at_ + 1 >= lines.size()) return;
        const auto decoded = DecodeHexLine(lines[at_ + 1]);
        const int peer = line.empty() ? -1 : PeerOf(line[0]);
        if (line.empty()) {
          fault_ = "empty block at line " + std::to_string(at_);
        } else if (!decoded || *decoded != line) {
          fault_ = "hex line " + std::to_string(at_ + 1) + " does not match its block";
        } else if (peer < 0 || std::any_of(line.begin(), line.end(), [&](char b) { return PeerOf(b) != peer; })) {
          fault_ = "block at line " + std::to_string(at_) + " mixes connections or is no peer's";
        } else {
          logged_[static_cast<std::size_t>(peer)] += line;
          ++blocks_;
        }
        at_ += 2;
      }
    }
  }

  long Connects() const { return connects_; }
  long Disconnects() const { return disconnects_; }
  long Blocks() const { return blocks_; }
  const std::string& Logged(int peer) const { return logged_[static_cast<std::size_t>(peer)]; }
  const std::string& Fault() const { return fault_; }

 private:
  std::size_t at_ = 0;
  long connects_ = 0;
  long disconnects_ = 0;
  long blocks_ = 0;
  std::array<std::string, kMaxPeers> logged_;
  std::string fault_;
};

class Drill {
 public:
  Drill() : port(rig.OpenOnFreePort()) {}

  // Connects a new peer; unless told not to, waits until the server has
  // accepted it.
  Peer& Connect(std::size_t capacity = 4096, int receive_buffer = 0, bool wait = true) {
    auto peer = std::make_unique<Peer>(static_cast<int>(peers.size()), capacity);
    EXPECT_TRUE(peer->socket.Prepare());
    if (receive_buffer > 0) peer->socket.SetReceiveBuffer(receive_buffer);
    EXPECT_TRUE(peer->socket.Connect(port));
    const int before = rig.Connections();
    if (wait) {
      EXPECT_TRUE(rig.RunUntil([&] { return rig.Connections() > before; }));
    }
    peers.push_back(std::move(peer));
    return *peers.back();
  }
  void Pump() { rig.loop.RunOnce(std::chrono::milliseconds(0)); }
  // The server-side socket of the connection accepted last.
  platform::TCustomWinSocket* Last() { return rig.server.Socket()->Connections(rig.Connections() - 1); }

  ConsoleRig rig;
  int port;
  std::vector<std::unique_ptr<Peer>> peers;
};

struct HostileCase {
  const char* name;
  std::function<void(Drill&)> act;
  std::size_t reports_at_most = 0;
  bool every_peer_accepted = true;  // false: a peer gone before accept may leave no line at all
};
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostilePeerTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostilePeerTest, LoopGoesIdleEveryByteIsLoggedOnceAndNothingLeaks) {
  const int descriptors_before = OpenDescriptors();
  {
    Drill drill;
    ConsoleRig& rig = drill.rig;
    GetParam().act(drill);
    if (HasFatalFailure()) return;

    LogReader reader;
    auto staying = [&] {
      return std::count_if(drill.peers.begin(), drill.peers.end(), [](const auto& p) { return !p->left; });
    };
    auto all_logged = [&] {
      reader.Take(rig.log.lines);
      if (!reader.Fault().empty()) return true;  // reported below
      if (rig.Connections() != staying()) return false;
      return std::all_of(drill.peers.begin(), drill.peers.end(), [&](const auto& p) {
        return p->reset || reader.Logged(p->number).size() >= p->sent;
      });
    };
    EXPECT_TRUE(rig.RunUntil(all_logged)) << rig.Connections() << " connections, " << staying() << " peers staying";

    // Idle: nothing more is logged and the loop does not burn CPU.
    rig.Settle(std::chrono::milliseconds(100));
    const std::size_t lines = rig.log.lines.size();
    const double cpu_before = CpuSeconds();
    rig.Settle(std::chrono::milliseconds(200));
    const double cpu = CpuSeconds() - cpu_before;
    EXPECT_EQ(rig.log.lines.size(), lines) << "the loop kept logging";
    EXPECT_LT(cpu, 0.1) << "the loop spins: " << cpu << " s of CPU in 0.2 s";
    reader.Take(rig.log.lines);

    EXPECT_EQ(reader.Fault(), "");
    EXPECT_EQ(rig.Connections(), staying());
    if (GetParam().every_peer_accepted) {
      EXPECT_EQ(reader.Connects(), static_cast<long>(drill.peers.size()));
    } else {
      EXPECT_LE(reader.Connects(), static_cast<long>(drill.peers.size()));
    }
    EXPECT_EQ(reader.Disconnects(), reader.Connects() - rig.Connections()) << "a disconnect line missing or doubled";
    std::size_t verified = 0;
    for (const auto& peer : drill.peers) {
      const std::string sent = peer->stream.substr(0, peer->sent);
      const std::string& logged = reader.Logged(peer->number);
      if (peer->reset) {
        EXPECT_LE(logged.size(), sent.size()) << "peer " << peer->number;
        EXPECT_TRUE(sent.compare(0, logged.size(), logged) == 0) << "peer " << peer->number << " logged out of order";
      } else {
        EXPECT_TRUE(logged == sent) << "peer " << peer->number << " sent " << sent.size() << " bytes, "
                                    << logged.size() << " logged";
      }
      verified += logged.size();
    }
    std::string reports;
    for (const auto& shown : rig.display.shown) reports += " [" + shown.text + "]";
    EXPECT_LE(rig.display.shown.size(), GetParam().reports_at_most) << "reports:" << reports;

    rig.PressOpenClose();
    EXPECT_FALSE(rig.server.Active());
    EXPECT_EQ(rig.loop.WatchCount(), 0u);
    drill.peers.clear();
    std::printf("[ figures  ] %s: %zu bytes verified in %ld blocks, %ld connects, %ld disconnects, CPU %.3f s idle,"
                " reports:%s\n",
                GetParam().name, verified, reader.Blocks(), reader.Connects(), reader.Disconnects(), cpu,
                reports.empty() ? " none" : reports.c_str());
  }
  EXPECT_EQ(OpenDescriptors(), descriptors_before);
}

void Shutdown(Peer& peer, int how) { ASSERT_EQ(::shutdown(peer.socket.Fd(), how), 0); }

const HostileCase kCases[] = {
    {"UrgentFirstByte",
     [](Drill& d) {
       Peer& p = d.Connect();
       p.Next(1, MSG_OOB);
       p.Next(5);
     }},
    {"UrgentBetweenData",
     [](Drill& d) {
       Peer& p = d.Connect();
       p.Next(3);
       p.Next(1, MSG_OOB);
       p.Next(3);
     }},
    {"SeveralUrgentInARow",
     [](Drill& d) {
       Peer& p = d.Connect();
       p.Next(2);
       for (int i = 0; i < 3; ++i) p.Next(1, MSG_OOB);
       p.Next(2);
     }},
    {"UrgentLastThenFin",
     [](Drill& d) {
       Peer& p = d.Connect();
       p.Next(3);
       p.Next(1, MSG_OOB);
       p.Leave();
     }},
    // Urgent pointers that point ahead of the data received so far.
    {"LargeUrgentSends",
     [](Drill& d) {
       Peer& p = d.Connect(std::size_t{1} << 20);
       for (int round = 0; round < 100000 && p.sent < p.stream.size(); ++round) {
         p.Offer(200'000, MSG_OOB);
         d.Pump();
       }
       ASSERT_EQ(p.sent, p.stream.size());
     }},
    // The server closes on end of stream; the peer sees its side closed.
    {"ShutWriteAtOnce",
     [](Drill& d) {
       Peer& p = d.Connect();
       p.Next(4);
       Shutdown(p, SHUT_WR);
       p.left = true;
       ASSERT_TRUE(d.rig.RunUntil([&] { return d.rig.Connections() == 0; }));
       EXPECT_TRUE(p.socket.WaitClosed());
     }},
    // Not reading is invisible to the server: the connection stays and Tx
    // goes out without a failure.
    {"ShutReadAndStay",
     [](Drill& d) {
       Peer& p = d.Connect();
       Shutdown(p, SHUT_RD);
       p.Next(3);
       d.rig.PressTx();
       p.Next(3);
     }},
    // Leaving with the frame unread turns the close into a reset.
    {"ShutReadTxThenLeave",
     [](Drill& d) {
       Peer& p = d.Connect();
       Shutdown(p, SHUT_RD);
       p.Next(3);
       d.rig.PressTx();
       d.rig.Settle(std::chrono::milliseconds(20));
       p.Leave();
     },
     1},
    {"ResetInTheMiddleOfALargeSend",
     [](Drill& d) {
       Peer& p = d.Connect(std::size_t{4} << 20);
       for (int round = 0; round < 100000 && p.sent < p.stream.size() / 4; ++round) {
         p.Offer(64 * 1024);
         d.Pump();
       }
       p.Offer(1 << 20);  // more in flight, likely unread when the reset comes
       p.Reset();
     },
     1},
    // Reset with frames queued on the server, then more Tx presses before
    // the loop has noticed.
    {"ResetWithTxBacklog",
     [](Drill& d) {
       Peer& p = d.Connect(4096, 4096);
       ShrinkSendBuffer(d.Last()->SocketHandle());
       p.Next(2);
       for (int i = 0; i < 2000; ++i) {
         d.rig.PressTx();
         if (i % 100 == 0) d.Pump();
       }
       ASSERT_GT(d.Last()->PendingOutput(), 0u) << "no Tx backlog built up";
       p.Reset();
       for (int i = 0; i < 3; ++i) d.rig.PressTx();
     },
     1},
    // Gone before the server accepts: closed, reset, and closed after data.
    {"GoneBeforeAccept",
     [](Drill& d) {
       Peer& closed = d.Connect(4096, 0, false);
       closed.Leave();
       Peer& reset = d.Connect(4096, 0, false);
       reset.Reset();
       Peer& spoke = d.Connect(4096, 0, false);
       spoke.Next(5);
       spoke.Leave();
     },
     1, false},
    // Tiny writes from several peers at once, two of them leaving at the end.
    {"InterleavedTinyWrites",
     [](Drill& d) {
       for (int i = 0; i < kMaxPeers; ++i) d.Connect(16 * 1024);
       std::mt19937 random(42);
       for (int round = 0; round < 2000; ++round) {
         for (auto& peer : d.peers) peer->Next(1 + random() % 3, random() % 8 == 0 ? MSG_OOB : 0);
         d.Pump();
       }
       d.peers[1]->Leave();
       d.peers[2]->Leave();
     }},
};

INSTANTIATE_TEST_SUITE_P(Behaviours, HostilePeerTest, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
