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
// When the last event from that process named a container (LibreOffice
// reports its root pane after the paragraph once a grab ends, browsers an
// intermediate panel), the field is its focused editable descendant, or else
// the focused editable element of the process's windows; that search also
// finds a field focused before any event was seen. Such a search also runs
// shortly after the event, while no grab holds. The search asks the
// application for its present state, so a burst of events that has not been
// delivered yet cannot mislead it.
//
// Offsets and lengths go to and come from each application in the unit its
// toolkit counts in (toolkits.hpp).
//
// An element's process is that of its application, the top of its tree, not
// the one that answers for the element: WebKitGTK publishes a page from its
// web process, embedded under the window of the process that shows it. The
// window's process is the one the X focus names and the keys must go to, and
// a page in Tellarine's own window is then Tellarine's own.
#include "platform/linux/accessibility/accessibility.hpp"

#include <atspi/atspi.h>
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/poll.hpp"
#include "platform/linux/accessibility/applications.hpp"
#include "platform/linux/accessibility/bus_pids.hpp"
#include "platform/linux/accessibility/status.hpp"
#include "platform/linux/accessibility/toolkits.hpp"
#include "platform/linux/x11/input_focus.hpp"

namespace tellarine::platform::linux_desktop {
namespace {

// Bounds on a search of an application's tree for its focused field: an
// application answers each request within the messaging time-out, and these
// keep the whole search short even in a large or broken tree (GTK 4 makes
// its accessible objects on the first request, which makes a first search
// slow).
constexpr int kSearchMaxDepth = 40;
constexpr int kSearchMaxNodes = 3000;
constexpr gint kSearchMaxChildren = 500;
constexpr auto kSearchMaxTime = std::chrono::milliseconds(1000);

// The events followed: a gain of the focus names the element; a window that
// becomes active starts a search for its focused field.
constexpr const char* kFocusEvent = "object:state-changed:focused";
constexpr const char* kFollowedEvents[] = {kFocusEvent, "object:state-changed:active"};
// The wait after a window became active before its field is searched for:
// long enough for a starting application to have focused it, and for the
// main thread to handle what came meanwhile. A search that may find the
// field later waits twice as long each time before the next.
constexpr guint kSearchDelayMs = 300;
// How long searches go on after an activation while nothing is found: a
// starting application on a busy machine may join the accessibility bus and
// focus its field seconds after its window became active.
constexpr auto kSearchFor = std::chrono::seconds(10);
// How long searches go on after a focus event that named something else than
// a text field: once the shortcut's grab ends LibreOffice names its root pane
// right after the paragraph, and Firefox its document panel before it gives
// the focus back to its input. By the next press the grab may already have
// taken the field's focused state away, so the field is looked for now.
constexpr auto kSearchAfterFocusFor = std::chrono::seconds(3);
// What is asked after an event, while the user works in another
// application, is asked with this time-out instead of the messaging
// time-out, and a search walks in slices of about this length from the main
// loop: the main thread, which also serves the shortcut, the window and the
// tray, is never held long by another application's answers. (libatspi may
// wait up to twice its time-out when events arrive during a request.) A
// field whose application answers later is looked for again at the next
// search, or at the press.
constexpr gint kQuietTimeoutMs = 30;
constexpr auto kQuietSlice = std::chrono::milliseconds(8);
// libatspi's own time-outs (for a request, and the grace before requests to
// an application that started a moment ago are bounded), in force until the
// messaging time-out is set.
constexpr gint kLibatspiTimeoutMs = 800;
constexpr gint kLibatspiStartupMs = 15000;

// What a search looks through: below the element last reported focused, or
// also the window that became active (after an activation, which names no
// element), or without one the windows of the focused window's process.
enum class SearchScope { BelowLastFocus, Process };

// How much text on each side of the insertion is read before and after it,
// in the field's units: enough to see that nothing around it changed.
constexpr gint kContext = 200;
// How long a field is asked again while its application is busy: with a
// change it was just given (redrawing, saving), or with the focus that just
// came back to it. It answers after the messaging time-out, and only its
// answer tells whether the text is in or the field takes text.
constexpr auto kSettleTime = std::chrono::milliseconds(1000);
constexpr auto kSettlePoll = std::chrono::milliseconds(20);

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

// The element's states; nothing when its application did not answer in
// time, which libatspi reports as a set holding "defunct", not as an error.
// An element that is really gone reads the same, and takes no text either.
Ref<AtspiStateSet> answered_states(AtspiAccessible* accessible) {
  Ref<AtspiStateSet> states(atspi_accessible_get_state_set(accessible));
  if (!states || atspi_state_set_contains(states.get(), ATSPI_STATE_DEFUNCT)) return {};
  return states;
}

// Whether the element has `state`; an element that did not answer has none.
bool has_state(AtspiAccessible* accessible, AtspiStateType state) {
  Ref<AtspiStateSet> states = answered_states(accessible);
  return states && atspi_state_set_contains(states.get(), state);
}

// What `ask` reads, asked again while the application does not answer;
// nothing when no answer came by `until`.
template <typename Ask>
auto settled(std::chrono::steady_clock::time_point until, Ask ask) -> decltype(ask()) {
  decltype(ask()) answer;
  (void)holds_by(until, kSettlePoll, [&] {
    answer = ask();
    return answer.has_value();
  });
  return answer;
}

// The element's text, or a null reference when it has none; nothing when
// its application did not answer in time. libatspi reads an unanswered
// question for the interfaces as "no text" and keeps nothing of it (of a
// transient element it keeps nothing at all), so an editable element that
// shows no text counts as not having answered.
std::optional<Ref<AtspiText>> answered_text(AtspiAccessible* accessible) {
  Ref<AtspiText> text(atspi_accessible_get_text_iface(accessible));
  if (text) return text;
  Ref<AtspiStateSet> states = answered_states(accessible);
  if (!states || atspi_state_set_contains(states.get(), ATSPI_STATE_EDITABLE)) return std::nullopt;
  return text;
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
      Ref<AtspiStateSet> states = answered_states(accessible);
      if (!states) return std::nullopt;
      if (!atspi_state_set_contains(states.get(), ATSPI_STATE_EDITABLE)) return "AXStaticText";
      // GTK 3 entries are "text" with the single-line state.
      const bool single_line = role == ATSPI_ROLE_ENTRY
                                   ? !atspi_state_set_contains(states.get(), ATSPI_STATE_MULTI_LINE)
                                   : atspi_state_set_contains(states.get(), ATSPI_STATE_SINGLE_LINE);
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

// An element the user types into: editable, with text to read.
bool is_text_field(AtspiAccessible* accessible) {
  if (!has_state(accessible, ATSPI_STATE_EDITABLE)) return false;
  return static_cast<bool>(Ref<AtspiText>(atspi_accessible_get_text_iface(accessible)));
}

// The focused text field at or below `root` as the application itself finds
// it, in one request, through the Collection interface: GTK 3's bridge (and
// LibreOffice, Firefox and Chromium through it) offers it, GTK 4 and Qt do
// not. `field` is left empty when the application answered that none is
// there.
enum class Collected { Answered, Missing, Unanswered };
Collected collected_field(AtspiAccessible* root, Ref<AtspiAccessible>& field) {
  Ref<AtspiCollection> collection(atspi_accessible_get_collection_iface(root));
  if (!collection) return Collected::Missing;
  Ref<AtspiStateSet> states(atspi_state_set_new(nullptr));
  atspi_state_set_add(states.get(), ATSPI_STATE_FOCUSED);
  atspi_state_set_add(states.get(), ATSPI_STATE_EDITABLE);
  Ref<AtspiMatchRule> rule(atspi_match_rule_new(states.get(), ATSPI_Collection_MATCH_ALL, nullptr,
                                                ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL,
                                                nullptr, ATSPI_Collection_MATCH_ALL, FALSE));
  ErrorSlot error;
  GArray* matches = atspi_collection_get_matches(collection.get(), rule.get(), ATSPI_Collection_SORT_ORDER_CANONICAL,
                                                 1, TRUE, error.out());
  Ref<AtspiAccessible> first;
  if (matches != nullptr) {
    for (guint i = 0; i < matches->len; ++i) {
      Ref<AtspiAccessible> match(g_array_index(matches, AtspiAccessible*, i));
      if (i == 0) first = std::move(match);
    }
    g_array_free(matches, TRUE);
  }
  if (error.failed()) return Collected::Unanswered;
  field = first && is_text_field(first.get()) ? std::move(first) : Ref<AtspiAccessible>();
  return Collected::Answered;
}

// One search for a focused field below one or more roots, in their order,
// within one bound of nodes. Each root is asked through its Collection
// interface where the toolkit offers one, and otherwise walked depth first a
// request or two at a time, so that a search can go on in slices from the
// main loop. It gives up at the first request that gets no answer: an
// application that does not answer would otherwise cost the time-out once
// per element.
class FieldSearch {
 public:
  enum class State { Searching, Found, NotFound, Unanswered };

  explicit FieldSearch(std::vector<Ref<AtspiAccessible>> roots) : roots_(std::move(roots)) {}

  // Goes on until it ends or `until` has passed; one step at least.
  State run_until(std::chrono::steady_clock::time_point until) {
    do {
      step();
    } while (state_ == State::Searching && std::chrono::steady_clock::now() < until);
    return state_;
  }

  const Ref<AtspiAccessible>& found() const { return found_; }

  // Whether searching again may find a field that this search did not: no
  // application to search yet, or a walk (of a toolkit that may announce no
  // focus while it starts) through a tree small enough to walk whole, or one
  // that got no answer. What an application found itself, or a tree too
  // large to walk, would only cost as much again.
  bool worth_repeating() const {
    if (roots_.empty()) return true;
    if (!walked_) return false;
    return state_ == State::Unanswered || (state_ == State::NotFound && !truncated_);
  }

 private:
  struct Frame {
    Ref<AtspiAccessible> node;
    int depth = 0;
    gint children = -1;  // not visited yet
    gint next = 0;
  };

  // One root started, one element visited, or one child fetched.
  void step() {
    if (stack_.empty()) {
      start_next_root();
      return;
    }
    Frame& top = stack_.back();
    if (top.children < 0) {
      visit(top);
      return;
    }
    if (top.next >= top.children) {
      stack_.pop_back();
      return;
    }
    ErrorSlot error;
    Ref<AtspiAccessible> child(atspi_accessible_get_child_at_index(top.node.get(), top.next++, error.out()));
    if (error.failed()) {
      state_ = State::Unanswered;
      return;
    }
    const int depth = top.depth + 1;
    if (child) stack_.push_back(Frame{std::move(child), depth});
  }

  void visit(Frame& frame) {
    if (++nodes_ > kSearchMaxNodes) {
      truncated_ = true;
      state_ = State::NotFound;
      return;
    }
    if (has_state(frame.node.get(), ATSPI_STATE_FOCUSED) && is_text_field(frame.node.get())) {
      found_ = frame.node;
      state_ = State::Found;
      return;
    }
    ErrorSlot error;
    const gint children = atspi_accessible_get_child_count(frame.node.get(), error.out());
    if (error.failed()) {
      state_ = State::Unanswered;
      return;
    }
    if (frame.depth >= kSearchMaxDepth) {
      truncated_ = truncated_ || children > 0;
      frame.children = 0;
    } else {
      frame.children = std::min(children, kSearchMaxChildren);
    }
  }

  void start_next_root() {
    if (next_root_ == roots_.size()) {
      state_ = State::NotFound;
      return;
    }
    const Ref<AtspiAccessible>& root = roots_[next_root_++];
    switch (collected_field(root.get(), found_)) {
      case Collected::Answered:
        if (found_) state_ = State::Found;
        return;
      case Collected::Unanswered:
        state_ = State::Unanswered;
        return;
      case Collected::Missing:
        walked_ = true;
        stack_.push_back(Frame{root, 0});
        return;
    }
  }

  std::vector<Ref<AtspiAccessible>> roots_;
  std::size_t next_root_ = 0;
  std::vector<Frame> stack_;
  int nodes_ = 0;
  bool walked_ = false;
  bool truncated_ = false;
  State state_ = State::Searching;
  Ref<AtspiAccessible> found_;
};

// How the element's application counts text, from its toolkit name and its
// name; nothing when either cannot be read, as when a busy application
// answers after the messaging time-out. Counted the wrong way, an insertion
// would land at the wrong offset or pad the text with stray characters.
std::optional<ToolkitText> text_counting(AtspiAccessible* accessible) {
  Ref<AtspiAccessible> application = application_of(accessible);
  if (!application) return std::nullopt;
  ErrorSlot toolkit_error, name_error;
  gchar* toolkit = atspi_accessible_get_toolkit_name(application.get(), toolkit_error.out());
  gchar* name = atspi_accessible_get_name(application.get(), name_error.out());
  std::optional<ToolkitText> text;
  if (toolkit != nullptr && name != nullptr && !toolkit_error.failed() && !name_error.failed()) {
    text = toolkit_text(toolkit, name);
  }
  g_free(toolkit);
  g_free(name);
  return text;
}

// A span of the field's text, in the field's offsets; nothing when the
// request fails.
std::optional<std::string> text_between(AtspiText* text, gint start, gint end) {
  if (start >= end) return std::string();
  ErrorSlot error;
  gchar* span = atspi_text_get_text(text, start, end, error.out());
  if (error.failed() || span == nullptr) {
    g_free(span);
    return std::nullopt;
  }
  std::string copy = span;
  g_free(span);
  return copy;
}

std::optional<gint> character_count(AtspiText* text) {
  ErrorSlot error;
  const gint count = atspi_text_get_character_count(text, error.out());
  if (error.failed() || count < 0) return std::nullopt;
  return count;
}

// Whether a field that was just changed comes to be `length` units long and
// to hold `expected` from `from` to `to` by `until`. It is asked again while
// it does not: an application busy with the change answers after the
// messaging time-out, and libatspi reads a length that timed out as zero
// rather than as a failure.
bool comes_to_hold(AtspiText* text, std::chrono::steady_clock::time_point until, gint length, gint from, gint to,
                   const std::string& expected) {
  return holds_by(until, kSettlePoll,
                  [&] { return character_count(text) == length && text_between(text, from, to) == expected; });
}

class AtspiAccessibility final : public Accessibility {
 public:
  // Follows the focus from the start when it can: a field focused before the
  // first reading is then known even if the reading comes during a grab.
  AtspiAccessibility() { (void)connect(); }

  ~AtspiAccessibility() override {
    if (search_source_ != 0) g_source_remove(search_source_);
    if (listener_ != nullptr) {
      for (const char* type : kFollowedEvents) atspi_event_listener_deregister(listener_, type, nullptr);
      g_object_unref(listener_);
    }
  }

  // From memory: the switch is kept current by its change signal, and the
  // connection is made once.
  bool is_process_trusted() override { return status_.enabled() && connect(); }

  bool is_process_trusted_with_options(const TrustCheckOptions& options) override {
    const bool trusted = is_process_trusted();
    if (options.prompt && !trusted) status_.ask_to_enable();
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
    timeout_ms_ = startup_ms_ = milliseconds;
    atspi_set_timeout(timeout_ms_, startup_ms_);
    return kAxSuccess;
  }

  void set_deadline(std::optional<std::chrono::steady_clock::time_point> deadline) override {
    deadline_ = deadline;
    if (!deadline_) atspi_set_timeout(timeout_ms_, startup_ms_);
  }

  AxCopyResult copy_attribute_value(const AxElement& element, std::string_view attribute) override {
    const Reference* reference = reference_of(element);
    if (reference == nullptr || !in_time()) return {kAxCannotComplete, std::nullopt};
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
      case Kind::Element: {
        // Only a request that got no answer is asked again: a busy
        // application (Firefox while it moves the focus as the shortcut's
        // grab begins or ends) answers after the messaging time-out.
        auto answered = settled(until(kSettleTime), [&]() -> std::optional<AxCopyResult> {
          if (!in_time()) return std::nullopt;
          AxCopyResult result = copy_element_attribute(reference->accessible(), attribute);
          if (result.code == kAxCannotComplete) return std::nullopt;
          return result;
        });
        if (!answered) return {kAxCannotComplete, std::nullopt};
        return std::move(*answered);
      }
    }
    return {kAxCannotComplete, std::nullopt};
  }

  AxSettableResult is_attribute_settable(const AxElement& element, std::string_view attribute) override {
    const Reference* reference = reference_of(element);
    if (reference == nullptr || reference->kind() != Kind::Element || !in_time()) return {kAxCannotComplete, false};
    AtspiAccessible* accessible = reference->accessible();
    // An editable field takes typed keys; its selected text is settable when
    // it also has a text to select in. Whether the text can be replaced
    // directly (EditableText) shows only when it is set: a field without it
    // answers "not implemented" there, and the keys take over.
    if (attribute != "AXValue" && attribute != "AXSelectedText") return {kAxAttributeUnsupported, false};
    const std::optional<bool> settable = settled(until(kSettleTime), [&]() -> std::optional<bool> {
      if (!in_time()) return std::nullopt;
      Ref<AtspiStateSet> states = answered_states(accessible);
      if (!states) return std::nullopt;
      const bool editable = atspi_state_set_contains(states.get(), ATSPI_STATE_EDITABLE);
      if (attribute == "AXValue" || !editable) return editable;
      auto text = answered_text(accessible);
      if (!text) return std::nullopt;
      return static_cast<bool>(*text);
    });
    if (!settable) return {kAxCannotComplete, false};
    return {kAxSuccess, *settable};
  }

  AxError set_attribute_value(const AxElement& element, std::string_view attribute, std::string_view text) override {
    const Reference* reference = reference_of(element);
    if (reference == nullptr || reference->kind() != Kind::Element || !in_time()) return kAxCannotComplete;
    if (attribute != "AXSelectedText") return kAxAttributeUnsupported;
    return replace_selection(reference->accessible(), std::string(text));
  }

  AxPidResult get_pid(const AxElement& element) override {
    const Reference* reference = reference_of(element);
    if (reference == nullptr || reference->kind() == Kind::SystemWide || !in_time()) return {kAxCannotComplete, 0};
    auto pid = process_of(reference->accessible());
    if (!pid) return {kAxCannotComplete, 0};
    return {kAxSuccess, *pid};
  }

 private:
  // The end of asking again for `patience` from now, never past the deadline
  // of the operation under way.
  std::chrono::steady_clock::time_point until(std::chrono::steady_clock::duration patience) const {
    const auto end = std::chrono::steady_clock::now() + patience;
    return deadline_ ? std::min(end, *deadline_) : end;
  }

  // Whether the operation under way may still ask the other application;
  // its requests then end by its deadline. libatspi may wait up to twice its
  // time-out for an answer that does not come, so they get half what is left.
  bool in_time() {
    if (!deadline_) return true;
    const auto left = std::chrono::floor<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now()) / 2;
    if (left <= std::chrono::milliseconds(0)) return false;
    const gint milliseconds = std::min(timeout_ms_, static_cast<gint>(left.count()));
    atspi_set_timeout(milliseconds, milliseconds);
    return true;
  }

