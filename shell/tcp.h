#pragma once

// The module TCP: the program's one window.

#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <memory>

#include "platform/event_loop.h"
#include "platform/server_socket.h"
#include "shell/log_view/log_widget.h"
#include "shell/port_box.h"

namespace shell {

// The main window. It owns the listener and the controls, lays them out at
// fixed places (designed at 96 pixels per inch; Qt scales them to the
// screen), and binds each button click and each client event of the listener
// to its handler of the server console. It has no behaviour of its own but
// one: the Tx button can be pressed exactly while the listener is active.
class TForm1 final : public QWidget {
 public:
  // loop drives the listener; its error report receives every failure of a
  // handler, so that no exception reaches Qt.
  explicit TForm1(platform::EventLoop& loop, QWidget* parent = nullptr);
  ~TForm1() override;

  platform::TServerSocket ServerSocket;
  QPushButton* BitBtn7;  // Open/Close
  QPushButton* BitBtn8;  // Tx
  QPushButton* BitBtn9;  // Clear
  log_view::LogWidget* Memo3;  // the log; the console writes into it directly
  PortBox* Edit1;              // the port box

  void BitBtn7Click(platform::TObject* Sender);
  void BitBtn8Click(platform::TObject* Sender);
  void BitBtn9Click(platform::TObject* Sender);
  void ServerSocketClientConnect(platform::TObject* Sender, platform::TCustomWinSocket* Socket);
  void ServerSocketClientDisconnect(platform::TObject* Sender, platform::TCustomWinSocket* Socket);
  void ServerSocketClientRead(platform::TObject* Sender, platform::TCustomWinSocket* Socket);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  struct Bindings;

  void CreateControls();
  void BindEvents();
  void UpdateTxButton();

  platform::EventLoop& loop_;
  std::unique_ptr<Bindings> bindings_;
  bool placed_ = false;
};

}  // namespace shell
