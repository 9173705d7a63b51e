#include "platform/win_socket.h"

#include <algorithm>
#include <cerrno>
#include <cassert>
#include <memory>
#include <optional>

#include "platform/errors.h"
#include "platform/socket_ops.h"

namespace platform {

TCustomWinSocket::TCustomWinSocket(UniqueFd fd, ConnectionOwner& owner, List::iterator position, EventLoop& loop)
    : fd_(std::move(fd)), loop_(loop), owner_(owner), position_(position) {
  watch_ = loop.Watch(
      fd_.Get(),
      [this] {
        // While paused, only a hang-up is watched for.
        if (state_ == State::kPaused) {
          OnHangUp();
        } else {
          OnReadable();
        }
      },
      [this] { OnWritable(); });
}

TCustomWinSocket::~TCustomWinSocket() = default;

void TCustomWinSocket::MoveTo(State next) {
  [[maybe_unused]] const bool legal = [&] {
    switch (next) {
      case State::kReading:
        return state_ == State::kPaused;
      case State::kPaused:
        return state_ == State::kReading;
      case State::kClosed:
        return Connected();
      case State::kLeft:
        return state_ == State::kClosed;
      case State::kDropped:
        return Connected() || state_ == State::kClosed;
    }
    return false;
  }();
  assert(legal && "illegal connection state transition");
  state_ = next;
}

void TCustomWinSocket::Pause(PauseReason reason) {
  if (!Connected()) return;
  if (pauses_ == 0) {
    // The kernel says when the peer closes; nothing is read meanwhile.
    watch_->SetHangUpEnabled(true);
    watch_->SetReadEnabled(false);
    MoveTo(State::kPaused);
  }
  pauses_ |= reason;
}

void TCustomWinSocket::Resume(PauseReason reason) {
  if (!Connected() || (pauses_ & reason) == 0) return;
  pauses_ &= ~unsigned{reason};
  if (pauses_ != 0) return;
  watch_->SetReadEnabled(true);
  watch_->SetHangUpEnabled(false);
  MoveTo(State::kReading);
}

std::size_t TCustomWinSocket::ReceiveLength() const {
  if (!read_ahead_.Empty()) return read_ahead_.Size();
  // FIONREAD can say 0 while the socket is readable; a read must still make
  // progress then, or level-triggered polling would spin on it.
  const int available = Connected() ? sockets::Available(fd_.Get()) : 0;
  return available > 0 ? std::min(static_cast<std::size_t>(available), kMostPerRead) : kMostPerRead;
}

std::size_t TCustomWinSocket::ReceiveBuf(char* buf, std::size_t count) {
  if (!Connected() || count == 0) return 0;
  if (!read_ahead_.Empty()) {
    const std::size_t taken = read_ahead_.Take(buf, count);
    if (read_ahead_.Empty()) Resume(kCarriedBlock);
    return taken;
  }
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

void TCustomWinSocket::Release() {
  read_ahead_.Drop();
  pauses_ = 0;
  watch_.reset();
  output_.Clear();
  fd_.Reset();
}

void TCustomWinSocket::Close() {
  if (!Connected()) return;
  Release();
  MoveTo(State::kClosed);
  owner_.ConnectionClosed(*this);
}

void TCustomWinSocket::Drop() {
  Release();
  MoveTo(State::kDropped);
}

void TCustomWinSocket::MarkLeft() { MoveTo(State::kLeft); }

void TCustomWinSocket::FailAsync(int error) {
  Close();
  throw AsyncSocketError(error);
}

void TCustomWinSocket::OnReadable() {
  // The handler may close the connection and run the loop until it has
  // left the list; it must outlive this call.
  const std::shared_ptr<TCustomWinSocket> alive = *position_;
  // Bytes the handler left last time come first; otherwise one read tells
  // data, end of stream and failure apart, and fetches the block.
  std::optional<ReadAhead::Event> event;
  if (read_ahead_.Empty()) {
    event.emplace(read_ahead_);
    const ssize_t got = sockets::Receive(fd_.Get(), event->Buffer(), kMostPerRead);
    if (got == 0) {
      Close();  // the peer has closed
      return;
    }
    if (got < 0) {
      // Nothing to read (a spurious wakeup), or the connection has failed.
      if (const int error = errno; !sockets::WouldBlock(error)) FailAsync(error);
      return;
    }
    event->Fill(static_cast<std::size_t>(got));
  }
  try {
    owner_.ConnectionRead(*this);
  } catch (...) {
    KeepWhatIsLeft(event);
    throw;
  }
  KeepWhatIsLeft(event);
}

void TCustomWinSocket::KeepWhatIsLeft(std::optional<ReadAhead::Event>& event) {
  if (!Connected()) return;
  try {
    // The shared buffer is reused by the next read: what the handler left
    // (or what a failing handler did not get to) moves to the connection.
    if (event && !event->End()) return;
  } catch (...) {
    Close();
    throw;
  }
  if (read_ahead_.Empty()) return;
  if (read_again_posted_) return;
  // One event at a time for what is carried: until it is taken, the
  // connection reads nothing new, so that a handler that keeps failing is
  // called once a pass and later bytes cannot overtake.
  PostReadAgain();
  Pause(kCarriedBlock);
}

void TCustomWinSocket::PostReadAgain() {
  if (read_again_posted_) return;
  loop_.Post([connection = *position_] {
    connection->read_again_posted_ = false;
    if (!connection->Connected()) return;
    // While the listener pauses reading, the block waits for it to resume.
    if ((connection->pauses_ & kListenerPaused) != 0) return;
    if (connection->read_ahead_.Empty()) {
      connection->Resume(kCarriedBlock);
    } else {
      connection->OnReadable();
    }
  });
  read_again_posted_ = true;
}

void TCustomWinSocket::OnHangUp() {
  // Reported once: the report is level-triggered, and what follows it is
  // decided now or by reading.
  watch_->SetHangUpEnabled(false);
  // Bytes left unread come before the end: that disconnect waits for
  // reading, which meets the end after them.
  if (!read_ahead_.Empty()) return;
  const ssize_t peeked = sockets::Peek(fd_.Get());
  if (peeked == 0) {
    Close();  // the peer has closed, and nothing of it is unread
  } else if (peeked < 0) {
    if (const int error = errno; !sockets::WouldBlock(error)) FailAsync(error);
  }
}

void TCustomWinSocket::StartReading() {
  if ((pauses_ & kCarriedBlock) != 0) PostReadAgain();
  Resume(kListenerPaused);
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