  // Connects to the accessibility bus and starts following the focus, once.
  bool connect() {
    if (listener_ != nullptr) return true;
    // libatspi asks for the bus address without a bound of its own: ask
    // first with ours, so that a launcher that does not answer costs 0.15 s.
    if (!atspi_is_initialized() && !status_.bus_reachable()) return false;
    if (!atspi_is_initialized() && atspi_init() > 1) return false;
    if (atspi_get_a11y_bus() == nullptr) return false;
    AtspiEventListener* listener = atspi_event_listener_new(&AtspiAccessibility::on_event, this, nullptr);
    ErrorSlot error;
    for (const char* type : kFollowedEvents) {
      if (!atspi_event_listener_register(listener, type, error.out())) {
        for (const char* registered : kFollowedEvents) atspi_event_listener_deregister(listener, registered, nullptr);
        g_object_unref(listener);
        return false;
      }
    }
    listener_ = listener;
    // The window focused now may never send a focus event.
    schedule_search(SearchScope::Process, {});
    return true;
  }

  static void on_event(AtspiEvent* event, void* data) {
    auto* self = static_cast<AtspiAccessibility*>(data);
    // Losses are ignored: a held shortcut's grab takes the focused state away
    // from the field the user is in, and the X input focus tells a field
    // truly left from that.
    if (event->detail1 == 1 && event->source != nullptr) {
      if (g_strcmp0(event->type, kFocusEvent) == 0) {
        QuietRequests quiet(*self);
        if (self->last_focus_ && self->last_focus_.get() != event->source && is_text_field(self->last_focus_.get())) {
          self->last_field_ = self->last_focus_;
        }
        self->last_focus_ = Ref<AtspiAccessible>::share(event->source);
        // Ends at once when the element is a text field.
        self->schedule_search(SearchScope::BelowLastFocus, {});
      } else {
        self->schedule_search(SearchScope::Process, Ref<AtspiAccessible>::share(event->source));
      }
    }
    g_boxed_free(ATSPI_TYPE_EVENT, event);
  }

