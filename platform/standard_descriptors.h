#pragma once

namespace platform {

// Opens each of standard input, output and error that is closed on
// /dev/null. A program started with one of them closed (`2>&-`, some
// launchers and service managers) would otherwise hand that number to the
// first descriptor it opens, such as the X connection, and every warning
// written to "standard error" would go into it. Call it first, before
// anything opens a descriptor. Returns how many it opened.
int OpenClosedStandardDescriptors();

}  // namespace platform
