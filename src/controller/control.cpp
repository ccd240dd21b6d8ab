// The JSON form of the status record and its publication.
#include "controller/control.hpp"

#include <charconv>
#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

namespace tellarine::controller {

namespace {

// Invalid UTF-8 is replaced rather than thrown about: publication never fails.
std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_optional_string(const std::optional<std::string>& text) {
  return text ? json_string(*text) : std::string("null");
}

// The shortest decimal that reads back as the same double. Every form that
// std::to_chars writes for a finite value (412.5, 1e+21, 5e-324, -0) is a
// valid JSON number.
std::string json_number(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return "null";
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, *value);
  if (error != std::errc{}) return "null";
  return std::string(buffer, end);
}

}  // namespace

std::string_view phase_word(Phase phase) {
  switch (phase) {
    case Phase::Idle: return "idle";
    case Phase::Holding: return "holding";
    case Phase::Recording: return "recording";
    case Phase::Processing: return "processing";
    case Phase::Error: return "error";
  }
  return "error";
}

std::string Control::to_json() const {
  std::string json;
  json.reserve(160 + shortcut.size() + backend_url.size() + (message ? message->size() : 0) +
               (pending_text ? pending_text->size() : 0));
  json += "{\"shortcut\":";
  json += json_string(shortcut);
  json += ",\"shortcutAvailable\":";
  json += shortcut_available ? "true" : "false";
  json += ",\"backendUrl\":";
  json += json_string(backend_url);
  json += ",\"connected\":";
  json += connected ? "true" : "false";
  json += ",\"phase\":\"";
  json += phase_word(phase);
  json += "\",\"message\":";
  json += json_optional_string(message);
  json += ",\"pendingText\":";
  json += json_optional_string(pending_text);
  json += ",\"lastInsertionMs\":";
  json += json_number(last_insertion_ms);
  json += "}";
  return json;
}

std::optional<std::string> Control::tray_title() const {
  switch (phase) {
    case Phase::Idle:
      if (pending_text) return "Transcript ready";
      return std::nullopt;
    case Phase::Holding: return std::nullopt;
    case Phase::Recording: return "Recording";
    case Phase::Processing: return "Transcribing\u2026";
    case Phase::Error: return "Check Tellarine";
  }
  return std::nullopt;
}

void Control::publish(const platform::AppHandle& app) const {
  (void)app.shell().emit("desktop-status", to_json());
  // Posted even when there is no title, so that an old one is cleared; on the
  // main thread it is applied at once, inside the caller's locked stretch.
  (void)app.shell().run_on_main_thread(
      [app, title = tray_title()]() mutable { publish_tray_title(std::move(app), std::move(title)); });
}

void Control::set_error(const platform::AppHandle& app, std::string text) {
  phase = Phase::Error;
  message = std::move(text);
  last_insertion_ms.reset();
  publish(app);
}

void publish_tray_title(platform::AppHandle app, std::optional<std::string> title) {
  auto tray = app.shell().tray_by_id(TRAY_ID);
  if (!tray) return;
  (void)tray->set_title(std::move(title));
}

}  // namespace tellarine::controller
