// The questions the host and its devices ask the PulseAudio server about its
// sources, over the kept connection (connection.hpp). Each is bounded by the
// connection's answer limit; nothing means no answer in time.
#pragma once

#include <optional>
#include <string>

#include "platform/linux/audio/connection.hpp"

namespace tellarine::platform::linux_desktop::pulse {

// The name of the server's default source. Lock held.
std::optional<std::string> query_default_source(Connection& connection);

// The answer about source `name`, as the connection knows it or asks it now. Lock held.
std::optional<SourceAnswer> known_source(Connection& connection, const std::string& name);

}  // namespace tellarine::platform::linux_desktop::pulse
