#include "platform/server_socket.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "platform/conversions.h"
#include "platform/errors.h"
#include "platform/fd_limit.h"
#include "platform/socket_ops.h"

namespace platform {
namespace {

// Accepting in batches keeps a burst of connections from costing one poll
// round each (and a round polls every open connection), while a busy
// listener still lets everything else through: a batch ends after
// kAcceptBatch connections or once it has used kAcceptSlice of CPU time,
// whichever comes first, so that the window answers its user between batches
// however slow each connect handler is. CPU time, not wall time: a thread
// that waits for a core on a busy machine has done no more work.
constexpr int kAcceptBatch = 1024;
constexpr std::chrono::nanoseconds kAcceptSlice(4'000'000);
constexpr int kAcceptsPerClockRead = 16;

std::chrono::nanoseconds ThreadCpuTime() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}
// How long the listener rests when descriptors run out, unless a connection
// closes first. It is also how soon it notices descriptors that the rest of
// the program gave back, or a limit raised from outside.
constexpr std::chrono::milliseconds kAcceptRetry(250);

// Failures of accept that concern only the connection being accepted.
bool ConnectionLevelError(int error) {
  switch (error) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case ETIMEDOUT:
      return true;
    default:
      return false;
  }
}

}  // namespace

TServerWinSocket::TServerWinSocket(TServerSocket& server, EventLoop& loop) : server_(server), loop_(loop) {}

TServerWinSocket::~TServerWinSocket() { Close(); }

TCustomWinSocket* TServerWinSocket::Connections(int index) const {
  if (index < 0 || index >= ActiveConnections()) return nullptr;
  auto it = connections_.begin();
  std::advance(it, index);
  return it->get();
}

int TServerWinSocket::LocalPort() const { return Listening() ? sockets::LocalPort(listener_.Get()) : -1; }

void TServerWinSocket::Open(int port) {
  if (Listening()) return;
  // Never let a value outside the port range open some other port.
  if (port < 1 || port > 65535) {
    throw ESocketError("Port " + IntToStr(port) + " is not a valid TCP port (1 to 65535)");
  }
  const char* failed_api = "";
  UniqueFd fd = sockets::OpenListener(port, &failed_api);
  if (!fd.Valid()) {
    const int error = errno;
    if (std::strcmp(failed_api, "socket") == 0) throw CannotCreateSocketError();
    throw SocketApiError(error, failed_api);
  }
  listener_ = std::move(fd);
  exhaustion_reported_ = false;
  watch_ = loop_.Watch(
      listener_.Get(), [this] { OnAcceptable(); }, [] {});
}

void TServerWinSocket::Close() {
  rest_timer_.reset();
  reading_paused_ = false;
  accepting_paused_ = false;
  watch_.reset();
  listener_.Reset();
  if (connections_.empty()) return;
  for (const auto& connection : connections_) connection->Drop();
  // Freed one pass later: one of them may be running the handler that
  // closed the listener.
  loop_.Post([dropped = std::move(connections_)] {});
  connections_.clear();
}

