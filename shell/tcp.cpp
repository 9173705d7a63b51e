#include "shell/tcp.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QColor>
#include <QCoreApplication>
#include <QFont>
#include <QKeyEvent>
#include <QPalette>
#include <QWindow>

#include "console/server_console.h"
#include "shell/context_menu_key.h"
#include "shell/focus_ring.h"
#include "shell/port_box_accessible.h"
#include "shell/widget_views.h"

namespace shell {
namespace {

// The window's outer size and place, frame included, and the controls'
// places in its client area, all at 96 pixels per inch.
constexpr QPoint kWindowPos(386, 192);
constexpr QSize kWindowSize(468, 458);
constexpr QRect kBitBtn7(24, 392, 75, 25);
constexpr QRect kBitBtn8(160, 392, 75, 25);
constexpr QRect kMemo3(0, 8, 457, 345);
constexpr QRect kBitBtn9(296, 392, 75, 25);
constexpr QRect kEdit1(24, 360, 81, 21);

const QColor kMoneyGreen(192, 220, 192);

// The closest to an 8-point "MS Sans Serif" that every Debian machine can
// have: Liberation Sans, with the metrics of Arial (fonts-liberation). The
// log draws control bytes as boxes of its own, so no font needs control
// pictures.
QFont WindowFont() {
  QFont font;
  font.setFamilies({QStringLiteral("Liberation Sans")});
  font.setPointSize(8);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

// Enter, Return and the keypad's Enter press the focused button as Space
// does: down while the key is held, clicked when it is let go, once however
// long it is held.
class EnterPressesButton final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    QKeyEvent space(key->type(), Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), key->isAutoRepeat());
    QCoreApplication::sendEvent(watched, &space);
    return true;
  }
};
// The main window is a frame to assistive technology, as every main window
// of Qt's own is (a bare QWidget would be an unnamed pane).
QAccessibleInterface* WindowAccessible(const QString& key, QObject* object) {
  auto* form = dynamic_cast<TForm1*>(object);
  if (form == nullptr || key != QLatin1String("QWidget")) return nullptr;
  return new QAccessibleWidget(form, QAccessible::Window);
}

}  // namespace

// The console's views over the controls, and the console itself.
struct TForm1::Bindings {
  explicit Bindings(TForm1& form)
      : caption(*form.BitBtn7),
        port(*form.Edit1),
        console(caption, port, *form.Memo3, form.ServerSocket) {}

  ButtonCaption caption;
  LineEditText port;
  console::ServerConsole console;
};

TForm1::TForm1(platform::EventLoop& loop, QWidget* parent)
    : QWidget(parent),
      ServerSocket(loop),
      BitBtn7(nullptr),
      BitBtn8(nullptr),
      BitBtn9(nullptr),
      Memo3(nullptr),
      Edit1(nullptr),
      loop_(loop) {
  ServerSocket.ServerType = platform::stNonBlocking;
  CreateControls();
  bindings_ = std::make_unique<Bindings>(*this);
  BindEvents();
}

TForm1::~TForm1() {
  // Every connection closes with the window, and no line is logged for it.
  ServerSocket.SetActive(false);
}

