#pragma once

#include <exception>

#include "platform/byte_string.h"

namespace platform {

// Base of the failures that reach the application's error report. The
// message is UTF-8 text for the operator (see message_text.h): bytes of the
// system's texts and of our byte strings are converted as they go in.
class Exception : public std::exception {
 public:
  explicit Exception(ByteString message) : message_(std::move(message)) {}
  const ByteString& Message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  ByteString message_;
};

// A text that does not convert to a number.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// A socket call that failed, or an error reported with a network event.
class ESocketError : public Exception {
 public:
  using Exception::Exception;
};

// "Windows socket error: <strerror> (<errno>), on API '<api>'"
ESocketError SocketApiError(int error, const char* api);
// "Asynchronous socket error <errno>"
ESocketError AsyncSocketError(int error);
// The listening socket could not even be created.
ESocketError CannotCreateSocketError();

}  // namespace platform
