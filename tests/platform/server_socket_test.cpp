#include "platform/server_socket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/epoll_loop.h"
#include "tests/support/fakes.h"
#include "tests/support/loopback.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// A listener on the headless loop, open on a free port.
struct ListenerRig {
  ListenerRig() {
    server->Port = FreePort();
    server->SetActive(true);
  }
  int Connections() const { return server->Socket()->ActiveConnections(); }

  CapturingDisplay display;
  platform::ErrorReport report{"t", display};
  platform::EpollLoop loop{report};
  std::unique_ptr<platform::TServerSocket> server = std::make_unique<platform::TServerSocket>(loop);
};

// Handlers may shut the listener down from inside any client event,
// including the one of the connection being handled.
TEST(ServerSocketTest, ClientEventHandlersMayCloseTheListener) {
  enum Event { kConnect, kRead, kDisconnect };
  struct Case {
    const char* name;
    Event event;
  };
  for (const Case c : {Case{"connect", kConnect}, Case{"read", kRead}, Case{"disconnect", kDisconnect}}) {
    SCOPED_TRACE(c.name);
    ListenerRig rig;
    platform::TServerSocket& server = *rig.server;
    int events = 0;
    auto close_listener = [&](platform::TObject*, platform::TCustomWinSocket*) {
      ++events;
      server.SetActive(false);
    };
    if (c.event == kConnect) server.OnClientConnect = close_listener;
    if (c.event == kRead) server.OnClientRead = close_listener;
    if (c.event == kDisconnect) server.OnClientDisconnect = close_listener;
    LoopbackClient first(server.Port);
    LoopbackClient second(server.Port);
    if (c.event != kConnect) {
      ASSERT_TRUE(rig.loop.RunUntil([&] { return rig.Connections() == 2; }));
    }
    if (c.event == kRead) first.Send("x");
    if (c.event == kDisconnect) first.Close();
    ASSERT_TRUE(rig.loop.RunUntil([&] { return events == 1; }));
    rig.loop.RunOnce(0ms);
    EXPECT_FALSE(server.Active());
    EXPECT_EQ(rig.Connections(), 0);
    EXPECT_TRUE(second.WaitClosed());
    EXPECT_EQ(events, 1);
    EXPECT_TRUE(rig.display.shown.empty());
    EXPECT_EQ(rig.loop.WatchCount(), 0u);
  }
}

// Close stops watching and closes the descriptor at once; the connection
// stays in the list until, one pass of the loop later, it leaves it and
// raises its disconnect event, once.
TEST(ServerSocketTest, CloseDropsTheDescriptorAtOnceAndTheConnectionLeavesOnTheNextPass) {
  ListenerRig rig;
  int disconnects = 0;
  int listed_at_event = -1;
  rig.server->OnClientDisconnect = [&](platform::TObject*, platform::TCustomWinSocket*) {
    ++disconnects;
    listed_at_event = rig.Connections();
  };
  LoopbackClient client(rig.server->Port);
  ASSERT_TRUE(rig.loop.RunUntil([&] { return rig.Connections() == 1; }));
  platform::TCustomWinSocket* connection = rig.server->Socket()->Connections(0);
  const std::size_t watches = rig.loop.WatchCount();

  connection->Close();
  EXPECT_FALSE(connection->Connected());
  EXPECT_EQ(rig.loop.WatchCount(), watches - 1);
  EXPECT_TRUE(client.WaitClosed()) << "the peer did not see the end of the stream";
  EXPECT_EQ(rig.Connections(), 1);
  EXPECT_EQ(disconnects, 0);
  connection->Close();
  EXPECT_EQ(connection->SendText("frame"), 0u) << "a closed connection sends nothing";

  rig.loop.RunOnce(0ms);
  EXPECT_EQ(disconnects, 1);
  EXPECT_EQ(listed_at_event, 0) << "out of the list before its event";
  EXPECT_EQ(rig.Connections(), 0);
  rig.loop.RunOnce(0ms);
  EXPECT_EQ(disconnects, 1);
  EXPECT_TRUE(rig.display.shown.empty());
}