  // A window that becomes active need not report which element has the
  // focus in it (GTK 4 does not when it starts), and while the shortcut is
  // held its grab takes the focused state away, so a search then finds
  // nothing. A search shortly after the activation, while no grab holds,
  // remembers the field as if its focus event had come. Later calls replace
  // an earlier one that has not ended yet, and never shorten or narrow it.
  // `window` is the window that became active; without one, the windows of
  // the process that holds the X input focus are searched.
  void schedule_search(SearchScope scope, Ref<AtspiAccessible> window) {
    const auto now = std::chrono::steady_clock::now();
    if (search_source_ != 0) {
      g_source_remove(search_source_);
      search_source_ = 0;
    } else if (!running_search_ && !searching_) {
      search_until_ = process_search_until_ = now;
      searched_window_ = {};
    }
    // libatspi delivers events while a request waits for its answer: a
    // search under way then ends at its next stop, not under its own feet.
    if (searching_) {
      superseded_ = true;
    } else {
      running_search_.reset();
    }
    const auto until = now + (scope == SearchScope::Process ? kSearchFor : kSearchAfterFocusFor);
    search_until_ = std::max(search_until_, until);
    if (scope == SearchScope::Process) {
      process_search_until_ = std::max(process_search_until_, until);
      searched_window_ = std::move(window);
    }
    next_search_gap_ms_ = kSearchDelayMs;
    search_source_ = g_timeout_add(kSearchDelayMs, &AtspiAccessibility::on_search, this);
  }

