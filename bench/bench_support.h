#pragma once

// What the benchmark programs share: options, clocks, process figures, a
// log kept in memory, plain views for the console, and the result table.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "console/views.h"
#include "platform/error_report.h"
#include "platform/unique_fd.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Options {
  bool small = false;      // --scale=small: tiny sizes, only to keep the programs working
  int repeat = 0;          // --repeat=N; 0 takes the program's default for the scale
  std::vector<std::string> only;  // --only=NAME[,NAME...]: run these variants alone (for profiling)
  bool Runs(std::string_view variant) const;
};

// Parses --scale=small|full, --repeat=N and --only=NAME[,NAME...]. Prints usage and
// exits with status 2 on anything else.
Options ParseOptions(int argc, char** argv, std::string_view variants);

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM", ...), or -1.
long StatusKiB(std::string_view key);

// Resident set size of this process in KiB (VmRSS), or -1.
long VmRssKiB();

// Restarts the count of the peak resident set size (VmHWM) from the present
// size; false where the kernel does not allow it.
bool ResetPeakRss();

// A counter of the kernel's TcpExt statistics (ListenOverflows, ...), or -1.
long TcpExtCounter(std::string_view name);

// A TCP port on every local address that was free a moment ago.
int FreePort();

// A listening socket on 127.0.0.1 with an ephemeral port (non-blocking).
platform::UniqueFd ListenLoopback(int* port);

// Deterministic pseudo-random bytes (splitmix64): the same seed gives the
// same bytes.
std::string RandomBytes(std::size_t size, std::uint64_t seed);

// Appends the bytes of a hex line ("41 42 ") to out; false when malformed.
bool DecodeHexLine(std::string_view line, std::string& out);

// Writes all of data to fd (blocking); false on an error.
bool WriteAll(int fd, const void* data, std::size_t size);

// Reads exactly size bytes from fd, waiting until the deadline at most.
bool ReadAll(int fd, void* data, std::size_t size, Clock::time_point deadline);

// The full path of a program found on PATH.
std::optional<std::string> FindProgram(const std::string& name);

// Median of a non-empty list.
double Median(std::vector<double> values);

// Fixed-point text of a value.
std::string Fixed(double value, int decimals);

// A log that stores what it is given the way a log view would: every entry's
// bytes, packed into large chunks, with an index. Nothing is drawn.
//
// A hex line is kept as the bytes it stands for, and its text is made only
// when asked for, the way the window's log does it; when those bytes are the
// entry just before it (a received block), they are not stored twice.
// HexLines::kStoredAsText keeps the text instead, the way a text widget would.
class MemoryLog final : public console::LogView {
 public:
  enum class HexLines { kDerived, kStoredAsText };
  struct Stored {
    std::string_view bytes;
    bool hex = false;  // shown as the hex line of bytes
  };

  explicit MemoryLog(HexLines mode = HexLines::kDerived) : mode_(mode) {}

  void Add(const platform::ByteString& entry) override;
  void AddHexLine(const platform::ByteString& block) override;
  void Clear() override;

  // Takes and touches the memory for about bytes of entries now, as a log
  // that has been this large before would already hold it.
  void Reserve(std::size_t bytes);

  std::size_t Count() const { return entries_.size(); }
  const Stored& At(std::size_t index) const { return entries_[index]; }
  // The entry's text as the log shows it.
  platform::ByteString Text(std::size_t index) const;
  // Bytes held for the entries (the index not counted).
  std::size_t StoredBytes() const { return stored_; }

 private:
  std::string_view Store(std::string_view bytes);

  static constexpr std::size_t kChunk = std::size_t{4} << 20;
  HexLines mode_;
  std::vector<std::unique_ptr<char[]>> chunks_;
  std::vector<std::unique_ptr<char[]>> spare_;  // reserved chunks, not used yet
  char* free_ = nullptr;
  std::size_t room_ = 0;
  std::size_t stored_ = 0;
  std::vector<Stored> entries_;
};

class FixedCaption final : public console::CaptionView {
 public:
  platform::ByteString Caption() const override { return caption_; }
  void SetCaption(const platform::ByteString& caption) override { caption_ = caption; }

 private:
  platform::ByteString caption_ = "Open";
};

class FixedText final : public console::TextView {
 public:
  explicit FixedText(platform::ByteString text) : text_(std::move(text)) {}
  platform::ByteString Text() const override { return text_; }

 private:
  platform::ByteString text_;
};

// Error reports are failures of the run: they are counted and printed.
class CountingDisplay final : public platform::ErrorDisplay {
 public:
  void Show(const platform::ByteString& title, const platform::ByteString& text) override;
  int count = 0;
};

// A table in Markdown, columns padded so that it reads in a terminal too.
class Table {
 public:
  explicit Table(std::vector<std::string> header) : header_(std::move(header)) {}
  void Row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
  bool Empty() const { return rows_.empty(); }
  std::string Render() const;

 private:
  std::vector<std::string> header_;
  std::vector<std::vector<std::string>> rows_;
};

// A helper process forked with a command pipe to it and a reply pipe from
// it. The child runs body(commands, replies) and exits; destroying this
// closes the command pipe, which tells the child to finish, and waits for it.
class ForkedProcess {
 public:
  explicit ForkedProcess(const std::function<void(int commands, int replies)>& body);
  ~ForkedProcess();
  ForkedProcess(const ForkedProcess&) = delete;
  ForkedProcess& operator=(const ForkedProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  int Commands() const { return commands_.Get(); }
  int Replies() const { return replies_.Get(); }

 private:
  int pid_ = -1;
  platform::UniqueFd commands_;
  platform::UniqueFd replies_;
};

// Runs f in a forked process, so that its peaks and limits are its own, and
// returns what it returned; nullopt when it did not report by the deadline
// (it is then killed).
std::optional<std::vector<char>> RunInChildBytes(const std::function<std::vector<char>()>& f,
                                                 Clock::time_point deadline);

template <class T, class F>
std::optional<T> RunInChild(F&& f, Clock::time_point deadline) {
  static_assert(std::is_trivially_copyable_v<T>);
  const auto bytes = RunInChildBytes(
      [&] {
        const T value = f();
        const char* raw = reinterpret_cast<const char*>(&value);
        return std::vector<char>(raw, raw + sizeof value);
      },
      deadline);
  if (!bytes || bytes->size() != sizeof(T)) return std::nullopt;
  T value;
  std::memcpy(&value, bytes->data(), sizeof value);
  return value;
}

}  // namespace bench
