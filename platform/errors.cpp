#include "platform/errors.h"

#include <cstring>

#include "platform/conversions.h"

namespace platform {

ESocketError SocketApiError(int error, const char* api) {
  ByteString text = "Windows socket error: ";
  text += std::strerror(error);
  text += " (";
  text += IntToStr(error);
  text += "), on API '";
  text += api;
  text += "'";
  return ESocketError(std::move(text));
}

ESocketError AsyncSocketError(int error) {
  return ESocketError("Asynchronous socket error " + IntToStr(error));
}

ESocketError CannotCreateSocketError() { return ESocketError("Can't create new socket"); }

}  // namespace platform
