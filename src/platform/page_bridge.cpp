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

// What can still be read of an envelope that is not valid JSON, up to where
// reading failed: the fields before that point, and the argument being read
// there. The page writes the id and the command ahead of the arguments, and
// JSON.stringify writes a lone surrogate as an escape that no JSON reader
// takes, so such a call can still be answered.
class SalvagedEnvelope final : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::optional<std::uint64_t> id;
  std::optional<std::string> command;
  std::string document;
  std::optional<std::string> failed_argument;

  bool null() override { return value(nullptr); }
  bool boolean(bool flag) override { return value(flag); }
  bool number_integer(number_integer_t number) override { return value(number); }
  bool number_unsigned(number_unsigned_t number) override { return value(number); }
  bool number_float(number_float_t number, const string_t&) override { return value(number); }
  bool string(string_t& text) override { return value(text); }
  bool binary(binary_t&) override { return value(nullptr); }
  bool start_object(std::size_t) override { return enter(); }
  bool start_array(std::size_t) override { return enter(); }
  bool end_object() override { return leave(); }
  bool end_array() override { return leave(); }
  bool key(string_t& name) override {
    if (depth_ == 1) field_ = name;
    if (depth_ == 2 && field_ == "args") argument_ = name;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    if (in_arguments() && !argument_.empty()) failed_argument = argument_;
    return false;
  }

 private:
  bool in_arguments() const { return depth_ >= 2 && field_ == "args"; }
  bool enter() {
    ++depth_;
    return true;
  }
  bool leave() {
    --depth_;
    return done();
  }
  bool value(const nlohmann::json& read) {
    if (depth_ == 1) {
      if (field_ == "id") id = whole_number(read);
      if (field_ == "command") command = read.is_string() ? std::optional(read.get<std::string>()) : std::nullopt;
      if (field_ == "document" && read.is_string()) document = read.get<std::string>();
    }
    return done();
  }
  // A value has been read whole at the current depth.
  bool done() {
    if (depth_ == 2 && field_ == "args") argument_.clear();
    if (depth_ == 1) field_.clear();
    return true;
  }

  std::size_t depth_ = 0;
  std::string field_;     // the envelope's field being read
  std::string argument_;  // the argument being read; empty between arguments
};

}  // namespace

PageBridge::PageBridge(std::vector<config::CommandGrant> grants, PageSink sink)
    : grants_(std::move(grants)), sink_(std::move(sink)) {}

void PageBridge::set_command_handler(CommandHandler handler) { handler_ = std::move(handler); }

CommandCall::Answer PageBridge::answer_to(const PageOrigin& from, PageCallId id) const {
  return [sink = sink_, webview = from.webview_label, id = std::move(id)](bool resolved, std::string json) {
    sink.answer(webview, id, resolved, std::move(json));
  };
}

void PageBridge::receive(std::string_view envelope, const PageOrigin& from) {
  auto message = nlohmann::json::parse(envelope, nullptr, false);
  if (message.is_discarded()) return refuse_unreadable(envelope, from);
  if (!message.is_object()) return;
  auto id_value = message.find("id");
  if (id_value == message.end()) return;
  const auto id = whole_number(*id_value);
  if (!id) return;

  const auto text_field = [&](const char* name) {
    auto value = message.find(name);
    return value != message.end() && value->is_string() ? value->get<std::string>() : std::string();
  };
  std::string document = text_field("document");
  std::string command = text_field("command");
  nlohmann::json args = nlohmann::json::object();
  if (auto given = message.find("args"); given != message.end() && !given->is_null()) args = *given;
  CommandCall call(command, std::move(args), answer_to(from, PageCallId{std::move(document), *id}));
  if (auto refusal = admission(call.command(), from)) return call.reject(*refusal);
  take(call, from);
}

std::optional<std::string> PageBridge::admission(std::string_view command, const PageOrigin& from) const {
  auto admitted =
      config::admit_command(grants_, config::CommandCall{command, from.origin, from.window_label, from.webview_label});
  if (admitted.ok()) return std::nullopt;
  return admitted.message();
}

void PageBridge::take(CommandCall& call, const PageOrigin& from) {
  if (call.command() == LISTEN_COMMAND) {
    listen(call, from.webview_label);
  } else if (call.command() == UNLISTEN_COMMAND) {
    unlisten(call, from.webview_label);
  } else if (call.command().starts_with("plugin:") || !handler_ || !handler_(call)) {
    call.reject(unknown_command_message(call.command()));
  }
}

void PageBridge::refuse_unreadable(std::string_view envelope, const PageOrigin& from) {
  SalvagedEnvelope salvaged;
  nlohmann::json::sax_parse(envelope, &salvaged);
  if (!salvaged.id) return;
  CommandCall call(salvaged.command.value_or(""), nlohmann::json::object(),
                   answer_to(from, PageCallId{std::move(salvaged.document), *salvaged.id}));
  if (!salvaged.command) return call.reject(UNREADABLE_CALL_MESSAGE);
  if (auto refusal = admission(call.command(), from)) return call.reject(*refusal);
  if (salvaged.failed_argument) return call.reject(invalid_argument_message(call.command(), *salvaged.failed_argument));
  call.reject(UNREADABLE_CALL_MESSAGE);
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
