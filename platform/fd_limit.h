#pragma once

namespace platform {

// Raises the soft limit on open descriptors to the hard limit, so that
// thousands of clients can be held. Returns the soft limit now in force.
long RaiseDescriptorLimit();

// The soft limit on open descriptors now in force, or -1 when there is none.
long DescriptorLimit();

// How many descriptors at the top of limit the listener leaves to the rest
// of the program: the window, the toolkit, its X connection and the files
// and shared-memory segments it opens while painting (a message box needs
// some). A share of the limit, at least 16 and at most 64.
long DescriptorReserve(long limit);

// The number the next new descriptor would get: the lowest one free, found
// by duplicating open_fd and closing the copy at once. -1 with errno set
// (EMFILE) when none is free.
int LowestFreeDescriptor(int open_fd);

}  // namespace platform
