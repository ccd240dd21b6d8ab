// The accessibility interface on AT-SPI 2 (libatspi): the attributes the
// insertion code reads are answered from the focused element's role, states,
// Text and EditableText interfaces, with the interface's own result codes.
//
// Which element has the focus: AT-SPI has no "focused element" request, and
// while the shortcut is held its key grab makes X send the focused window a
// grab-mode FocusOut, so the field the user is typing in drops its focused
// state for exactly the time the capture runs. The layer therefore follows
// the focus events and keeps the last element that gained the focus,
// ignoring losses; that element counts only while the window holding the X
// input focus (which a grab does not move) belongs to the element's process.
// Before any event has been seen, the focused element is looked up in that
// process's windows.
//
// An element's process is that of its application, the top of its tree, not
// the one that answers for the element: WebKitGTK publishes a page from its
// web process, embedded under the window of the process that shows it. The
// window's process is the one the X focus names and the keys must go to, and
// a page in Tellarine's own window is then Tellarine's own.
#include "platform/linux/accessibility.hpp"

#include <atspi/atspi.h>
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "platform/linux/accessibility_applications.hpp"
#include "platform/linux/accessibility_bus_pids.hpp"
#include "platform/linux/accessibility_switch.hpp"
#include "platform/linux/x11_focus.hpp"

