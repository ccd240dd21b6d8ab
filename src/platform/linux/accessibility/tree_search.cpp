// Searching an application's tree for its focused text field: through the
// application's Collection interface where it has one, by walking it where it
// does not.
#include "platform/linux/accessibility/tree_search.hpp"

#include <algorithm>
#include <utility>

namespace tellarine::platform::linux_desktop::at_spi {
namespace {

// Bounds on a search of an application's tree for its focused field: an
// application answers each request within the messaging time-out, and these
// keep the whole search short even in a large or broken tree (GTK 4 makes
// its accessible objects on the first request, which makes a first search
// slow). The search's time is bounded by kSearchMaxTime.
constexpr int kSearchMaxDepth = 40;
constexpr int kSearchMaxNodes = 3000;
constexpr gint kSearchMaxChildren = 500;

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
  GArray* matches = atspi_collection_get_matches(collection.get(), rule.get(), ATSPI_Collection_SORT_ORDER_CANONICAL, 1,
                                                 TRUE, error.out());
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

}  // namespace

// One root started, one element visited, or one child fetched.
void FieldSearch::step() {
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

void FieldSearch::visit(Frame& frame) {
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

void FieldSearch::start_next_root() {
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

std::vector<Ref<AtspiAccessible>> search_roots(ElementOrigins& origins, std::int32_t pid,
                                               const Ref<AtspiAccessible>& container, SearchScope scope,
                                               const Ref<AtspiAccessible>& window) {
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
    if (!application || origins.connection_process(application.get()) != pid) continue;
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

}  // namespace tellarine::platform::linux_desktop::at_spi
