#pragma once
// A loopback port for a program that a test starts and that binds the port itself.

#include <cstdint>

namespace testsupport {

/// A loopback port free now, chosen below the range the system hands out for port 0 and for
/// outgoing connections. The program binds it only seconds later (after a virtual display
/// and a session bus have started): a port of that range may by then be the listener of
/// another test's loopback server, and a manager takes that server for its running instance
/// and ends at once. Only an explicit bind can take a port below the range.
[[nodiscard]] std::uint16_t quiet_loopback_port();

}  // namespace testsupport
