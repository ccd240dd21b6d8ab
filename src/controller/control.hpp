// The status record that the window and the tray see of the controller, its
// JSON form, and its publication to both.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app.hpp"

namespace tellarine::controller {

// The built-in backend origin, shown until the first connection attempt.
inline constexpr std::string_view DEFAULT_BACKEND_URL = "https://dictate.vorlek.com";

// Where the dictation cycle stands.
enum class Phase : std::uint8_t { Idle, Holding, Recording, Processing, Error };

// The JSON word of a phase: "idle", "holding", "recording", "processing", "error".
std::string_view phase_word(Phase phase);

// The status record. A plain value; the controller keeps the one that is
// published under its lock, everyone else works on copies.
struct Control {
  std::string shortcut;
  bool shortcut_available = false;
  std::string backend_url{DEFAULT_BACKEND_URL};
  bool connected = false;
  Phase phase = Phase::Idle;
  std::optional<std::string> message;
  std::optional<std::string> pending_text;
  std::optional<double> last_insertion_ms;

  // The eight members in declaration order, without white space; absent
  // values and a latency that is not finite are null.
  std::string to_json() const;

  // The tray title the phase calls for, std::nullopt for none.
  std::optional<std::string> tray_title() const;

  // Emits "desktop-status" with the whole record, then posts the tray title
  // to the main thread (cleared when there is none). Failures are ignored.
  // The caller holds the controller lock. Any thread.
  void publish(const platform::AppHandle& app) const;

  // Phase `error` with `text` as the message and no latency, then publishes;
  // the pending transcript stays. The caller holds the controller lock.
  void set_error(const platform::AppHandle& app, std::string text);

  friend bool operator==(const Control&, const Control&) = default;
};

// The id by which the tray icon is created and found again.
inline constexpr std::string_view TRAY_ID = "tellarine";

// Sets the title of the tray icon TRAY_ID, or clears it. Main thread only.
void publish_tray_title(platform::AppHandle app, std::optional<std::string> title);

}  // namespace tellarine::controller