// A listener that closes, or goes, before the pass on which a closed
// connection would leave takes it along without an event.
TEST(ServerSocketTest, ListenerGoneBeforeTheNextPassRaisesNoDisconnectEvent) {
  struct Case {
    const char* name;
    void (*end)(ListenerRig&);
  };
  for (const Case c : {Case{"closed", [](ListenerRig& rig) { rig.server->SetActive(false); }},
                       Case{"destroyed", [](ListenerRig& rig) { rig.server.reset(); }}}) {
    SCOPED_TRACE(c.name);
    ListenerRig rig;
    int disconnects = 0;
    rig.server->OnClientDisconnect = [&](platform::TObject*, platform::TCustomWinSocket*) { ++disconnects; };
    LoopbackClient client(rig.server->Port);
    ASSERT_TRUE(rig.loop.RunUntil([&] { return rig.Connections() == 1; }));
    rig.server->Socket()->Connections(0)->Close();
    c.end(rig);
    rig.loop.RunOnce(0ms);
    rig.loop.RunOnce(0ms);
    EXPECT_EQ(disconnects, 0);
    EXPECT_TRUE(rig.display.shown.empty());
    EXPECT_EQ(rig.loop.WatchCount(), 0u);
  }
}


// A read handler that takes less than what arrived gets the rest on later
// read events, in order and before anything sent after it, even when the
// peer sends nothing more; bytes a failing handler did not get to are not
// lost either; and the end of the stream comes after every byte.
TEST(ServerSocketTest, BytesAHandlerLeavesComeBackInOrder) {
  struct Case {
    const char* name;
    std::size_t per_event;  // the most the handler takes per event
    bool fail_first;        // the first event's handler throws before taking anything
  };
  for (const Case c : {Case{"two bytes per event", 2, false}, Case{"one byte per event", 1, false},
                       Case{"a failing handler first", 64, true}}) {
    SCOPED_TRACE(c.name);
    ListenerRig rig;
    std::string received;
    int events = 0;
    int disconnects = 0;
    rig.server->OnClientRead = [&](platform::TObject*, platform::TCustomWinSocket* socket) {
      if (events++ == 0 && c.fail_first) throw std::runtime_error("handler failed");
      char room[64];
      const std::size_t got = socket->ReceiveBuf(room, std::min(c.per_event, socket->ReceiveLength()));
      received.append(room, got);
    };
    rig.server->OnClientDisconnect = [&](platform::TObject*, platform::TCustomWinSocket*) { ++disconnects; };
    LoopbackClient client(rig.server->Port);
    ASSERT_TRUE(rig.loop.RunUntil([&] { return rig.Connections() == 1; }));
    client.Send("abcdef");
    ASSERT_TRUE(rig.loop.RunUntil([&] { return received == "abcdef"; })) << received;
    client.Send("gh");
    client.Close();
    ASSERT_TRUE(rig.loop.RunUntil([&] { return disconnects == 1; }));
    EXPECT_EQ(received, "abcdefgh");
    EXPECT_EQ(rig.display.shown.size(), c.fail_first ? 1u : 0u);
  }
}


// A read handler that fails every time is called once a pass with the
// same bytes, however many more arrive meanwhile, and nothing piles up in
// the loop; once it takes them, the rest follows in order.
TEST(ServerSocketTest, AHandlerThatKeepsFailingIsCalledOncePerPass) {
  ListenerRig rig;
  bool failing = true;
  int calls = 0;
  std::string received;
  rig.server->OnClientRead = [&](platform::TObject*, platform::TCustomWinSocket* socket) {
    ++calls;
    if (failing) throw std::runtime_error("handler failed");
    std::string block(socket->ReceiveLength(), '\0');
    block.resize(socket->ReceiveBuf(block.data(), block.size()));
    received += block;
  };
  LoopbackClient client(rig.server->Port);
  ASSERT_TRUE(rig.loop.RunUntil([&] { return rig.Connections() == 1; }));
  const std::string sent(200000, 'x');
  client.Send(sent);
  ASSERT_TRUE(rig.loop.RunUntil([&] { return calls > 0; }));
  constexpr int kPasses = 200;
  const int before = calls;
  for (int i = 0; i < kPasses; ++i) rig.loop.RunOnce(0ms);
  EXPECT_LE(calls - before, kPasses + 1);
  failing = false;
  ASSERT_TRUE(rig.loop.RunUntil([&] { return received.size() == sent.size(); }));
  EXPECT_EQ(received, sent);
}

