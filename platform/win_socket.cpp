#include "platform/win_socket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/errors.h"
#include "platform/server_socket.h"
#include "platform/socket_ops.h"

namespace platform {

namespace {

// Where a readiness handler reads a block ahead: one buffer for every
// connection of the thread, since the block is handed to the read handler
// right away and what it leaves is moved out before the next read. A read
// event that starts while another is running (a nested loop in a handler)
// gets a buffer of its own.
class ReadBuffer {
 public:
  ReadBuffer() {
    if (in_use_) {
      own_ = std::make_unique<char[]>(TCustomWinSocket::kMostPerRead);
      data_ = own_.get();
    } else {
      in_use_ = true;
      if (!shared_) shared_ = std::make_unique<char[]>(TCustomWinSocket::kMostPerRead);
      data_ = shared_.get();
    }
  }
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;
  ~ReadBuffer() {
    if (!own_) in_use_ = false;
  }
  char* data() const { return data_; }

 private:
  static thread_local std::unique_ptr<char[]> shared_;
  static thread_local bool in_use_;
  std::unique_ptr<char[]> own_;
  char* data_;
};

thread_local std::unique_ptr<char[]> ReadBuffer::shared_;
thread_local bool ReadBuffer::in_use_ = false;

}  // namespace

TCustomWinSocket::TCustomWinSocket(UniqueFd fd, TServerWinSocket& owner, EventLoop& loop)
    : fd_(std::move(fd)), loop_(loop), owner_(&owner) {
  watch_ = loop.Watch(
      fd_.Get(), [this] { OnReadable(); }, [this] { OnWritable(); });
}

TCustomWinSocket::~TCustomWinSocket() = default;

std::size_t TCustomWinSocket::ReceiveLength() const {
  if (!ahead_.empty()) return ahead_.size();
  // FIONREAD can say 0 while the socket is readable; a read must still make
  // progress then, or level-triggered polling would spin on it.
  const int available = Connected() ? sockets::Available(fd_.Get()) : 0;
  return available > 0 ? std::min(static_cast<std::size_t>(available), kMostPerRead) : kMostPerRead;
}

std::size_t TCustomWinSocket::ReceiveBuf(char* buf, std::size_t count) {
  if (!Connected() || count == 0) return 0;
  if (!ahead_.empty()) {
    const std::size_t taken = std::min(count, ahead_.size());
    std::memcpy(buf, ahead_.data(), taken);
    ahead_.remove_prefix(taken);
    if (ahead_.empty()) {
      DropReadAhead();
      ResumeReading();
    }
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

void TCustomWinSocket::DropReadAhead() {
  ahead_ = {};
  std::string().swap(carried_);
}

void TCustomWinSocket::Close() {
  if (!Connected()) return;
  DropReadAhead();
  watch_.reset();
  output_.Clear();
  fd_.Reset();
  owner_->ClientClosed(*this);
}

void TCustomWinSocket::Detach() {
  DropReadAhead();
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
  // The handler may close the connection and run the loop until it has
  // left the list; it must outlive this call.
  const std::shared_ptr<TCustomWinSocket> alive = *position_;
  // Bytes the handler left last time come first; otherwise one read tells
  // data, end of stream and failure apart, and fetches the block.
  std::optional<ReadBuffer> buffer;
  if (ahead_.empty()) {
    buffer.emplace();
    const ssize_t got = sockets::Receive(fd_.Get(), buffer->data(), kMostPerRead);
    if (got == 0) {
      Close();  // the peer has closed
      return;
    }
    if (got < 0) {
      // Nothing to read (a spurious wakeup), or the connection has failed.
      if (const int error = errno; !sockets::WouldBlock(error)) FailAsync(error);
      return;
    }
    ahead_ = std::string_view(buffer->data(), static_cast<std::size_t>(got));
  }
  try {
    owner_->ClientRead(*this);
  } catch (...) {
    KeepWhatIsLeft(buffer.has_value());
    throw;
  }
  KeepWhatIsLeft(buffer.has_value());
}

void TCustomWinSocket::KeepWhatIsLeft(bool in_shared_buffer) {
  if (ahead_.empty() || !Connected()) {
    DropReadAhead();
    return;
  }
  if (in_shared_buffer) {
    // The shared buffer is reused by the next read: what the handler left
    // (or what a failing handler did not get to) moves to the connection.
    try {
      carried_.assign(ahead_);
    } catch (...) {
      ahead_ = {};
      Close();
      throw;
    }
    ahead_ = carried_;
  }
  if (read_again_posted_) return;
  // One event at a time for what is carried: until it is taken, the
  // connection reads nothing new, so that a handler that keeps failing is
  // called once a pass and later bytes cannot overtake.
  loop_.Post([connection = *position_] {
    connection->read_again_posted_ = false;
    if (!connection->Connected() || connection->owner_ == nullptr) return;
    if (connection->ahead_.empty()) {
      connection->ResumeReading();
    } else {
      connection->OnReadable();
    }
  });
  read_again_posted_ = true;
  watch_->SetReadEnabled(false);
  reading_paused_ = true;
}

void TCustomWinSocket::ResumeReading() {
  if (reading_paused_ && watch_) watch_->SetReadEnabled(true);
  reading_paused_ = false;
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
