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
class TServerWinSocket final : public TObject, private ConnectionOwner {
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
  // and TCP's flow control holds them back. Connects are still accepted
  // (unless accepting is paused too), and a client that closes with nothing
  // left unread still gives its disconnect event: the loop tells of its
  // close without anything being read. Returns false when reading was
  // paused already.
  bool PauseReading();
  // Reads again; a connection's bytes come in the order they were sent.
  void ResumeReading();
  bool ReadingPaused() const { return reading_paused_; }

  // Stops accepting until ResumeAccepting or Close: new clients wait in the
  // kernel's listen queue, as when descriptors run out, and come in, in
  // order, once accepting resumes. Called during a connect event, it ends
  // the batch being accepted after that connection.
  void PauseAccepting();
  void ResumeAccepting();
  bool AcceptingPaused() const { return accepting_paused_; }

 private:
  void OnAcceptable();
  // Descriptors (or kernel memory) ran out: accepting rests until a
  // connection closes or a retry is due.
  void RestAccepting(int error);
  void EndRest();
  // Watches the listener exactly while it may accept.
  void UpdateAcceptWatch();
  // ConnectionOwner
  void ConnectionRead(TCustomWinSocket& connection) override;
  void ConnectionClosed(TCustomWinSocket& connection) override;
  void ConnectionLeft(const std::shared_ptr<TCustomWinSocket>& connection);

  TServerSocket& server_;
  EventLoop& loop_;
  UniqueFd listener_;
  std::unique_ptr<IoWatch> watch_;
  std::unique_ptr<Timer> rest_timer_;  // set while accepting rests
  bool exhaustion_reported_ = false;
  bool reading_paused_ = false;
  bool accepting_paused_ = false;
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
