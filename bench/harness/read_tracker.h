#pragma once

// Which connection each read event of the console's server comes from.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bench/harness/sockets.h"
#include "platform/server_socket.h"

namespace bench {

// Which connection each read event comes from, found beside the console's
// handlers without changing them. Connections are numbered in the order
// they are accepted, and around each read event on_read(number, read) runs,
// where read() runs the console's own handler; number is kUnknownConnection
// for a connection accepted before the tracker was made. A template, so that
// the read path takes no indirect call more than the console's own.
inline constexpr std::uint32_t kUnknownConnection = UINT32_MAX;

template <class OnRead>
class ReadTracker {
 public:
  ReadTracker(platform::TServerSocket& server, OnRead on_read) : on_read_(std::move(on_read)) {
    using platform::TCustomWinSocket;
    using platform::TObject;
    auto connect = std::move(server.OnClientConnect);
    server.OnClientConnect = [this, connect](TObject* sender, TCustomWinSocket* socket) {
      numbers_[socket] = static_cast<std::uint32_t>(remote_ports_.size());
      remote_ports_.push_back(RemotePort(socket->SocketHandle()));
      connect(sender, socket);
    };
    auto disconnect = std::move(server.OnClientDisconnect);
    server.OnClientDisconnect = [this, disconnect](TObject* sender, TCustomWinSocket* socket) {
      numbers_.erase(socket);
      ++disconnects_;
      disconnect(sender, socket);
    };
    auto read = std::move(server.OnClientRead);
    server.OnClientRead = [this, read](TObject* sender, TCustomWinSocket* socket) {
      const auto number = numbers_.find(socket);
      on_read_(number == numbers_.end() ? kUnknownConnection : number->second, [&] { read(sender, socket); });
    };
  }
  ReadTracker(const ReadTracker&) = delete;
  ReadTracker& operator=(const ReadTracker&) = delete;

  std::size_t Accepted() const { return remote_ports_.size(); }
  std::size_t Disconnects() const { return disconnects_; }
  // The port each connection's peer sends from, by number.
  const std::vector<std::uint16_t>& RemotePorts() const { return remote_ports_; }

 private:
  OnRead on_read_;
  std::unordered_map<const platform::TCustomWinSocket*, std::uint32_t> numbers_;
  std::vector<std::uint16_t> remote_ports_;
  std::size_t disconnects_ = 0;
};

}  // namespace bench
