#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>

#include "platform/byte_string.h"
#include "platform/event_loop.h"
#include "platform/object.h"
#include "platform/output_buffer.h"
#include "platform/unique_fd.h"

namespace platform {

class TServerWinSocket;
class TCustomWinSocket;

using TSocketNotifyEvent = std::function<void(TObject* Sender, TCustomWinSocket* Socket)>;

// One accepted client connection. Its owner, the listener's TServerWinSocket,
// keeps it in the list of open connections until it has left, one pass of
// the loop after it was closed.
class TCustomWinSocket final : public TObject {
 public:
  TCustomWinSocket(UniqueFd fd, TServerWinSocket& owner, EventLoop& loop);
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
  static constexpr std::size_t kMostPerRead = 64 * 1024;

  // Sends all of text. What the socket does not take now is queued and sent,
  // in order, as soon as the connection is writable. A failure other than a
  // full send buffer closes the connection and throws ESocketError naming
  // "send". Returns the bytes sent at once.
  std::size_t SendText(const ByteString& text);

  // Stops watching the connection and closes its descriptor at once; on the
  // next pass of the loop it leaves the listener's list and raises its
  // disconnect event. Closing again does nothing.
  void Close();

  bool Connected() const { return fd_.Valid(); }
  int SocketHandle() const { return fd_.Get(); }
  std::size_t PendingOutput() const { return output_.Size(); }

 private:
  friend class TServerWinSocket;

  void OnReadable();
  // After the read event: keeps what the handler left of the block and
  // raises the event again for it on a later pass.
  void KeepWhatIsLeft(bool in_shared_buffer);
  void ResumeReading();
  void OnWritable();
  void FlushOutput();
  // Closes the connection and throws the failure found with a network event.
  [[noreturn]] void FailAsync(int error);
  // Closes the descriptor with no event, for when the listener shuts down.
  void Detach();

  // Forgets what was read ahead; gives back what was kept of it.
  void DropReadAhead();

  UniqueFd fd_;
  EventLoop& loop_;
  // Bytes read ahead and not yet received by the handler: a view of the
  // loop's shared read buffer during the read event, of carried_ after it.
  std::string_view ahead_;
  std::string carried_;
  bool read_again_posted_ = false;
  bool reading_paused_ = false;
  // The listener whose list holds this connection; null once it has left
  // the list or the listener has dropped it.
  TServerWinSocket* owner_;
  std::unique_ptr<IoWatch> watch_;
  OutputBuffer output_;
  std::list<std::shared_ptr<TCustomWinSocket>>::iterator position_;
};

}  // namespace platform
