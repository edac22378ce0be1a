// Loopback ports for tests.
#pragma once

namespace vesk::testing {

// A port on 127.0.0.1 that nobody listens on (bound once, then released),
// and that no other caller of this function on the machine is handed while
// this process lives: tests run side by side, and the kernel hands a port
// that was just released to the next one who asks.
int unused_port();

// Points the application's control API at a port from unused_port(), so the
// cores of tests that run side by side never meet on one port.
void prefer_unused_control_port();

}  // namespace vesk::testing
