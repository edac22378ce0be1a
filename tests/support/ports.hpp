// Loopback ports for tests.
#pragma once

namespace vesk::testing {

// A port on 127.0.0.1 that nobody listens on (bound once, then released).
int unused_port();

}  // namespace vesk::testing