void TServerWinSocket::OnAcceptable() {
  // The descriptors from first_reserved up belong to the rest of the program:
  // the toolkit must still be able to paint the window and the report when
  // clients hold everything else. The kernel hands out the lowest free
  // number, so as long as the listener only accepts while that is below
  // first_reserved, none of its connections ever sits in the reserve.
  const long limit = DescriptorLimit();
  const long first_reserved = limit < 0 ? -1 : limit - DescriptorReserve(limit);
  const auto slice_end = ThreadCpuTime() + kAcceptSlice;
  for (int i = 0; i < kAcceptBatch && Listening() && !accepting_paused_; ++i) {
    // What is left stays in the listen queue, and the listener is still ready.
    if (i % kAcceptsPerClockRead == kAcceptsPerClockRead - 1 && ThreadCpuTime() >= slice_end) return;
    const int next = LowestFreeDescriptor(listener_.Get());
    if (next < 0 || (first_reserved >= 0 && next >= first_reserved)) {
      // Clients wait in the kernel's backlog until a descriptor frees up.
      RestAccepting(next < 0 ? errno : EMFILE);
      return;
    }
    const int fd = sockets::Accept(listener_.Get());
    if (fd < 0) {
      const int error = errno;
      if (error == EAGAIN || error == EWOULDBLOCK) return;
      if (ConnectionLevelError(error)) continue;
      RestAccepting(error);
      return;
    }
    UniqueFd accepted(fd);
    // Its place first, so that it is built knowing it; in the list before
    // its event, so that the count includes it.
    const auto position = connections_.emplace(connections_.end());
    try {
      *position = std::make_shared<TCustomWinSocket>(std::move(accepted), static_cast<ConnectionOwner&>(*this),
                                                     position, loop_);
    } catch (...) {
      connections_.erase(position);
      throw;
    }
    if (reading_paused_) (*position)->StopReading();
    if (server_.OnClientConnect) server_.OnClientConnect(&server_, position->get());
  }
}

void TServerWinSocket::RestAccepting(int error) {
  // Out of descriptors (or kernel memory): the pending connection stays in
  // the backlog, and level-triggered polling would wake us for it at once.
  // Rest until a connection closes, the listener is opened anew or the retry
  // timer fires; every one of these ends the rest.
  rest_timer_ = loop_.StartTimer(kAcceptRetry, [this] { EndRest(); });
  UpdateAcceptWatch();
  if (!exhaustion_reported_) {
    exhaustion_reported_ = true;  // once per opening, not once per attempt
    throw SocketApiError(error, "accept");
  }
}

void TServerWinSocket::EndRest() {
  if (!rest_timer_) return;
  rest_timer_.reset();
  UpdateAcceptWatch();
}

void TServerWinSocket::PauseAccepting() {
  accepting_paused_ = true;
  UpdateAcceptWatch();
}

void TServerWinSocket::ResumeAccepting() {
  accepting_paused_ = false;
  UpdateAcceptWatch();
}

void TServerWinSocket::UpdateAcceptWatch() {
  if (watch_) watch_->SetReadEnabled(!accepting_paused_ && !rest_timer_);
}

bool TServerWinSocket::PauseReading() {
  if (reading_paused_) return false;
  reading_paused_ = true;
  for (const auto& connection : connections_) connection->StopReading();
  return true;
}

void TServerWinSocket::ResumeReading() {
  if (!reading_paused_) return;
  reading_paused_ = false;
  for (const auto& connection : connections_) connection->StartReading();
}

void TServerWinSocket::ConnectionRead(TCustomWinSocket& connection) {
  if (server_.OnClientRead) {
    server_.OnClientRead(&server_, &connection);
  } else {
    connection.ReceiveText();  // nobody listens: drain, or polling would spin
  }
}

void TServerWinSocket::ConnectionClosed(TCustomWinSocket& connection) {
  EndRest();  // a descriptor is free again
  loop_.Post([this, connection = connection.Shared()] {
    // A listener that closed meanwhile dropped its connections, silently.
    if (connection->GetState() == TCustomWinSocket::State::kClosed) ConnectionLeft(connection);
  });
}

void TServerWinSocket::ConnectionLeft(const std::shared_ptr<TCustomWinSocket>& connection) {
  // Out of the list before the event, so that the handler may do anything,
  // closing the listener included.
  connections_.erase(connection->Position());
  connection->MarkLeft();
  if (server_.OnClientDisconnect) server_.OnClientDisconnect(&server_, connection.get());
}

TServerSocket::TServerSocket(EventLoop& loop) : socket_(*this, loop) {}

void TServerSocket::SetActive(bool active) {
  if (active) {
    socket_.Open(Port);
  } else {
    socket_.Close();
  }
}

}  // namespace platform