void TForm1::CreateControls() {
  static const bool frame_installed = [] {
    QAccessible::installFactory(WindowAccessible);
    InstallPortBoxAccessibility();
    return true;
  }();
  (void)frame_installed;
  setWindowTitle(QStringLiteral("TCP Server"));
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, palette.color(QPalette::Button));  // the button face
  setPalette(palette);
  setFont(WindowFont());
  move(kWindowPos);
  resize(kWindowSize);

  // In the order of creation, which is also the tab order.
  BitBtn7 = new QPushButton(QStringLiteral("Open"), this);
  BitBtn7->setObjectName(QStringLiteral("BitBtn7"));
  BitBtn7->setGeometry(kBitBtn7);

  BitBtn8 = new QPushButton(QStringLiteral("Tx"), this);
  BitBtn8->setObjectName(QStringLiteral("BitBtn8"));
  BitBtn8->setGeometry(kBitBtn8);
  BitBtn8->setEnabled(false);

  // Empty, editable, and long lines wrap at its width: the log view always
  // is all of these.
  Memo3 = new log_view::LogWidget(this);
  Memo3->setObjectName(QStringLiteral("Memo3"));
  Memo3->setGeometry(kMemo3);
  Memo3->SetBackgroundColor(kMoneyGreen);
  // The style shows the focus of the buttons and the port box; the log's
  // own sign of it is a thin caret that blinks.
  new FocusRing(Memo3);

  BitBtn9 = new QPushButton(QStringLiteral("Clear"), this);
  BitBtn9->setObjectName(QStringLiteral("BitBtn9"));
  BitBtn9->setGeometry(kBitBtn9);

  Edit1 = new PortBox(QStringLiteral("8051"), this);
  Edit1->setObjectName(QStringLiteral("Edit1"));
  Edit1->setGeometry(kEdit1);
  Edit1->setAccessibleName(QStringLiteral("Port"));  // what a screen reader says for the box

  auto* menu_key = new ContextMenuKey(this);
  Memo3->installEventFilter(menu_key);
  Edit1->installEventFilter(menu_key);

  auto* enter = new EnterPressesButton(this);
  for (QPushButton* button : {BitBtn7, BitBtn8, BitBtn9}) button->installEventFilter(enter);

  setTabOrder(BitBtn7, BitBtn8);
  setTabOrder(BitBtn8, Memo3);
  setTabOrder(Memo3, BitBtn9);
  setTabOrder(BitBtn9, Edit1);
}

void TForm1::BindEvents() {
  // Qt must never see an exception: each click runs inside the error report.
  platform::ErrorReport& report = loop_.Report();
  connect(BitBtn7, &QPushButton::clicked, this, [this, &report] {
    report.Guard([this] { BitBtn7Click(nullptr); });
    UpdateTxButton();
  });
  connect(BitBtn8, &QPushButton::clicked, this, [this, &report] { report.Guard([this] { BitBtn8Click(nullptr); }); });
  connect(BitBtn9, &QPushButton::clicked, this, [this, &report] { report.Guard([this] { BitBtn9Click(nullptr); }); });
  // The log's own handlers (keys, mouse, paste, copy, assistive
  // technology) report their failures the same way.
  Memo3->SetErrorReport(&report);
  Edit1->SetErrorReport(&report);
  // The listener's events come through the loop, which guards them.
  console::BindClientEvents(ServerSocket, *this);
}

void TForm1::UpdateTxButton() { BitBtn8->setEnabled(ServerSocket.Active()); }

void TForm1::BitBtn7Click(platform::TObject* Sender) { bindings_->console.BitBtn7Click(Sender); }
void TForm1::BitBtn8Click(platform::TObject* Sender) { bindings_->console.BitBtn8Click(Sender); }
void TForm1::BitBtn9Click(platform::TObject* Sender) { bindings_->console.BitBtn9Click(Sender); }

void TForm1::ServerSocketClientConnect(platform::TObject* Sender, platform::TCustomWinSocket* Socket) {
  bindings_->console.ServerSocketClientConnect(Sender, Socket);
}
void TForm1::ServerSocketClientDisconnect(platform::TObject* Sender, platform::TCustomWinSocket* Socket) {
  bindings_->console.ServerSocketClientDisconnect(Sender, Socket);
}
void TForm1::ServerSocketClientRead(platform::TObject* Sender, platform::TCustomWinSocket* Socket) {
  bindings_->console.ServerSocketClientRead(Sender, Socket);
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (placed_) return;
  placed_ = true;
  // The focus starts on Open. Styles draw where the focus is only once it
  // has been moved with the keyboard; from the start, so that a stray Space
  // never opens the port unseen.
  setAttribute(Qt::WA_KeyboardFocusChange);
  // The outer size includes the frame; where the window system already
  // knows the frame, the client area gives way to it.
  const QMargins frame = windowHandle() != nullptr ? windowHandle()->frameMargins() : QMargins();
  if (!frame.isNull()) {
    resize(kWindowSize.shrunkBy(frame));
    move(kWindowPos);
  }
}

}  // namespace shell
