#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <optional>

#include "platform/byte_string.h"
#include "platform/event_loop.h"
#include "platform/object.h"
#include "platform/output_buffer.h"
#include "platform/read_ahead.h"
#include "platform/unique_fd.h"

namespace platform {

class TCustomWinSocket;

using TSocketNotifyEvent = std::function<void(TObject* Sender, TCustomWinSocket* Socket)>;

// What a connection calls on the listener that owns it; the listener's
// TServerWinSocket implements it, and nothing else calls it.
class ConnectionOwner {
 public:
  // The connection's read event: the block that raised it is read ahead.
  virtual void ConnectionRead(TCustomWinSocket& connection) = 0;
  // The connection has closed its descriptor; the owner takes it out of its
  // list and raises its disconnect event on a later pass of the loop.
  virtual void ConnectionClosed(TCustomWinSocket& connection) = 0;

 protected:
  ~ConnectionOwner() = default;
};

// One accepted client connection. Its owner, the listener's TServerWinSocket,
// builds it at its place in the list of open connections and keeps it there
// until it has left, one pass of the loop after it was closed.
class TCustomWinSocket final : public TObject {
 public:
  using List = std::list<std::shared_ptr<TCustomWinSocket>>;

  // Where a connection is in its life. Legal moves (checked in debug builds):
  //   kReading <-> kPaused          reading stops while any pause holds; a
  //                                 peer's close is still noticed
  //   kReading, kPaused -> kClosed  closed here or by a failure; its
  //                                 disconnect event comes on the next pass
  //   kClosed -> kLeft              out of the list, disconnect event raised
  //   kReading, kPaused, kClosed -> kDropped
  //                                 the listener closed: out of its list,
  //                                 no event
  enum class State { kReading, kPaused, kClosed, kLeft, kDropped };

  // Why reading is paused; it resumes once no reason is left.
  enum PauseReason : unsigned {
    // A block the read handler left waits for its event on a later pass, so
    // that nothing read later overtakes it.
    kCarriedBlock = 1U << 0,
    // The listener has stopped reading from every connection until it is
    // told to read again (the log is full).
    kListenerPaused = 1U << 1,
  };

  // position is where the owner's list holds (or is about to hold) this
  // connection.
  TCustomWinSocket(UniqueFd fd, ConnectionOwner& owner, List::iterator position, EventLoop& loop);
  ~TCustomWinSocket() override;

  // The room the next read wants: the bytes available at this moment, at
  // most kMostPerRead (more is left for the next readiness); kMostPerRead
  // when the system cannot tell.
  std::size_t ReceiveLength() const;

  // Reads at most count bytes into buf and returns how many arrived: 0 when
  // nothing can be read now or the stream has ended. Any other failure
  // closes the connection and throws ESocketError naming "recv".
  //
  // During the read event, the block that woke it has already been read
  // (one system call tells data, end of stream and failure apart and
  // fetches the bytes); these two serve it. Bytes the handler leaves raise
  // the read event again on a later pass of the loop, ahead of anything the
  // peer sends after them.
  std::size_t ReceiveBuf(char* buf, std::size_t count);

  // Every byte available at this moment (at most kMostPerRead), as one
  // block; empty when nothing can be read now. Fails as ReceiveBuf does.
  ByteString ReceiveText();

  // One read takes at most this much, so that no block grows with the
  // receive buffer.
  static constexpr std::size_t kMostPerRead = ReadAhead::kBlock;

  // Sends all of text. What the socket does not take now is queued and sent,
  // in order, as soon as the connection is writable. A failure other than a
  // full send buffer closes the connection and throws ESocketError naming
  // "send". Returns the bytes sent at once.
  std::size_t SendText(const ByteString& text);

  // Stops watching the connection and closes its descriptor at once; on the
  // next pass of the loop it leaves the listener's list and raises its
  // disconnect event. Closing again does nothing.
  void Close();

  State GetState() const { return state_; }
  bool Connected() const { return state_ == State::kReading || state_ == State::kPaused; }
  int SocketHandle() const { return fd_.Get(); }
  std::size_t PendingOutput() const { return output_.Size(); }

  // ---- For the listener that owns it (internal) -------------------------
  // Stops reading until StartReading (the log is full): what the peer sends
  // waits in the kernel. Its close is still noticed through the loop, and
  // closes the connection at once when nothing of it is left unread;
  // otherwise the end is read after the bytes, once reading starts again.
  void StopReading() { Pause(kListenerPaused); }
  // Reads again: a block this connection carries comes first.
  void StartReading();
  // The listener has closed: the descriptor closes with no event.
  void Drop();
  // Out of the listener's list, as its disconnect event is raised.
  void MarkLeft();
  // Where the listener's list holds it, and the list's hold on it.
  List::iterator Position() const { return position_; }
  const std::shared_ptr<TCustomWinSocket>& Shared() const { return *position_; }

 private:
  void MoveTo(State next);
  void Pause(PauseReason reason);
  void Resume(PauseReason reason);

  // The read event; also run again for a block carried.
  void OnReadable();
  // While paused: the peer has closed, or the connection failed.
  void OnHangUp();
  // Raises the read event for the block carried, on a later pass.
  void PostReadAgain();
  // After the read event: keeps what the handler left of the block and
  // raises the event again for it on a later pass.
  void KeepWhatIsLeft(std::optional<ReadAhead::Event>& event);
  void OnWritable();
  void FlushOutput();
  // Closes the connection and throws the failure found with a network event.
  [[noreturn]] void FailAsync(int error);
  // Stops watching, forgets what was read ahead or queued, closes the
  // descriptor.
  void Release();

  State state_ = State::kReading;
  unsigned pauses_ = 0;  // PauseReasons that hold
  UniqueFd fd_;
  EventLoop& loop_;
  ReadAhead read_ahead_;
  bool read_again_posted_ = false;
  ConnectionOwner& owner_;
  List::iterator position_;
  std::unique_ptr<IoWatch> watch_;
  OutputBuffer output_;
};

}  // namespace platform
