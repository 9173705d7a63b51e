#pragma once

#include "console/views.h"
#include "platform/server_socket.h"

namespace console {

using platform::TCustomWinSocket;
using platform::TObject;
using platform::TServerSocket;

// Binds the listener's three client events to the handlers of the same names
// on target: the console itself, or a window that hands them on to it.
template <class Handlers>
void BindClientEvents(TServerSocket& ServerSocket, Handlers& target) {
  ServerSocket.OnClientConnect = [&target](TObject* Sender, TCustomWinSocket* Socket) {
    target.ServerSocketClientConnect(Sender, Socket);
  };
  ServerSocket.OnClientDisconnect = [&target](TObject* Sender, TCustomWinSocket* Socket) {
    target.ServerSocketClientDisconnect(Sender, Socket);
  };
  ServerSocket.OnClientRead = [&target](TObject* Sender, TCustomWinSocket* Socket) {
    target.ServerSocketClientRead(Sender, Socket);
  };
}

// The operator's commands and the listener's client events. The handlers
// keep no state: the Open/Close state is the button's caption, the port is
// the port box's text, the set of clients is the listener's list.
class ServerConsole {
 public:
  ServerConsole(CaptionView& BitBtn7, TextView& Edit1, LogView& Memo3, TServerSocket& ServerSocket);

  // Open/Close.
  void BitBtn7Click(TObject* Sender);
  // Tx: the test frame to the earliest connected client.
  void BitBtn8Click(TObject* Sender);
  // Clear. Reading and accepting that waited for room in the log resume.
  void BitBtn9Click(TObject* Sender);

  // Logs the connect; when the log has no room left for the lines of
  // another client, the listener stops accepting until Clear.
  void ServerSocketClientConnect(TObject* Sender, TCustomWinSocket* Socket);
  void ServerSocketClientDisconnect(TObject* Sender, TCustomWinSocket* Socket);
  // Logs the block that arrived; when the log has no room for it, every
  // connection stops reading until Clear (one report each time).
  void ServerSocketClientRead(TObject* Sender, TCustomWinSocket* Socket);

  // Binds the listener's three client events to the handlers above.
  void BindClientEvents() { console::BindClientEvents(ServerSocket, *this); }

 private:
  // Stops accepting (and reading) when the log has no room left for the
  // notices of one more client.
  void HoldConnectsWhenFull();

  CaptionView& BitBtn7;
  TextView& Edit1;
  LogView& Memo3;
  TServerSocket& ServerSocket;
};

}  // namespace console
