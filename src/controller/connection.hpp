// The window commands that connect to a backend and forget it.
#pragma once

#include <chrono>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "platform/app.hpp"

namespace tellarine::controller {

// The longest wait for the probe connection's Close frame to go out.
inline constexpr std::chrono::milliseconds PROBE_CLOSE_TIMEOUT{500};

inline constexpr const char* BUSY_CONNECTION_MESSAGE = "Wait for the current connection or dictation to finish.";

// Validates the typed origin and password, proves them with a probe
// connection and keeps them as the connection. Publishes the attempt and its
// end before it answers. Runs on the worker pool; waits on the network with
// the controller lock released.
boost::asio::awaitable<Status> connect_backend(platform::AppHandle app, std::string origin, std::string password);

// Forgets the connection, if any. Main thread; does not wait.
Status disconnect_backend(const platform::AppHandle& app);

}  // namespace tellarine::controller
