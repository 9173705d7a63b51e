#include "console/server_console.h"

#include <cstdint>

#include "console/log_budget.h"
#include "console/test_frame.h"
#include "platform/conversions.h"
#include "platform/message_text.h"

namespace console {

ByteString TextView::TypedText() const { return platform::Utf8FromLatin1(Text()); }

ServerConsole::ServerConsole(CaptionView& BitBtn7_, TextView& Edit1_, LogView& Memo3_,
                             TServerSocket& ServerSocket_)
    : BitBtn7(BitBtn7_), Edit1(Edit1_), Memo3(Memo3_), ServerSocket(ServerSocket_) {}

void ServerConsole::BitBtn7Click(TObject* /*Sender*/) {
  if (BitBtn7.Caption() == "Open") {
    // The caption changes first, before anything that can fail.
    BitBtn7.SetCaption("Close");
    ServerSocket.Port = platform::StrToInt(Edit1.Text(), Edit1.TypedText());
    ServerSocket.SetActive(true);
    HoldConnectsWhenFull();
  } else {
    BitBtn7.SetCaption("Open");
    ServerSocket.SetActive(false);
  }
}

void ServerConsole::BitBtn8Click(TObject* /*Sender*/) {
  if (!ServerSocket.Active()) return;
  if (ServerSocket.Socket()->ActiveConnections() == 0) {
    Memo3.Add("No IP Connect!!!!!!");
    return;
  }
  ServerSocket.Socket()->Connections(0)->SendText(ByteString(kTestFrame));
}

void ServerConsole::BitBtn9Click(TObject* /*Sender*/) {
  Memo3.Clear();
  // What waited for room comes in now: bytes, and clients in the order
  // they connected.
  ServerSocket.Socket()->ResumeReading();
  ServerSocket.Socket()->ResumeAccepting();
}

void ServerConsole::ServerSocketClientConnect(TObject* /*Sender*/, TCustomWinSocket* /*Socket*/) {
  Memo3.Add("Some IP Connect!");
  Memo3.Add(platform::IntToStr(ServerSocket.Socket()->ActiveConnections()));
  HoldConnectsWhenFull();
}

void ServerConsole::HoldConnectsWhenFull() {
  // Room for the lines of one more client, and for the disconnect line of
  // every client open by then: a disconnect is always logged, so once that
  // room is gone new clients wait in the kernel until Clear. The count line
  // is at most 11 characters.
  static constexpr std::uint64_t kConnectLines = sizeof "Some IP Connect!" - 1 + 11;
  static constexpr std::uint64_t kDisconnectLine = sizeof "Some IP Disonnect!" - 1;
  platform::TServerWinSocket& listener = *ServerSocket.Socket();
  const auto leaving = static_cast<std::uint64_t>(listener.ActiveConnections()) + 1;
  if (Memo3.RoomForNotices(2 + leaving, kConnectLines + leaving * kDisconnectLine)) return;
  listener.PauseAccepting();
  // Nothing more fits: reading waits too, with the one report it gives.
  if (listener.PauseReading()) throw ELogFull(Memo3.HeldBytes());
}

void ServerConsole::ServerSocketClientDisconnect(TObject* /*Sender*/, TCustomWinSocket* /*Socket*/) {
  Memo3.Add("Some IP Disonnect!");
}

void ServerConsole::ServerSocketClientRead(TObject* /*Sender*/, TCustomWinSocket* Socket) {
  // The block, read ahead into the thread's shared buffer, is copied once,
  // into the log's room for it; a failed receive throws before anything is
  // logged.
  const std::size_t most = Socket->ReceiveLength();
  if (!Memo3.RoomForBlock(most)) {
    // Full: every connection stops reading until Clear. The block stays with
    // its connection and the rest in the kernel, where TCP holds the peers
    // back; one report for each time reading stops.
    if (ServerSocket.Socket()->PauseReading()) throw ELogFull(Memo3.HeldBytes());
    return;
  }
  const std::size_t got = Socket->ReceiveBuf(Memo3.BlockRoom(most), most);
  Memo3.AddBlock(got);
}

}  // namespace console
