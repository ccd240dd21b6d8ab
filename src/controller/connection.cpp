// Connecting to a backend with a probe connection, and disconnecting.
#include "controller/connection.hpp"

#include <optional>
#include <utility>

#include "backend/backend.hpp"
#include "backend/connect.hpp"
#include "controller/state.hpp"
#include "runtime/clock.hpp"
#include "runtime/lazy.hpp"
#include "runtime/wait.hpp"

namespace tellarine::controller {

namespace {

// The origin as the window shows it: the serialised form without its final "/".
std::string shown_origin(std::string origin) {
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin;
}

boost::asio::awaitable<bool> close_probe(backend::Connection connection) {
  co_await backend::close_connection(std::move(connection));
  co_return true;
}

// Opens the probe connection and closes it again at once. The close is given
// at most PROBE_CLOSE_TIMEOUT, whatever the backend does; its outcome does not
// matter, and dropping it takes the socket down.
boost::asio::awaitable<Status> probe(const platform::AppHandle& app, const backend::Backend& backend) {
  auto connection = co_await backend::connect(backend);
  if (!connection.ok()) co_return Status(Failure{connection.message()});
  const auto clock = app.services().clock;
  runtime::Lazy<bool> closing(close_probe(std::move(connection).value()));
  runtime::Deadline give_up(clock, clock->now() + PROBE_CLOSE_TIMEOUT);
  (void)co_await runtime::first_ready(closing, give_up);
  co_return Status();
}

}  // namespace

boost::asio::awaitable<Status> connect_backend(platform::AppHandle app, std::string origin, std::string password) {
  auto created = backend::Backend::create(origin, password);
  if (!created.ok()) co_return Status(Failure{created.message()});
  backend::Backend backend = std::move(created).value();

  auto controller = require_controller(app);
  const bool began = controller->with_state([&](ControllerState& state) {
    if (state.connecting || !state.session.empty()) return false;
    state.connecting = true;
    state.connection.reset();
    state.control.backend_url = shown_origin(backend.origin());
    state.control.connected = false;
    state.control.phase = Phase::Idle;
    state.control.message = "Connecting to Tellarine\u2026";
    state.control.publish(app);
    return true;
  });
  if (!began) co_return Status(Failure{BUSY_CONNECTION_MESSAGE});

  Status proved = co_await probe(app, backend);

  controller->with_state([&](ControllerState& state) {
    state.connecting = false;
    if (proved.ok()) {
      state.connection = std::move(backend);
      state.control.connected = true;
      state.control.message = "Connected to Tellarine.";
      state.control.publish(app);
    } else {
      state.control.set_error(app, proved.message());
    }
  });
  co_return proved;
}

Status disconnect_backend(const platform::AppHandle& app) {
  return require_controller(app)->with_state([&](ControllerState& state) -> Status {
    if (state.connecting || !state.session.empty()) return Failure{BUSY_CONNECTION_MESSAGE};
    state.connection.reset();
    state.control.connected = false;
    state.control.phase = Phase::Idle;
    state.control.message = "Disconnected from Tellarine.";
    state.control.publish(app);
    return {};
  });
}

}  // namespace tellarine::controller
