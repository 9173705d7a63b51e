#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>

#include "platform/unique_fd.h"

namespace testing_support {

// A pipe whose read end becomes readable on demand.
struct Pipe {
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe");
    read_end.Reset(fds[0]);
    write_end.Reset(fds[1]);
  }
  void MakeReadable() const { EXPECT_EQ(::write(write_end.Get(), "x", 1), 1); }
  platform::UniqueFd read_end;
  platform::UniqueFd write_end;
};

}  // namespace testing_support
