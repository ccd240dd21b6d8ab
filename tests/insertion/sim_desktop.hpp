// A simulated desktop with one other application whose text field has focus,
// and the services over it.
#pragma once

#include <unistd.h>

#include <memory>

#include "insertion/target.hpp"
#include "platform/services.hpp"
#include "platform/sim/accessibility.hpp"
#include "platform/sim/keyboard_events.hpp"
#include "platform/sim/pasteboard.hpp"

namespace tellarine::insertion::sim_fixture {

using platform::sim::SimAccessibility;

// A process id that is not this test's own.
inline std::int32_t other_pid() { return ::getpid() == 4242 ? 4343 : 4242; }

struct SimDesktop {
  explicit SimDesktop(const SimAccessibility::Field& field = {}) {
    application = ax->add_application(other_pid());
    this->field = ax->add_field(application, field);
    ax->focus(application, this->field);
    services.accessibility = ax;
    services.keyboard = keyboard;
    services.pasteboard = pasteboard;
  }

  std::shared_ptr<SimAccessibility> ax = std::make_shared<SimAccessibility>();
  std::shared_ptr<platform::sim::SimKeyboardEvents> keyboard = std::make_shared<platform::sim::SimKeyboardEvents>();
  std::shared_ptr<platform::sim::SimPasteboard> pasteboard = std::make_shared<platform::sim::SimPasteboard>();
  platform::Services services;
  SimAccessibility::Node application = 0;
  SimAccessibility::Node field = 0;
};

}  // namespace tellarine::insertion::sim_fixture