  // Requests with the quiet time-out while it lives (the outermost one, as
  // events come in during requests), the messaging time-out again afterwards.
  class QuietRequests {
   public:
    explicit QuietRequests(AtspiAccessibility& owner) : owner_(owner) {
      if (owner_.quiet_depth_++ == 0) atspi_set_timeout(kQuietTimeoutMs, kQuietTimeoutMs);
    }
    ~QuietRequests() {
      if (--owner_.quiet_depth_ == 0) atspi_set_timeout(owner_.timeout_ms_, owner_.startup_ms_);
    }
    QuietRequests(const QuietRequests&) = delete;
    QuietRequests& operator=(const QuietRequests&) = delete;

   private:
    AtspiAccessibility& owner_;
  };

  // A stretch of the search after an event: quiet requests, and a newer
  // search that an event asks for meanwhile noted rather than started.
  class SearchStretch {
   public:
    explicit SearchStretch(AtspiAccessibility& owner) : owner_(owner), quiet_(owner) {
      owner_.searching_ = true;
      owner_.superseded_ = false;
    }
    ~SearchStretch() { owner_.searching_ = false; }
    SearchStretch(const SearchStretch&) = delete;
    SearchStretch& operator=(const SearchStretch&) = delete;

   private:
    AtspiAccessibility& owner_;
    QuietRequests quiet_;
  };

