/*
 * Builds the socket layer's exceptions with fixed texts; SocketApiError joins the locale's
 * description of errno, as UTF-8, with the number and the failing call's name.
 */
#include "platform/errors.h"

#include <cstring>

#include "platform/conversions.h"
#include "platform/message_text.h"

namespace platform {

ESocketError SocketApiError(int error, const char* api) {
  ByteString text = "Windows socket error: ";
  text += Utf8FromLocale(std::strerror(error));  // translated by the locale in force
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
