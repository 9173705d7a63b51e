#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// Bytes a connection has read ahead of its read handler: the block that
// raised the read event, then whatever the handler left of it.
//
// Its one rule: during the read event the bytes stay where they were read,
// in a buffer that every connection of the thread shares; when the event
// ends, what is left moves into storage of the connection's own, since the
// next event reads over the shared buffer.
class ReadAhead {
 public:
  // The largest block one read event takes.
  static constexpr std::size_t kBlock = 64 * 1024;

  ReadAhead() = default;
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  bool Empty() const { return ahead_.empty(); }
  std::size_t Size() const { return ahead_.size(); }
  // Whether the bytes are still a view into the buffer of the event that
  // read them.
  bool InEventBuffer() const { return in_buffer_; }

  // Copies up to count bytes to buf and forgets them; returns how many.
  std::size_t Take(char* buf, std::size_t count);

  // Forgets every byte and gives back the storage they held.
  void Drop();

  // One read event that reads a block of its own. The block is read into
  // the shared buffer, or into a buffer of the event's own when another
  // event of the thread is still running (a handler that runs the loop).
  class Event {
   public:
    explicit Event(ReadAhead& ahead);
    // Whatever End() did not keep is forgotten: no view into the buffer
    // outlives the event.
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // Where to read the block: kBlock bytes.
    char* Buffer() const { return data_; }
    // The block read: the first size bytes of Buffer().
    void Fill(std::size_t size);
    // Moves what is left into the connection's own storage; returns whether
    // anything is left. Throws std::bad_alloc when there is no room for it;
    // the event's end then forgets the bytes.
    bool End();

   private:
    ReadAhead& ahead_;
    std::unique_ptr<char[]> own_;
    char* data_;
  };

 private:
  std::string_view ahead_;
  std::string carried_;
  bool in_buffer_ = false;
};

}  // namespace platform
