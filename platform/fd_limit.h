#pragma once

namespace platform {

// Raises the soft limit on open descriptors to the hard limit, so that
// thousands of clients can be held. Returns the soft limit now in force.
long RaiseDescriptorLimit();

}  // namespace platform
