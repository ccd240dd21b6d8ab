// Following the focus: which element has it, from the focus events and, where
// they do not tell, from searches of the focused application's tree.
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
// An operation under a deadline (an insertion) that finds a container there
// instead waits, within that deadline, for the last field of the process to
// have the focus again: Firefox gives it back to its input only a moment
// after the grab ends.
#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <utility>
#include <vector>

#include "platform/linux/accessibility/atspi_accessibility.hpp"

namespace tellarine::platform::linux_desktop::at_spi {
namespace {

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
// How often a field that an application hands back is asked for its focus.
constexpr auto kFieldBackPoll = std::chrono::milliseconds(50);
// How long after the focus moved to a container a reading still waits for
// the field to come back: the release, the backend's reply and the hand-back
// all fall within it.
constexpr auto kHandedBackWithin = std::chrono::seconds(5);

}  // namespace

// Requests with the quiet time-out while it lives (the outermost one, as
// events come in during requests), the messaging time-out again afterwards.
class AtspiAccessibility::QuietRequests {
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
class AtspiAccessibility::SearchStretch {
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

// first reading is then known even if the reading comes during a grab.
AtspiAccessibility::AtspiAccessibility() { (void)connect(); }

AtspiAccessibility::~AtspiAccessibility() {
  if (search_source_ != 0) g_source_remove(search_source_);
  if (listener_ != nullptr) {
    for (const char* type : kFollowedEvents) atspi_event_listener_deregister(listener_, type, nullptr);
    g_object_unref(listener_);
  }
}

// Connects to the accessibility bus and starts following the focus, once.
bool AtspiAccessibility::connect() {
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

void AtspiAccessibility::on_event(AtspiEvent* event, void* data) {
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
      self->focus_moved_at_ = std::chrono::steady_clock::now();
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
void AtspiAccessibility::schedule_search(SearchScope scope, Ref<AtspiAccessible> window) {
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

gboolean AtspiAccessibility::on_search(gpointer data) {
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
    if (window && self->origins_.process_of(window.get()) != *pid) window = {};
    roots = search_roots(self->origins_, *pid, last, scope, window);
  }
  if (self->superseded_) return G_SOURCE_REMOVE;
  self->running_search_.emplace(std::move(roots));
  self->go_on_searching();
  return G_SOURCE_REMOVE;
}

gboolean AtspiAccessibility::on_slice(gpointer data) {
  auto* self = static_cast<AtspiAccessibility*>(data);
  self->search_source_ = 0;
  self->go_on_searching();
  return G_SOURCE_REMOVE;
}

// One slice of the running search; the next one comes when the main loop
// has served what came meanwhile.
void AtspiAccessibility::go_on_searching() {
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

// The focused element and its application; neither when nothing is focused.
AtspiAccessibility::Focus AtspiAccessibility::focused() {
  Ref<AtspiAccessible> element = focused_element();
  if (!element) return {};
  Ref<AtspiAccessible> application = origins_.application_of(element.get());
  if (!application) return {};
  return {std::move(element), std::move(application)};
}

Ref<AtspiAccessible> AtspiAccessibility::focused_element() {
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
  if (last) {
    if (auto back = field_back(*pid)) return back;
  }
  return last;
}

// The last field known, once it has the focus again, when it is in the
// process `pid` and an operation under way waits for it: Firefox hands the
// focus to its document panel when the shortcut's grab ends and gives it back
// to its input up to about 2 s later on a busy machine. Asked again until the
// operation's deadline only, and only for a focus that moved a moment ago: a
// container the user chose stays focused, and a reading waiting for the field
// would hold up the press for nothing.
Ref<AtspiAccessible> AtspiAccessibility::field_back(std::int32_t pid) {
  if (!deadline_ || !last_field_ || origins_.process_of(last_field_.get()) != pid) return {};
  if (std::chrono::steady_clock::now() - focus_moved_at_ > kHandedBackWithin) return {};
  const bool back = holds_by(*deadline_, kFieldBackPoll,
                             [&] { return in_time() && has_state(last_field_.get(), ATSPI_STATE_FOCUSED); });
  return back ? last_field_ : Ref<AtspiAccessible>();
}

// The last element that gained the focus, when it belongs to `pid`.
Ref<AtspiAccessible> AtspiAccessibility::last_focus_of(std::int32_t pid) {
  if (last_focus_ && origins_.process_of(last_focus_.get()) == pid) return last_focus_;
  return {};
}

// Whether the last field known is in the process `pid` and still has the
// focus: below LibreOffice's root pane, which it names right after its
// paragraph, lies the whole window, more than a busy LibreOffice answers
// within one search.
bool AtspiAccessibility::last_field_in_focus(std::int32_t pid) {
  return last_field_ && origins_.process_of(last_field_.get()) == pid &&
         has_state(last_field_.get(), ATSPI_STATE_FOCUSED);
}

// The focused text field below `container`, the last element the process
// reported, or else in the process's windows. The last field known still
// having the focus is the answer at once, and below the container next.
Ref<AtspiAccessible> AtspiAccessibility::search_field(std::int32_t pid, const Ref<AtspiAccessible>& container,
                                                      SearchScope scope) {
  if (last_field_in_focus(pid)) return last_field_;
  FieldSearch search(search_roots(origins_, pid, container, scope, {}));
  if (search.run_until(until(kSearchMaxTime)) != FieldSearch::State::Found) return {};
  return search.found();
}

}  // namespace tellarine::platform::linux_desktop::at_spi
