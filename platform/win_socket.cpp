#include "platform/win_socket.h"

#include <algorithm>
#include <cerrno>

#include "platform/errors.h"
#include "platform/server_socket.h"
#include "platform/socket_ops.h"

namespace platform {

TCustomWinSocket::TCustomWinSocket(UniqueFd fd, TServerWinSocket& owner, EventLoop& loop)
    : fd_(std::move(fd)), owner_(&owner) {
  watch_ = loop.Watch(
      fd_.Get(), [this] { OnReadable(); }, [this] { OnWritable(); });
}

TCustomWinSocket::~TCustomWinSocket() = default;

std::size_t TCustomWinSocket::ReceiveLength() const {
  // FIONREAD can say 0 while the socket is readable; a read must still make
  // progress then, or level-triggered polling would spin on it.
  const int available = Connected() ? sockets::Available(fd_.Get()) : 0;
  return available > 0 ? std::min(static_cast<std::size_t>(available), kMostPerRead) : kMostPerRead;
}

std::size_t TCustomWinSocket::ReceiveBuf(char* buf, std::size_t count) {
  if (!Connected() || count == 0) return 0;
  const ssize_t got = sockets::Receive(fd_.Get(), buf, count);
  if (got < 0) {
    const int error = errno;
    if (sockets::WouldBlock(error)) return 0;
    Close();
    throw SocketApiError(error, "recv");
  }
  // 0 is the end of the stream: nothing for this block, and the next
  // readiness closes the connection.
  return static_cast<std::size_t>(got);
}

ByteString TCustomWinSocket::ReceiveText() {
  if (!Connected()) return {};
  ByteString block(ReceiveLength(), '\0');
  block.resize(ReceiveBuf(block.data(), block.size()));
  return block;
}

std::size_t TCustomWinSocket::SendText(const ByteString& text) {
  if (!Connected() || text.empty()) return 0;
  if (!output_.Empty()) {
    // Keep the order: nothing may overtake what is already queued.
    output_.Append(text);
    return 0;
  }
  const ssize_t sent = sockets::Send(fd_.Get(), text.data(), text.size());
  std::size_t taken = 0;
  if (sent >= 0) {
    taken = static_cast<std::size_t>(sent);
  } else {
    const int error = errno;
    if (!sockets::WouldBlock(error)) {
      Close();
      throw SocketApiError(error, "send");
    }
  }
  if (taken < text.size()) {
    output_.Append(std::string_view(text).substr(taken));
    watch_->SetWriteEnabled(true);
  }
  return taken;
}

void TCustomWinSocket::Close() {
  if (!Connected()) return;
  watch_.reset();
  output_.Clear();
  fd_.Reset();
  owner_->ClientClosed(*this);
}

void TCustomWinSocket::Detach() {
  watch_.reset();
  output_.Clear();
  fd_.Reset();
  owner_ = nullptr;
}

void TCustomWinSocket::FailAsync(int error) {
  Close();
  throw AsyncSocketError(error);
}

void TCustomWinSocket::OnReadable() {
  if (sockets::Available(fd_.Get()) > 0) {
    owner_->ClientRead(*this);
    return;
  }
  // Nothing to read: the peer has closed, the connection has failed, or the
  // wakeup was spurious.
  char probe;
  const ssize_t got = sockets::Peek(fd_.Get(), &probe, 1);
  if (got > 0) {
    owner_->ClientRead(*this);
  } else if (got == 0) {
    Close();
  } else if (const int error = errno; !sockets::WouldBlock(error)) {
    FailAsync(error);
  }
}

void TCustomWinSocket::OnWritable() { FlushOutput(); }

void TCustomWinSocket::FlushOutput() {
  while (!output_.Empty()) {
    const std::string_view pending = output_.Pending();
    const ssize_t sent = sockets::Send(fd_.Get(), pending.data(), pending.size());
    if (sent < 0) {
      const int error = errno;
      if (sockets::WouldBlock(error)) return;
      // A queued frame that cannot be sent fails as a send does.
      Close();
      throw SocketApiError(error, "send");
    }
    output_.Consume(static_cast<std::size_t>(sent));
  }
  watch_->SetWriteEnabled(false);
}

}  // namespace platform