// A read handler may close its connection and run the loop until the
// connection has left the list (and been let go) before it returns.
TEST(ServerSocketTest, AReadHandlerMayCloseItsConnectionAndRunTheLoop) {
  ListenerRig rig;
  int disconnects = 0;
  rig.server->OnClientDisconnect = [&](platform::TObject*, platform::TCustomWinSocket*) { ++disconnects; };
  rig.server->OnClientRead = [&](platform::TObject*, platform::TCustomWinSocket* socket) {
    char room[4];
    socket->ReceiveBuf(room, 1);  // leaves bytes behind
    socket->Close();
    rig.loop.RunUntil([&] { return disconnects == 1; }, 1s);
  };
  LoopbackClient client(rig.server->Port);
  ASSERT_TRUE(rig.loop.RunUntil([&] { return rig.Connections() == 1; }));
  client.Send("abcdef");
  ASSERT_TRUE(rig.loop.RunUntil([&] { return disconnects == 1; }));
  rig.loop.RunOnce(0ms);
  EXPECT_EQ(rig.Connections(), 0);
  EXPECT_TRUE(rig.display.shown.empty());
  EXPECT_EQ(rig.loop.WatchCount(), 1u);  // the listener's
}

// The states a connection passes through, as its events and the listener
// see them: paused while a block its handler left waits, closed until its
// disconnect event, then out of the list, or dropped with the listener.
TEST(ServerSocketTest, AConnectionsStateFollowsItsLife) {
  using State = platform::TCustomWinSocket::State;
  ListenerRig rig;
  std::vector<State> at_connect, at_disconnect;
  std::string received;
  rig.server->OnClientConnect = [&](platform::TObject*, platform::TCustomWinSocket* s) {
    at_connect.push_back(s->GetState());
  };
  rig.server->OnClientDisconnect = [&](platform::TObject*, platform::TCustomWinSocket* s) {
    at_disconnect.push_back(s->GetState());
  };
  std::vector<State> at_read;
  rig.server->OnClientRead = [&](platform::TObject*, platform::TCustomWinSocket* s) {
    at_read.push_back(s->GetState());
    char room[1];
    received.append(room, s->ReceiveBuf(room, 1));  // one byte per event
  };
  LoopbackClient leaving(rig.server->Port);
  LoopbackClient closed_here(rig.server->Port);
  LoopbackClient dropped(rig.server->Port);
  ASSERT_TRUE(rig.loop.RunUntil([&] { return rig.Connections() == 3; }));
  EXPECT_EQ(at_connect, (std::vector<State>(3, State::kReading)));
  platform::TCustomWinSocket& first = *rig.server->Socket()->Connections(0);

  leaving.Send("ab");
  ASSERT_TRUE(rig.loop.RunUntil([&] { return received == "ab"; }));
  // "b" waits for an event of its own, and nothing is read meanwhile.
  EXPECT_EQ(at_read, (std::vector<State>{State::kReading, State::kPaused}));
  EXPECT_EQ(first.GetState(), State::kReading);
  leaving.Close();
  ASSERT_TRUE(rig.loop.RunUntil([&] { return at_disconnect.size() == 1; }));

  platform::TCustomWinSocket& second = *rig.server->Socket()->Connections(0);
  second.Close();
  EXPECT_EQ(second.GetState(), State::kClosed);
  EXPECT_EQ(rig.Connections(), 2) << "listed until its disconnect event";
  ASSERT_TRUE(rig.loop.RunUntil([&] { return at_disconnect.size() == 2; }));
  EXPECT_EQ(at_disconnect, (std::vector<State>(2, State::kLeft)));

  platform::TCustomWinSocket& third = *rig.server->Socket()->Connections(0);
  rig.server->SetActive(false);
  EXPECT_EQ(third.GetState(), State::kDropped);  // let go one pass later
  EXPECT_FALSE(third.Connected());
  rig.loop.RunOnce(0ms);
  EXPECT_EQ(at_disconnect.size(), 2u);
  EXPECT_TRUE(rig.display.shown.empty());
}

}  // namespace
