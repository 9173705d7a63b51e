#pragma once

#include <list>
#include <memory>

#include "platform/event_loop.h"
#include "platform/unique_fd.h"
#include "platform/win_socket.h"

namespace platform {

enum TServerType { stNonBlocking, stThreadBlocking };

class TServerSocket;

// The listening socket and the list of open client connections, in the order
// in which they were accepted. A connection stays in the list from its
// connect event until its disconnect event, so the count always agrees with
// the events raised so far.
class TServerWinSocket final : public TObject {
 public:
  TServerWinSocket(TServerSocket& server, EventLoop& loop);
  ~TServerWinSocket() override;

  int ActiveConnections() const { return static_cast<int>(connections_.size()); }
  // The connection at index in acceptance order, or nullptr.
  TCustomWinSocket* Connections(int index) const;

  bool Listening() const { return listener_.Valid(); }
  // The port actually bound, or -1 when not listening.
  int LocalPort() const;

  // Starts listening on every local IPv4 address. Throws ESocketError.
  void Open(int port);
  // Closes the listener and every connection without raising any event.
  void Close();

  // Stops reading from every connection, those accepted later included,
  // until ResumeReading or Close: what the clients send waits in the kernel,
  // and TCP's flow control holds them back. Connects are still accepted, and
  // a client that closes with nothing left unread still gives its
  // disconnect event (a sweep looks for those while reading waits). Returns
  // false when reading was paused already.
  bool PauseReading();
  // Reads again; a connection's bytes come in the order they were sent.
  void ResumeReading();
  bool ReadingPaused() const { return reading_paused_; }

 private:
  friend class TCustomWinSocket;

  void OnAcceptable();
  void PauseAccepting(int error);
  void ResumeAccepting();
  void ClientRead(TCustomWinSocket& connection);
  // A connection has closed its descriptor: it leaves the list and raises
  // its disconnect event on the next pass of the loop.
  void ClientClosed(TCustomWinSocket& connection);
  void ClientLeft(const std::shared_ptr<TCustomWinSocket>& connection);
  // While reading is paused: closes the connections whose peers have gone
  // with nothing left to read, so that their disconnects are logged.
  void SweepHangUps();

  TServerSocket& server_;
  EventLoop& loop_;
  UniqueFd listener_;
  std::unique_ptr<IoWatch> watch_;
  std::unique_ptr<Timer> resume_timer_;
  bool exhaustion_reported_ = false;
  bool reading_paused_ = false;
  std::unique_ptr<Timer> sweep_timer_;
  TCustomWinSocket::List connections_;
};

// The listener component: a port, an Active switch and three client events.
class TServerSocket final : public TObject {
 public:
  explicit TServerSocket(EventLoop& loop);

  int Port = 0;
  TServerType ServerType = stNonBlocking;
  TSocketNotifyEvent OnClientConnect;
  TSocketNotifyEvent OnClientDisconnect;
  TSocketNotifyEvent OnClientRead;

  bool Active() const { return socket_.Listening(); }
  // true opens the listener on Port (throws ESocketError and stays inactive
  // on failure); false closes it and every connection, raising no event.
  void SetActive(bool active);

  TServerWinSocket* Socket() { return &socket_; }
  const TServerWinSocket* Socket() const { return &socket_; }

 private:
  TServerWinSocket socket_;
};

}  // namespace platform
