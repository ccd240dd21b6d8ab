// The instance of the accessibility layer on AT-SPI 2: the interface's
// requests (accessibility.cpp) and the following of the focus
// (focus_following.cpp), with what they keep between requests.
#pragma once

#include <atspi/atspi.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/accessibility.hpp"
#include "platform/linux/accessibility/elements.hpp"
#include "platform/linux/accessibility/status.hpp"
#include "platform/linux/accessibility/tree_search.hpp"
#include "platform/linux/x11/input_focus.hpp"

namespace tellarine::platform::linux_desktop::at_spi {

// libatspi's own time-outs (for a request, and the grace before requests to
// an application that started a moment ago are bounded), in force until the
// messaging time-out is set.
inline constexpr gint kLibatspiTimeoutMs = 800;
inline constexpr gint kLibatspiStartupMs = 15000;

// The main thread only, which runs the default GLib main context that
// delivers the focus events (accessibility.hpp).
class AtspiAccessibility final : public Accessibility {
 public:
  // Follows the focus from the start when it can: a field focused before the
  // first reading is then known even if the reading comes during a grab.
  AtspiAccessibility();
  ~AtspiAccessibility() override;
  AtspiAccessibility(const AtspiAccessibility&) = delete;
  AtspiAccessibility& operator=(const AtspiAccessibility&) = delete;

  bool is_process_trusted() override;
  bool is_process_trusted_with_options(const TrustCheckOptions& options) override;
  std::optional<AxElement> create_system_wide() override;
  AxError set_messaging_timeout(const AxElement& element, float seconds) override;
  void set_deadline(std::optional<std::chrono::steady_clock::time_point> deadline) override;
  AxCopyResult copy_attribute_value(const AxElement& element, std::string_view attribute) override;
  AxSettableResult is_attribute_settable(const AxElement& element, std::string_view attribute) override;
  AxError set_attribute_value(const AxElement& element, std::string_view attribute, std::string_view text) override;
  AxPidResult get_pid(const AxElement& element) override;

 private:
  class QuietRequests;
  class SearchStretch;

  struct Focus {
    Ref<AtspiAccessible> element;
    Ref<AtspiAccessible> application;
  };

  std::chrono::steady_clock::time_point until(std::chrono::steady_clock::duration patience) const;
  bool in_time();

  bool connect();
  static void on_event(AtspiEvent* event, void* data);
  void schedule_search(SearchScope scope, Ref<AtspiAccessible> window);
  static gboolean on_search(gpointer data);
  static gboolean on_slice(gpointer data);
  void go_on_searching();
  Focus focused();
  Ref<AtspiAccessible> focused_element();
  Ref<AtspiAccessible> field_back(std::int32_t pid);
  Ref<AtspiAccessible> last_focus_of(std::int32_t pid);
  bool last_field_in_focus(std::int32_t pid);
  Ref<AtspiAccessible> search_field(std::int32_t pid, const Ref<AtspiAccessible>& container, SearchScope scope);

  X11Connection x11_;
  AccessibilityStatus status_;
  // The applications and processes behind elements, kept for this instance.
  ElementOrigins origins_;
  AtspiEventListener* listener_ = nullptr;
  gint timeout_ms_ = kLibatspiTimeoutMs;
  gint startup_ms_ = kLibatspiStartupMs;
  // The search after an event: waiting (a timeout) or going on in slices
  // (idle), and until when it is repeated while it finds nothing.
  int quiet_depth_ = 0;
  guint search_source_ = 0;
  std::optional<FieldSearch> running_search_;
  // Whether a search's requests are under way, and whether an event asked
  // for a newer search meanwhile.
  bool searching_ = false;
  bool superseded_ = false;
  Ref<AtspiAccessible> searched_window_;
  guint next_search_gap_ms_ = 0;
  std::chrono::steady_clock::time_point search_until_;
  std::chrono::steady_clock::time_point process_search_until_;
  Ref<AtspiAccessible> last_focus_;
  // When the last focus event came.
  std::chrono::steady_clock::time_point focus_moved_at_;
  // The last element known to be a text field that had the focus.
  Ref<AtspiAccessible> last_field_;
  // The end of the operation under way.
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

}  // namespace tellarine::platform::linux_desktop::at_spi
