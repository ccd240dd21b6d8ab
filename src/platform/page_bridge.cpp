// Envelopes from the page: admission, the shell's event commands, and the
// hand-over of every other command to the command handler.
#include "platform/page_bridge.hpp"

#include <limits>

namespace tellarine::platform {
namespace {

// The page numbers its calls and handlers itself; only whole numbers that a
// script reads back exactly are taken.
std::optional<std::uint64_t> whole_number(const nlohmann::json& value) {
  constexpr std::uint64_t SAFE_INTEGER = (std::uint64_t{1} << 53) - 1;
  if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
    return std::nullopt;
  }
  const auto number = value.get<std::uint64_t>();
  if (number > SAFE_INTEGER) return std::nullopt;
  return number;
}

}  // namespace

PageBridge::PageBridge(std::vector<config::CommandGrant> grants, PageSink sink)
    : grants_(std::move(grants)), sink_(std::move(sink)) {}

void PageBridge::set_command_handler(CommandHandler handler) { handler_ = std::move(handler); }

void PageBridge::receive(std::string_view envelope, const PageOrigin& from) {
  auto message = nlohmann::json::parse(envelope, nullptr, false);
  if (!message.is_object()) return;
  auto id_value = message.find("id");
  if (id_value == message.end()) return;
  const auto id = whole_number(*id_value);
  if (!id) return;

  auto answer = [sink = sink_, webview = from.webview_label, id = *id](bool resolved, std::string json) {
    sink.answer(webview, id, resolved, std::move(json));
  };
  auto command_value = message.find("command");
  std::string command = command_value != message.end() && command_value->is_string() ? command_value->get<std::string>() : "";
  nlohmann::json args = nlohmann::json::object();
  if (auto given = message.find("args"); given != message.end() && !given->is_null()) args = *given;
  CommandCall call(command, std::move(args), std::move(answer));

  auto admitted = config::admit_command(
      grants_, config::CommandCall{call.command(), from.origin, from.window_label, from.webview_label});
  if (!admitted.ok()) {
    call.reject(admitted.message());
    return;
  }
  if (call.command() == LISTEN_COMMAND) {
    listen(call, from.webview_label);
  } else if (call.command() == UNLISTEN_COMMAND) {
    unlisten(call, from.webview_label);
  } else if (call.command().starts_with("plugin:") || !handler_ || !handler_(call)) {
    call.reject(unknown_command_message(call.command()));
  }
}

void PageBridge::listen(CommandCall& call, const std::string& webview) {
  auto event = call.text_argument("event");
  if (!event) return call.reject(invalid_argument_message(call.command(), "event"));
  std::optional<std::uint64_t> handler;
  if (call.args().contains("handler")) handler = whole_number(call.args()["handler"]);
  if (!handler) return call.reject(invalid_argument_message(call.command(), "handler"));
  std::uint64_t event_id = 0;
  {
    std::lock_guard lock(mutex_);
    event_id = next_event_id_++;
    subscriptions_.emplace(event_id, Subscription{webview, std::move(*event), *handler});
  }
  call.resolve(std::to_string(event_id));
}

void PageBridge::unlisten(CommandCall& call, const std::string& webview) {
  std::optional<std::uint64_t> event_id;
  if (call.args().contains("eventId")) event_id = whole_number(call.args()["eventId"]);
  if (!event_id) return call.reject(invalid_argument_message(call.command(), "eventId"));
  {
    std::lock_guard lock(mutex_);
    // A page removes only its own listeners; an unknown id is already gone.
    auto found = subscriptions_.find(*event_id);
    if (found != subscriptions_.end() && found->second.webview == webview) subscriptions_.erase(found);
  }
  call.resolve("null");
}

std::vector<PageListener> PageBridge::listeners_of(std::string_view event) const {
  std::vector<PageListener> found;
  std::lock_guard lock(mutex_);
  for (const auto& [id, subscription] : subscriptions_) {
    if (subscription.event == event) found.push_back({subscription.webview, subscription.handler});
  }
  return found;
}

void PageBridge::forget_page(std::string_view webview) {
  std::lock_guard lock(mutex_);
  std::erase_if(subscriptions_, [&](const auto& entry) { return entry.second.webview == webview; });
}

}  // namespace tellarine::platform