  static gboolean on_search(gpointer data) {
    auto* self = static_cast<AtspiAccessibility*>(data);
    self->search_source_ = 0;
    std::vector<Ref<AtspiAccessible>> roots;
    {
      SearchStretch stretch(*self);
      auto pid = self->x11_.focused_window_pid();
      if (!pid || *pid == static_cast<std::int32_t>(::getpid())) return G_SOURCE_REMOVE;
      Ref<AtspiAccessible> last = self->last_focus_of(*pid);
      if (last && is_text_field(last.get())) {
        self->last_field_ = std::move(last);
        return G_SOURCE_REMOVE;
      }
      if (self->last_field_in_focus(*pid)) {
        self->last_focus_ = self->last_field_;
        return G_SOURCE_REMOVE;
      }
      const auto scope = std::chrono::steady_clock::now() < self->process_search_until_ ? SearchScope::Process
                                                                                        : SearchScope::BelowLastFocus;
      Ref<AtspiAccessible> window = self->searched_window_;
      if (window && process_of(window.get()) != *pid) window = {};
      roots = search_roots(*pid, last, scope, window);
    }
    if (self->superseded_) return G_SOURCE_REMOVE;
    self->running_search_.emplace(std::move(roots));
    self->go_on_searching();
    return G_SOURCE_REMOVE;
  }