namespace tellarine::platform::linux_desktop {
namespace {

// The bound on each question to the session bus about the accessibility bus.
// The bus launcher answers from memory, but the answer crosses two processes
// and GDBus's worker thread: on a loaded machine 0.15 s (the bound on
// requests to other applications) ran out now and then, and a trust check
// that times out tells the user to allow what is allowed already.
constexpr int kStatusTimeoutMs = 500;

constexpr const char* kBusName = "org.a11y.Bus";
constexpr const char* kBusPath = "/org/a11y/bus";

// An owned GObject reference.
template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* adopted) : object_(adopted) {}
  Ref(const Ref& other) : object_(other.object_) {
    if (object_ != nullptr) g_object_ref(object_);
  }
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref other) {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Ref() {
    if (object_ != nullptr) g_object_unref(object_);
  }
  static Ref share(T* object) {
    if (object != nullptr) g_object_ref(object);
    return Ref(object);
  }
  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

// A request's error is only counted, never shown: clear it.
struct ErrorSlot {
  GError* error = nullptr;
  ~ErrorSlot() { g_clear_error(&error); }
  GError** out() {
    g_clear_error(&error);
    return &error;
  }
  bool failed() const { return error != nullptr; }
};

// The same accessible object of the same application: the application's bus
// name and the object's path.
bool same_object(AtspiAccessible* a, AtspiAccessible* b) {
  if (a == b) return true;
  const AtspiObject* first = ATSPI_OBJECT(a);
  const AtspiObject* second = ATSPI_OBJECT(b);
  if (first->app == nullptr || second->app == nullptr) return false;
  return g_strcmp0(first->app->bus_name, second->app->bus_name) == 0 && g_strcmp0(first->path, second->path) == 0;
}

enum class Kind { SystemWide, Application, Element };

class Reference final : public AxElement::Object {
 public:
  Reference(Kind kind, Ref<AtspiAccessible> accessible) : kind_(kind), accessible_(std::move(accessible)) {}
  bool equals(const Object& other) const override {
    auto* reference = dynamic_cast<const Reference*>(&other);
    if (reference == nullptr || reference->kind_ != kind_) return false;
    if (kind_ == Kind::SystemWide) return true;
    return same_object(accessible_.get(), reference->accessible_.get());
  }
  Kind kind() const { return kind_; }
  AtspiAccessible* accessible() const { return accessible_.get(); }

 private:
  Kind kind_;
  Ref<AtspiAccessible> accessible_;
};

const Reference* reference_of(const AxElement& element) { return dynamic_cast<const Reference*>(element.object()); }

AxElement make_element(Kind kind, Ref<AtspiAccessible> accessible) {
  return AxElement(std::make_unique<Reference>(kind, std::move(accessible)));
}

std::optional<std::int32_t> connection_process(AtspiAccessible* accessible) {
  thread_local BusProcesses processes;
  return processes.of(accessible);
}

// The application the element belongs to: the top of its tree.
Ref<AtspiAccessible> application_of(AtspiAccessible* accessible) {
  thread_local RecentApplications applications;
  return Ref<AtspiAccessible>(applications.of(accessible));
}

// The process of the application the element belongs to.
std::optional<std::int32_t> process_of(AtspiAccessible* accessible) {
  Ref<AtspiAccessible> application = application_of(accessible);
  if (!application) return std::nullopt;
  return connection_process(application.get());
}

bool has_state(AtspiAccessible* accessible, AtspiStateType state) {
  Ref<AtspiStateSet> states(atspi_accessible_get_state_set(accessible));
  return states && atspi_state_set_contains(states.get(), state);
}

// The role names the insertion code knows, from the AT-SPI role and states.
// A text role that is not editable reads as static text, as read-only text
// does elsewhere, so that it is never taken for a field to type into.
std::optional<std::string> role_name(AtspiAccessible* accessible) {
  ErrorSlot error;
  const AtspiRole role = atspi_accessible_get_role(accessible, error.out());
  if (error.failed()) return std::nullopt;
  switch (role) {
    case ATSPI_ROLE_PASSWORD_TEXT: return "AXSecureTextField";
    case ATSPI_ROLE_COMBO_BOX: return "AXComboBox";
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_TEXT: {
      if (!has_state(accessible, ATSPI_STATE_EDITABLE)) return "AXStaticText";
      // GTK 3 entries are "text" with the single-line state.
      const bool single_line = role == ATSPI_ROLE_ENTRY ? !has_state(accessible, ATSPI_STATE_MULTI_LINE)
                                                        : has_state(accessible, ATSPI_STATE_SINGLE_LINE);
      return single_line ? "AXTextField" : "AXTextArea";
    }
    default: {
      gchar* name = atspi_role_get_name(role);
      std::string text = name != nullptr ? name : "unknown";
      g_free(name);
      return text;
    }
  }
}

struct Selection {
  gint start = 0;
  gint end = 0;
};

// The selection, or the caret as an empty selection, in characters.
std::optional<Selection> selection_of(AtspiText* text) {
  ErrorSlot error;
  const gint count = atspi_text_get_n_selections(text, error.out());
  if (error.failed()) return std::nullopt;
  if (count > 0) {
    AtspiRange* range = atspi_text_get_selection(text, 0, error.out());
    if (error.failed() || range == nullptr) return std::nullopt;
    Selection selection{std::min(range->start_offset, range->end_offset),
                        std::max(range->start_offset, range->end_offset)};
    g_free(range);
    if (selection.start != selection.end) return selection;
  }
  const gint caret = atspi_text_get_caret_offset(text, error.out());
  if (error.failed()) return std::nullopt;
  return Selection{caret, caret};
}

// The first element with the focused state in the windows of one application.
Ref<AtspiAccessible> find_focused(AtspiAccessible* application) {
  ErrorSlot error;
  const gint windows = atspi_accessible_get_child_count(application, error.out());
  if (error.failed()) return {};
  Ref<AtspiAccessible> found;
  for (gint i = 0; i < windows && !found; ++i) {
    Ref<AtspiAccessible> window(atspi_accessible_get_child_at_index(application, i, error.out()));
    if (!window) continue;
    Ref<AtspiCollection> collection(atspi_accessible_get_collection_iface(window.get()));
    if (!collection) continue;
    Ref<AtspiStateSet> states(atspi_state_set_new(nullptr));
    atspi_state_set_add(states.get(), ATSPI_STATE_FOCUSED);
    Ref<AtspiMatchRule> rule(atspi_match_rule_new(states.get(), ATSPI_Collection_MATCH_ALL, nullptr,
                                                  ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE,
                                                  nullptr, ATSPI_Collection_MATCH_NONE, FALSE));
    GArray* matches = atspi_collection_get_matches(collection.get(), rule.get(), ATSPI_Collection_SORT_ORDER_CANONICAL,
                                                   1, TRUE, error.out());
    if (matches == nullptr) continue;
    for (guint k = 0; k < matches->len; ++k) {
      AtspiAccessible* match = g_array_index(matches, AtspiAccessible*, k);
      if (!found) found = Ref<AtspiAccessible>::share(match);
      g_object_unref(match);
    }
    g_array_free(matches, TRUE);
  }
  return found;
}

class AtspiAccessibility final : public Accessibility {
 public:
  // Follows the focus from the start when it can: a field focused before the
  // first reading is then known even if the reading comes during a grab.
  AtspiAccessibility() { (void)connect(); }

  ~AtspiAccessibility() override {
    if (listener_ != nullptr) {
      atspi_event_listener_deregister(listener_, "object:state-changed:focused", nullptr);
      g_object_unref(listener_);
    }
    if (session_ != nullptr) g_object_unref(session_);
  }

  bool is_process_trusted() override { return enabled().value_or(false) && connect(); }

  bool is_process_trusted_with_options(const TrustCheckOptions& options) override {
    const bool trusted = is_process_trusted();
    if (options.prompt && !trusted) ask_to_enable();
    return trusted;
  }

  std::optional<AxElement> create_system_wide() override {
    if (!connect()) return std::nullopt;
    return make_element(Kind::SystemWide, {});
  }

  AxError set_messaging_timeout(const AxElement& element, float seconds) override {
    const Reference* reference = reference_of(element);
    if (reference == nullptr || reference->kind() != Kind::SystemWide) return kAxCannotComplete;
    if (!(seconds > 0) || seconds > 3600) return kAxCannotComplete;
    const auto milliseconds = static_cast<gint>(std::lround(seconds * 1000.0f));
    // The second value bounds requests to applications that started a moment
    // ago, which libatspi would otherwise allow much longer.
    atspi_set_timeout(milliseconds, milliseconds);
    return kAxSuccess;
  }

  AxCopyResult copy_attribute_value(const AxElement& element, std::string_view attribute) override {
    const Reference* reference = reference_of(element);
    if (reference == nullptr) return {kAxCannotComplete, std::nullopt};
    switch (reference->kind()) {
      case Kind::SystemWide: {
        if (attribute != "AXFocusedApplication") return {kAxAttributeUnsupported, std::nullopt};
        Focus focus = focused();
        if (!focus.application) return {kAxNoValue, std::nullopt};
        return {kAxSuccess, AxAttributeValue(make_element(Kind::Application, std::move(focus.application)))};
      }
      case Kind::Application: {
        if (attribute != "AXFocusedUIElement") return {kAxAttributeUnsupported, std::nullopt};
        Focus focus = focused();
        if (!focus.application || !same_object(focus.application.get(), reference->accessible())) {
          return {kAxNoValue, std::nullopt};
        }
        return {kAxSuccess, AxAttributeValue(make_element(Kind::Element, std::move(focus.element)))};
      }
      case Kind::Element: return copy_element_attribute(reference->accessible(), attribute);
    }
    return {kAxCannotComplete, std::nullopt};
  }

  AxSettableResult is_attribute_settable(const AxElement& element, std::string_view attribute) override {
    const Reference* reference = reference_of(element);
    if (reference == nullptr || reference->kind() != Kind::Element) return {kAxCannotComplete, false};
    AtspiAccessible* accessible = reference->accessible();
    // An editable field takes typed keys; its selected text is settable when
    // it also has a text to select in. Whether the text can be replaced
    // directly (EditableText) shows only when it is set: a field without it
    // answers "not implemented" there, and the keys take over.
    if (attribute == "AXValue") return {kAxSuccess, has_state(accessible, ATSPI_STATE_EDITABLE)};
    if (attribute == "AXSelectedText") {
      Ref<AtspiText> text(atspi_accessible_get_text_iface(accessible));
      return {kAxSuccess, text && has_state(accessible, ATSPI_STATE_EDITABLE)};
    }
    return {kAxAttributeUnsupported, false};
  }

  AxError set_attribute_value(const AxElement& element, std::string_view attribute, std::string_view text) override {
    const Reference* reference = reference_of(element);
    if (reference == nullptr || reference->kind() != Kind::Element) return kAxCannotComplete;
    if (attribute != "AXSelectedText") return kAxAttributeUnsupported;
    return replace_selection(reference->accessible(), std::string(text));
  }

  AxPidResult get_pid(const AxElement& element) override {
    const Reference* reference = reference_of(element);
    if (reference == nullptr || reference->kind() == Kind::SystemWide) return {kAxCannotComplete, 0};
    auto pid = process_of(reference->accessible());
    if (!pid) return {kAxCannotComplete, 0};
    return {kAxSuccess, *pid};
  }

 private:
  GDBusConnection* session_bus() {
    if (session_ == nullptr) session_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    return session_;
  }

  // Whether the desktop's accessibility is on; nothing when the session bus
  // or the accessibility bus launcher does not answer in time.
  std::optional<bool> enabled() {
    GDBusConnection* bus = session_bus();
    if (bus == nullptr) return std::nullopt;
    return switch_.enabled(bus, kStatusTimeoutMs);
  }

  // The standard request to turn accessibility on; sent without waiting for
  // the answer. Requests on one connection are delivered in order, so the
  // next reading of IsEnabled sees it.
  void ask_to_enable() {
    GDBusConnection* bus = session_bus();
    if (bus == nullptr) return;
    switch_.forget();
    g_dbus_connection_call(bus, kBusName, kBusPath, "org.freedesktop.DBus.Properties", "Set",
                           g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }

  // Whether the accessibility bus answers its address in time.
  bool bus_reachable() {
    GDBusConnection* bus = session_bus();
    if (bus == nullptr) return false;
    GVariant* reply = g_dbus_connection_call_sync(bus, kBusName, kBusPath, "org.a11y.Bus", "GetAddress", nullptr,
                                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kStatusTimeoutMs,
                                                  nullptr, nullptr);
    if (reply == nullptr) return false;
    const gchar* address = nullptr;
    g_variant_get(reply, "(&s)", &address);
    const bool reachable = address != nullptr && address[0] != '\0';
    g_variant_unref(reply);
    return reachable;
  }

  // Connects to the accessibility bus and starts following the focus, once.
  bool connect() {
    if (listener_ != nullptr) return true;
    // libatspi asks for the bus address without a bound of its own: ask
    // first with ours, so that a launcher that does not answer costs 0.15 s.
    if (!atspi_is_initialized() && !bus_reachable()) return false;
    if (!atspi_is_initialized() && atspi_init() > 1) return false;
    if (atspi_get_a11y_bus() == nullptr) return false;
    AtspiEventListener* listener = atspi_event_listener_new(&AtspiAccessibility::on_focus, this, nullptr);
    ErrorSlot error;
    if (!atspi_event_listener_register(listener, "object:state-changed:focused", error.out())) {
      g_object_unref(listener);
      return false;
    }
    listener_ = listener;
    return true;
  }

  static void on_focus(AtspiEvent* event, void* self) {
    // Losses are ignored: a held shortcut's grab takes the focused state away
    // from the field the user is in, and the X input focus tells a field
    // truly left from that.
    if (event->detail1 == 1 && event->source != nullptr) {
      static_cast<AtspiAccessibility*>(self)->last_focus_ = Ref<AtspiAccessible>::share(event->source);
    }
    g_boxed_free(ATSPI_TYPE_EVENT, event);
  }

  struct Focus {
    Ref<AtspiAccessible> element;
    Ref<AtspiAccessible> application;
  };

  // The focused element and its application; neither when nothing is focused.
  Focus focused() {
    Ref<AtspiAccessible> element = focused_element();
    if (!element) return {};
    Ref<AtspiAccessible> application = application_of(element.get());
    if (!application) return {};
    return {std::move(element), std::move(application)};
  }

  Ref<AtspiAccessible> focused_element() {
    auto pid = x11_.focused_window_pid();
    if (!pid) return {};
    if (last_focus_ && process_of(last_focus_.get()) == pid) return last_focus_;
    // No focus event from that process yet (it had the focus before we
    // started following it): look for its focused element.
    if (*pid == static_cast<std::int32_t>(::getpid())) return {};
    Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) return {};
    ErrorSlot error;
    const gint applications = atspi_accessible_get_child_count(desktop.get(), error.out());
    for (gint i = 0; i < applications; ++i) {
      Ref<AtspiAccessible> application(atspi_accessible_get_child_at_index(desktop.get(), i, error.out()));
      if (!application || connection_process(application.get()) != pid) continue;
      if (auto found = find_focused(application.get())) return found;
    }
    return {};
  }

  AxCopyResult copy_element_attribute(AtspiAccessible* accessible, std::string_view attribute) {
    if (attribute == "AXRole") {
      auto role = role_name(accessible);
      if (!role) return {kAxCannotComplete, std::nullopt};
      return {kAxSuccess, AxAttributeValue(std::move(*role))};
    }
    if (attribute == "AXSubrole") {
      ErrorSlot error;
      const AtspiRole role = atspi_accessible_get_role(accessible, error.out());
      if (error.failed()) return {kAxCannotComplete, std::nullopt};
      if (role == ATSPI_ROLE_PASSWORD_TEXT) return {kAxSuccess, AxAttributeValue(std::string("AXSecureTextField"))};
      return {kAxNoValue, std::nullopt};
    }
    if (attribute == "AXSelectedTextRange") {
      Ref<AtspiText> text(atspi_accessible_get_text_iface(accessible));
      if (!text) return {kAxAttributeUnsupported, std::nullopt};
      auto selection = selection_of(text.get());
      if (!selection) return {kAxCannotComplete, std::nullopt};
      return {kAxSuccess,
              AxAttributeValue(AxValue{AxValueType::Range, selection->start, selection->end - selection->start})};
    }
    return {kAxAttributeUnsupported, std::nullopt};
  }

  // Replaces the selection (or inserts at the caret) and reads the field
  // back: only text that is really there, at that place, counts as taken.
  AxError replace_selection(AtspiAccessible* accessible, const std::string& replacement) {
    Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(accessible));
    if (!editable) return kAxNotImplemented;
    Ref<AtspiText> text(atspi_accessible_get_text_iface(accessible));
    if (!text) return kAxNotImplemented;
    if (!g_utf8_validate(replacement.data(), static_cast<gssize>(replacement.size()), nullptr)) {
      return kAxCannotComplete;
    }
    auto selection = selection_of(text.get());
    if (!selection) return kAxCannotComplete;
    ErrorSlot error;
    if (selection->end > selection->start &&
        !atspi_editable_text_delete_text(editable.get(), selection->start, selection->end, error.out())) {
      return kAxCannotComplete;
    }
    // The length is in bytes, as the toolkits' own insertion takes it.
    if (!atspi_editable_text_insert_text(editable.get(), selection->start, replacement.c_str(),
                                         static_cast<gint>(replacement.size()), error.out())) {
      return kAxCannotComplete;
    }
    const auto characters =
        static_cast<gint>(g_utf8_strlen(replacement.data(), static_cast<gssize>(replacement.size())));
    gchar* placed = atspi_text_get_text(text.get(), selection->start, selection->start + characters, error.out());
    const bool confirmed = placed != nullptr && replacement == placed;
    g_free(placed);
    return confirmed ? kAxSuccess : kAxCannotComplete;
  }

  X11Connection x11_;
  AccessibilitySwitch switch_;
  GDBusConnection* session_ = nullptr;  // a reference to GIO's shared connection
  AtspiEventListener* listener_ = nullptr;
  Ref<AtspiAccessible> last_focus_;
};

}  // namespace

std::shared_ptr<platform::Accessibility> make_linux_accessibility() {
  return std::make_shared<AtspiAccessibility>();
}

}  // namespace tellarine::platform::linux_desktop
