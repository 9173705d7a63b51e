// The descriptors the listener leaves to the rest of the program: when
// clients would take them, the listener stops accepting, the clients beyond
// wait in the kernel's backlog, and they are accepted in the order they
// connected as soon as there is room again, whatever gives the room back.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <functional>
#include <numeric>

#include "platform/fd_limit.h"
#include "platform/socket_ops.h"
#include "tests/support/console_rig.h"
#include "tests/support/descriptors.h"

namespace {

using namespace testing_support;

constexpr int kRoom = 88;     // descriptors the limit leaves for the listener and the rest of the program
constexpr int kClients = 96;  // more than fit
constexpr int kLeastReserve = 16;  // the least the toolkit is promised
constexpr int kOwn = 4;       // descriptors the rest of the program holds and may give back
const std::string kExhausted = "Windows socket error: Too many open files (24), on API 'accept'";

int PeerPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
  return ntohs(address.sin_port);
}

// The client ends its stream but keeps its descriptor: this process holds
// both ends, and only the room the server gets back may count.
void Leave(const LoopbackClient& client) { ::shutdown(client.Fd(), SHUT_WR); }

std::vector<int> Range(int first, int last) {
  std::vector<int> range(static_cast<std::size_t>(last - first));
  std::iota(range.begin(), range.end(), first);
  return range;
}

// The console with its client sockets made first and every hole below them
// filled; the soft limit then leaves kRoom descriptors free. All clients
// connect: the listener holds what fits beside its reserve, the others wait.
class HeldAtTheReserve : public ::testing::Test {
 public:
  void SetUp() override {
    port_ = rig.OpenOnFreePort();
    clients.resize(kClients);
    for (auto& client : clients) ASSERT_TRUE(client.Prepare());
    own = OpenUpTo(kOwn);
    FillHoles();
    const long first_free = HighestDescriptor() + 1;
    limit = first_free + kRoom;
    ASSERT_TRUE(limit_.Set(limit));

    for (auto& client : clients) ASSERT_TRUE(client.Connect(port_));
    // The report comes when the listener stops.
    ASSERT_TRUE(rig.RunUntil([&] { return !rig.display.shown.empty(); }));
    rig.Settle();
    held = rig.Connections();
    ASSERT_GE(held, 3);
    ASSERT_LT(held, kClients);
  }

  // Which clients the listener holds, in its order (acceptance order).
  std::vector<int> Accepted() const {
    std::vector<int> accepted;
    for (int i = 0; i < rig.Connections(); ++i) {
      const int peer = PeerPort(rig.server.Socket()->Connections(i)->SocketHandle());
      int which = -1;
      for (std::size_t k = 0; k < clients.size(); ++k) {
        if (clients[k].Fd() >= 0 && platform::sockets::LocalPort(clients[k].Fd()) == peer) which = static_cast<int>(k);
      }
      accepted.push_back(which);
    }
    return accepted;
  }

  int Port() const { return port_; }

  ConsoleRig rig;
  std::vector<LoopbackClient> clients;
  std::vector<platform::UniqueFd> own;
  DescriptorLimitFor limit_;
  long limit = 0;
  int held = 0;

 private:
  void FillHoles() {
    const int highest = HighestDescriptor();
    for (;;) {
      platform::UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
      if (!fd.Valid() || fd.Get() > highest) break;
      holes_.push_back(std::move(fd));
    }
  }

  int port_ = -1;
  std::vector<platform::UniqueFd> holes_;
};

TEST_F(HeldAtTheReserve, LeavesTheReserveFreeAndLetsWaitingClientsInOneForOneInOrder) {
  EXPECT_EQ(Accepted(), Range(0, held));
  // The rest of the program finds the reserve free, and the listener took
  // all the room but that.
  const auto reserve = static_cast<int>(OpenUpTo(SIZE_MAX).size());
  EXPECT_GE(reserve, kLeastReserve);
  EXPECT_EQ(reserve, platform::DescriptorReserve(limit));
  EXPECT_EQ(held + reserve, kRoom);
  ASSERT_EQ(rig.display.shown.size(), 1u);
  EXPECT_EQ(rig.display.shown[0].text, kExhausted);

  // Each client that leaves lets exactly the next waiting one in.
  constexpr int kLeaving = 3;
  for (int k = 0; k < kLeaving; ++k) {
    Leave(clients[static_cast<std::size_t>(k)]);
    ASSERT_TRUE(rig.RunUntil([&] { return rig.Count("Some IP Connect!") == held + k + 1; })) << "leave " << k;
    rig.Settle();
    EXPECT_EQ(rig.Connections(), held) << "leave " << k;
    EXPECT_EQ(Accepted(), Range(k + 1, held + k + 1)) << "leave " << k;
  }

  // With the limit back, all the others are accepted, still in order.
  limit_.Restore();
  ASSERT_TRUE(rig.RunUntil([&] { return rig.Connections() == kClients - kLeaving; }));
  EXPECT_EQ(Accepted(), Range(kLeaving, kClients));
  EXPECT_EQ(rig.Count("Some IP Disonnect!"), kLeaving);
  EXPECT_EQ(CountLineFault(rig.log.lines), "");
  EXPECT_EQ(rig.display.shown.size(), 1u) << "the report comes once per opening";
}

// Whatever gives the room back, the listener starts accepting again.
struct RoomCase {
  const char* name;
  std::function<void(HeldAtTheReserve&)> make_room;
  bool drops_connections = false;  // the count starts again from the log's current end
};
void PrintTo(const RoomCase& c, std::ostream* os) { *os << c.name; }

class RoomComesBack : public HeldAtTheReserve, public ::testing::WithParamInterface<RoomCase> {};

TEST_P(RoomComesBack, TheNextWaitingClientIsAccepted) {
  const long connects = rig.Count("Some IP Connect!");
  const std::size_t counted_from = GetParam().drops_connections ? rig.log.lines.size() : 0;
  GetParam().make_room(*this);
  ASSERT_TRUE(rig.RunUntil([&] { return rig.Count("Some IP Connect!") > connects; }, std::chrono::seconds(5)));
  EXPECT_EQ(CountLineFault(rig.log.lines, counted_from), "");
  EXPECT_EQ(rig.display.shown.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, RoomComesBack,
    ::testing::Values(RoomCase{"AHeldClientLeaves", [](HeldAtTheReserve& held) { Leave(held.clients[0]); }},
                      // The toolkit closes files it held from before the clients came.
                      RoomCase{"TheRestOfTheProgramGivesDescriptorsBack", [](HeldAtTheReserve& held) { held.own.clear(); }},
                      RoomCase{"TheLimitIsRaised", [](HeldAtTheReserve& held) { held.limit_.Set(held.limit + kOwn); }},
                      // Every connection is dropped with the old listener;
                      // the new one accepts at once.
                      RoomCase{"TheListenerIsClosedAndOpenedAgain",
                               [](HeldAtTheReserve& held) {
                                 held.rig.PressOpenClose();
                                 held.rig.PressOpenClose();
                                 ASSERT_TRUE(held.rig.server.Active());
                                 held.clients.emplace_back(held.Port());
                               },
                               true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