  static gboolean on_slice(gpointer data) {
    auto* self = static_cast<AtspiAccessibility*>(data);
    self->search_source_ = 0;
    self->go_on_searching();
    return G_SOURCE_REMOVE;
  }

  // One slice of the running search; the next one comes when the main loop
  // has served what came meanwhile.
  void go_on_searching() {
    FieldSearch::State state = FieldSearch::State::Searching;
    {
      SearchStretch stretch(*this);
      state = running_search_->run_until(std::chrono::steady_clock::now() + kQuietSlice);
    }
    if (superseded_) {
      running_search_.reset();
      return;
    }
    if (state == FieldSearch::State::Searching) {
      search_source_ = g_idle_add(&AtspiAccessibility::on_slice, this);
      return;
    }
    if (state == FieldSearch::State::Found) last_focus_ = last_field_ = running_search_->found();
    const bool again = state != FieldSearch::State::Found && running_search_->worth_repeating();
    running_search_.reset();
    // A starting application may focus its field a moment later.
    const auto gap = std::chrono::milliseconds(next_search_gap_ms_);
    if (again && std::chrono::steady_clock::now() + gap < search_until_) {
      next_search_gap_ms_ *= 2;
      search_source_ = g_timeout_add(static_cast<guint>(gap.count()), &AtspiAccessibility::on_search, this);
    }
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
    Ref<AtspiAccessible> last = last_focus_of(*pid);
    if (*pid == static_cast<std::int32_t>(::getpid())) return last;
    // An application that does not answer would cost a search one time-out
    // per request: it is asked again as a whole, within the bound of the
    // reading under way.
    if (last && !answered_states(last.get())) return last;
    if (last && is_text_field(last.get())) return last;
    // A container, or no event from that process yet (it had the focus
    // before we started following it).
    if (auto found = search_field(*pid, last, SearchScope::Process)) return found;
    return last;
  }

