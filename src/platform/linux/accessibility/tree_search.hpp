// Searching an application's tree for its focused text field: where a
// search looks, and the search itself, which can go on in slices.
#pragma once

#include <atspi/atspi.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/linux/accessibility/elements.hpp"

namespace tellarine::platform::linux_desktop::at_spi {

// The longest one search runs at once, when it is not run in slices.
inline constexpr auto kSearchMaxTime = std::chrono::milliseconds(1000);

// What a search looks through: below the element last reported focused, or
// also the window that became active (after an activation, which names no
// element), or without one the windows of the focused window's process.
enum class SearchScope { BelowLastFocus, Process };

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
  void step();
  void visit(Frame& frame);
  void start_next_root();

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

// Where a search for the field of `pid` looks, in order: below the
// container, then (for the process) the window that became active, or
// without one the process's windows, the active ones first.
std::vector<Ref<AtspiAccessible>> search_roots(ElementOrigins& origins, std::int32_t pid,
                                               const Ref<AtspiAccessible>& container, SearchScope scope,
                                               const Ref<AtspiAccessible>& window);

}  // namespace tellarine::platform::linux_desktop::at_spi
