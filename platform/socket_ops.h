#pragma once

#include <sys/types.h>

#include <cstddef>

#include "platform/unique_fd.h"

// Thin wrappers over the socket system calls: every descriptor is
// non-blocking and close-on-exec, and no send can raise SIGPIPE. Each returns
// what the call returned; errno is left as the call set it.
namespace platform::sockets {

// A TCP/IPv4 socket bound to every local address on port, listening.
// On failure returns an invalid descriptor with errno set and *failed_api
// naming the call that failed ("socket", "bind" or "listen").
UniqueFd OpenListener(int port, const char** failed_api);

int Accept(int listen_fd);
ssize_t Receive(int fd, void* buffer, std::size_t length);
// Looks at the next byte without taking it: 1 when bytes wait, 0 at the end
// of the stream, -1 with errno (EAGAIN when nothing waits).
ssize_t Peek(int fd);
ssize_t Send(int fd, const void* data, std::size_t length);
// Bytes waiting to be read, or -1.
int Available(int fd);
// The port a socket is bound to, or -1.
int LocalPort(int fd);

bool WouldBlock(int error);

}  // namespace platform::sockets