  // The last element that gained the focus, when it belongs to `pid`.
  Ref<AtspiAccessible> last_focus_of(std::int32_t pid) const {
    if (last_focus_ && process_of(last_focus_.get()) == pid) return last_focus_;
    return {};
  }

  // Whether the last field known is in the process `pid` and still has the
  // focus: below LibreOffice's root pane, which it names right after its
  // paragraph, lies the whole window, more than a busy LibreOffice answers
  // within one search.
  bool last_field_in_focus(std::int32_t pid) const {
    return last_field_ && process_of(last_field_.get()) == pid && has_state(last_field_.get(), ATSPI_STATE_FOCUSED);
  }

  // The focused text field below `container`, the last element the process
  // reported, or else in the process's windows. The last field known still
  // having the focus is the answer at once, and below the container next.
  Ref<AtspiAccessible> search_field(std::int32_t pid, const Ref<AtspiAccessible>& container, SearchScope scope) {
    if (last_field_in_focus(pid)) return last_field_;
    FieldSearch search(search_roots(pid, container, scope, {}));
    if (search.run_until(until(kSearchMaxTime)) != FieldSearch::State::Found) return {};
    return search.found();
  }

  // Where a search for the field of `pid` looks, in order: below the
  // container, then (for the process) the window that became active, or
  // without one the process's windows, the active ones first.
  static std::vector<Ref<AtspiAccessible>> search_roots(std::int32_t pid, const Ref<AtspiAccessible>& container,
                                                        SearchScope scope, const Ref<AtspiAccessible>& window) {
    std::vector<Ref<AtspiAccessible>> roots;
    if (container) roots.push_back(container);
    if (scope == SearchScope::BelowLastFocus) return roots;
    if (window) {
      roots.push_back(window);
      return roots;
    }
    std::vector<Ref<AtspiAccessible>> inactive;
    Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) return roots;
    ErrorSlot error;
    const gint applications = atspi_accessible_get_child_count(desktop.get(), error.out());
    for (gint i = 0; i < applications; ++i) {
      Ref<AtspiAccessible> application(atspi_accessible_get_child_at_index(desktop.get(), i, error.out()));
      if (!application || connection_process(application.get()) != pid) continue;
      const gint windows = std::min(atspi_accessible_get_child_count(application.get(), error.out()), kSearchMaxChildren);
      for (gint k = 0; k < windows; ++k) {
        Ref<AtspiAccessible> each(atspi_accessible_get_child_at_index(application.get(), k, error.out()));
        if (error.failed()) return roots;
        if (!each) continue;
        (has_state(each.get(), ATSPI_STATE_ACTIVE) ? roots : inactive).push_back(std::move(each));
      }
    }
    roots.insert(roots.end(), inactive.begin(), inactive.end());
    return roots;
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
      const auto text = answered_text(accessible);
      if (!text) return {kAxCannotComplete, std::nullopt};
      if (!*text) return {kAxAttributeUnsupported, std::nullopt};
      auto selection = selection_of(text->get());
      if (!selection) return {kAxCannotComplete, std::nullopt};
      return {kAxSuccess,
              AxAttributeValue(AxValue{AxValueType::Range, selection->start, selection->end - selection->start})};
    }
    return {kAxAttributeUnsupported, std::nullopt};
  }

  // Replaces the selection (or inserts at the caret) and reads the field
  // back: only the whole expected text around the insertion counts as taken.
  // The new text goes in after the selection and the selection is removed
  // afterwards, so a failed insertion never loses the selected text; an
  // insertion that went wrong is taken out again when the text around it
  // shows exactly what it added.
  AxError replace_selection(AtspiAccessible* accessible, const std::string& replacement) {
    // A field whose toolkit could not be told gets the keys, which every
    // toolkit counts alike.
    const std::optional<ToolkitText> counting = text_counting(accessible);
    Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(accessible));
    if (!editable || !counting || !counting->editable) return kAxNotImplemented;
    Ref<AtspiText> text(atspi_accessible_get_text_iface(accessible));
    if (!text) return kAxNotImplemented;
    if (!g_utf8_validate(replacement.data(), static_cast<gssize>(replacement.size()), nullptr)) {
      return kAxCannotComplete;
    }
    const auto inserted = static_cast<gint>(length_in(replacement, counting->offsets));
    const auto insert_length = static_cast<gint>(length_in(replacement, counting->insert_length));

    auto selection = selection_of(text.get());
    auto count = character_count(text.get());
    if (!selection || !count || selection->end > *count) return kAxCannotComplete;
    // libatspi reads a property that timed out as zero: text past the count
    // shows that it is not the field's length.
    if (auto beyond = text_between(text.get(), *count, *count + 1); beyond && !beyond->empty()) {
      return kAxCannotComplete;
    }
    const gint start = selection->start, end = selection->end;
    const gint context_start = std::max(0, start - kContext);
    const gint context_end = std::min(*count, end + kContext);
    auto before = text_between(text.get(), context_start, start);
    auto selected = text_between(text.get(), start, end);
    auto after = text_between(text.get(), end, context_end);
    if (!before || !selected || !after) return kAxCannotComplete;

    // What the field holds afterwards decides, not the request's answer: an
    // application busy with the change may answer after the time-out.
    ErrorSlot error;
    (void)atspi_editable_text_insert_text(editable.get(), end, replacement.c_str(), insert_length, error.out());
    // What the field holds now: the old text with the new one after the
    // selection, and nothing else changed.
    const bool placed = comes_to_hold(text.get(), until(kSettleTime), *count + inserted, context_start,
                                      context_end + inserted, *before + *selected + replacement + *after);
    if (!placed) {
      if (auto grown = character_count(text.get()); grown && *grown > *count) {
        take_out(editable.get(), text.get(), context_start, end, *grown - *count, replacement, *before + *selected,
                 context_end - end, *after);
      }
      return kAxCannotComplete;
    }
    if (end > start) (void)atspi_editable_text_delete_text(editable.get(), start, end, error.out());
    const gint removed = end - start;
    const bool confirmed = comes_to_hold(text.get(), until(kSettleTime), *count - removed + inserted, context_start,
                                         context_end - removed + inserted, *before + replacement + *after);
    if (!confirmed) {
      // Where the selection is still there, the new text goes again.
      if (end > start) {
        take_out(editable.get(), text.get(), context_start, end, inserted, replacement, *before + *selected,
                 context_end - end, *after);
      }
      return kAxCannotComplete;
    }
    leave_caret(text.get(), start + inserted);
    return kAxSuccess;
  }

  // The caret goes right after the new text with nothing selected, as if it
  // had been typed, so that the next dictation or key follows the text
  // rather than replacing it. LibreOffice grows a selection over text
  // inserted at its end, and its caret request moves only the caret's own
  // end of a selection: a selection still shown is then set to the empty
  // one at the caret. A field that keeps it anyway still holds the text.
  void leave_caret(AtspiText* text, gint at) {
    const auto caret_alone = [&] {
      const auto selection = settled(until(kSettleTime), [&] { return selection_of(text); });
      return selection && selection->start == at && selection->end == at;
    };
    ErrorSlot error;
    (void)atspi_text_set_caret_offset(text, at, error.out());
    if (caret_alone()) return;
    (void)atspi_text_set_selection(text, 0, at, at, error.out());
    (void)atspi_text_set_caret_offset(text, at, error.out());
  }

  // Removes `added` units at `at` when they hold the start of what was
  // inserted, and the text before them (from `context_start`) and the
  // `after_units` after them are exactly what was there before the insertion.
  static void take_out(AtspiEditableText* editable, AtspiText* text, gint context_start, gint at, gint added,
                       const std::string& inserted, const std::string& before, gint after_units,
                       const std::string& after) {
    auto span = text_between(text, at, at + added);
    if (!span || span->empty() || inserted.compare(0, span->size(), *span) != 0) return;
    if (text_between(text, context_start, at) != before) return;
    if (text_between(text, at + added, at + added + after_units) != after) return;
    ErrorSlot error;
    (void)atspi_editable_text_delete_text(editable, at, at + added, error.out());
  }

  X11Connection x11_;
  AccessibilityStatus status_;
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
  guint next_search_gap_ms_ = kSearchDelayMs;
  std::chrono::steady_clock::time_point search_until_;
  std::chrono::steady_clock::time_point process_search_until_;
  Ref<AtspiAccessible> last_focus_;
  // The last element known to be a text field that had the focus.
  Ref<AtspiAccessible> last_field_;
  // The end of the operation under way.
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

}  // namespace

std::shared_ptr<platform::Accessibility> make_linux_accessibility() {
  return std::make_shared<AtspiAccessibility>();
}

}  // namespace tellarine::platform::linux_desktop
