// The command dispatcher. It holds none of the commands' logic: the bodies
// live with the controller and the permissions.
#include "app/dispatch.hpp"

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "controller/commands.hpp"
#include "controller/connection.hpp"
#include "controller/state.hpp"
#include "permissions/permissions.hpp"
#include "runtime/executor.hpp"
#include "shortcuts/shortcuts.hpp"

namespace tellarine::app {
namespace {

using platform::AppHandle;
using platform::CommandCall;

void answer(CommandCall& call, const Status& result) {
  if (result.ok()) {
    call.resolve("null");
  } else {
    call.reject(result.message());
  }
}

// Takes the page's argument `key`; a missing or non-string one rejects the call.
std::optional<std::string> take_text(CommandCall& call, const char* key) {
  auto value = call.text_argument(key);
  if (!value) call.reject(platform::invalid_argument_message(call.command(), key));
  return value;
}

// The tasks own their call and answer it when the body ends; nothing waits
// for them and nothing cancels them.
boost::asio::awaitable<void> connect_backend_task(AppHandle app, CommandCall call) {
  auto url = take_text(call, "url");
  if (!url) co_return;
  auto password = take_text(call, "password");
  if (!password) co_return;
  auto result = co_await controller::connect_backend(app, std::move(*url), std::move(*password));
  answer(call, result);
}

boost::asio::awaitable<void> copy_pending_text_task(AppHandle app, CommandCall call) {
  auto result = co_await controller::copy_pending_text(app);
  answer(call, result);
}

boost::asio::awaitable<void> request_microphone_task(AppHandle app, CommandCall call) {
  auto result = co_await permissions::request_microphone(app);
  answer(call, result);
}

}  // namespace

bool dispatch_command(const AppHandle& app, CommandCall& call) {
  const std::string& name = call.command();
  if (name == "get_desktop_status") {
    auto desktop_controller = app.state<controller::DesktopController>();
    if (!desktop_controller) {
      call.reject(platform::invalid_argument_message(name, "controller"));
    } else {
      call.resolve(controller::get_desktop_status(*desktop_controller).to_json());
    }
  } else if (name == "get_permissions") {
    call.resolve(permissions::Permissions::current(app).to_json());
  } else if (name == "set_shortcut") {
    auto text = take_text(call, "shortcut");
    if (!text) return true;
    auto desktop_controller = app.state<controller::DesktopController>();
    auto shortcuts = app.state<shortcuts::Shortcuts>();
    if (!desktop_controller || !shortcuts) {
      call.reject(platform::invalid_argument_message(name, desktop_controller ? "shortcuts" : "controller"));
      return true;
    }
    answer(call, controller::set_shortcut(*desktop_controller, app, *shortcuts, *text));
  } else if (name == "connect_backend") {
    runtime::spawn(connect_backend_task(app, std::move(call)));
  } else if (name == "disconnect_backend") {
    answer(call, controller::disconnect_backend(app));
  } else if (name == "copy_pending_text") {
    runtime::spawn(copy_pending_text_task(app, std::move(call)));
  } else if (name == "request_microphone") {
    runtime::spawn(request_microphone_task(app, std::move(call)));
  } else if (name == "request_accessibility") {
    permissions::request_accessibility(app);
    call.resolve("null");
  } else {
    return false;
  }
  return true;
}

}  // namespace tellarine::app
