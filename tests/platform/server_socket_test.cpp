#include "platform/server_socket.h"

#include <gtest/gtest.h>

#include "platform/poll_loop.h"
#include "tests/support/fakes.h"
#include "tests/support/loopback.h"

namespace {

using namespace testing_support;

// Handlers may shut the listener down from inside a client event; the
// connection being handled must not touch the list the listener emptied.
TEST(ServerSocketTest, ClientEventHandlersMayCloseTheListener) {
  struct Case {
    const char* name;
    bool close_on_connect;
  };
  for (const Case c : {Case{"disconnect", false}, Case{"connect", true}}) {
    SCOPED_TRACE(c.name);
    CapturingDisplay display;
    platform::ErrorReport report("t", display);
    platform::PollLoop loop(report);
    platform::TServerSocket server(loop);
    server.Port = FreePort();
    int events = 0;
    auto close_listener = [&](platform::TObject*, platform::TCustomWinSocket*) {
      ++events;
      server.SetActive(false);
    };
    if (c.close_on_connect) {
      server.OnClientConnect = close_listener;
    } else {
      server.OnClientDisconnect = close_listener;
    }
    server.SetActive(true);
    LoopbackClient first(server.Port);
    LoopbackClient second(server.Port);
    if (!c.close_on_connect) {
      ASSERT_TRUE(loop.RunUntil([&] { return server.Socket()->ActiveConnections() == 2; }));
      first.Close();
    }
    ASSERT_TRUE(loop.RunUntil([&] { return events == 1; }));
    EXPECT_FALSE(server.Active());
    EXPECT_EQ(server.Socket()->ActiveConnections(), 0);
    EXPECT_TRUE(second.WaitClosed());
    EXPECT_TRUE(display.shown.empty());
    EXPECT_EQ(loop.WatchCount(), 0u);
  }
}

}  // namespace
