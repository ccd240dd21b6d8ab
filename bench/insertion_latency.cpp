// The wait after the backend's reply, measured on the real insertion layers:
// the transcript in hand on a worker thread, handed to the main thread with
// insertion::insert_on_main as the controller does, into a GTK application
// in another process (tests/support/fields.py) through the real AT-SPI and
// XTest layers.
//
//   reply -> text confirmed in the field: into the entry, which has
//     EditableText: until the reply says the selected text was set and read
//     back from the field (Insertion::SelectedText);
//   reply -> key events posted: into the "keys" field, which has no
//     EditableText: until the reply says the keys were posted (Insertion::Typed);
//   reply -> typed text shown: the same run, until the fields program reads
//     the whole text in its field (one request over its pipe per reading, a
//     fraction of a millisecond each).
//
// Run inside scripts/with-test-services.sh (it needs the display, the
// accessibility bus and XTest):
//   scripts/with-test-services.sh _build/release/bench/insertion_latency [RUNS]
// Prints min / median / p99 / max in milliseconds over RUNS runs of each (default 100).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "desktop/glib_main_shell.hpp"
#include "insertion/bridge.hpp"
#include "insertion/target.hpp"
#include "latency_table.hpp"
#include "platform/app.hpp"
#include "platform/linux/accessibility/accessibility.hpp"
#include "platform/linux/keys/keyboard_events.hpp"
#include "support/atspi_desktop.hpp"
#include "support/fields_app.hpp"
#include "support/run_for.hpp"

namespace {

using namespace tellarine;
using namespace tellarine::bench;
using namespace std::chrono_literals;

// The bound of every wait; a run that reaches it is counted as failed.
constexpr auto kBound = 10s;
// What a short dictation gives: 20 characters, the typed path posts one key press each.
constexpr const char* kTranscript = "Hello from Tellarine";

class Bench {
 public:
  Bench(std::shared_ptr<testing::GlibMainShell> shell, platform::Services services, testing::FieldsApp& fields)
      : shell_(std::move(shell)), app_(shell_, std::move(services)), fields_(fields) {}

  // Gives `field` the focus and waits until the layer reads it as focused.
  bool focus(const std::string& field) {
    if (!fields_.focus(field)) return false;
    return testing::eventually(
        [&] {
          bool focused = false;
          shell_->run_sync([&] {
            auto reading = testing::read_focus(app_.services());
            focused = reading && reading->pid == fields_.pid();
          });
          return focused;
        },
        kBound);
  }

  // Puts `text` with the caret at its end in `field` and captures the field
  // on the main thread, as a press does, once the capture sees that caret.
  bool prepare(const std::string& field, const std::string& text) {
    const auto caret = static_cast<std::int64_t>(text.size());
    if (!fields_.set(field, text, caret, caret)) return false;
    return testing::eventually(
        [&] {
          bool captured = false;
          shell_->run_sync([&] {
            captured = insertion::capture_target(app_.services()).ok() &&
                       insertion::captured_target()->location == caret;
          });
          return captured;
        },
        kBound);
  }

  // Hands the transcript to the main thread and waits for its answer; the
  // instant the answer was seen, or nothing when it failed.
  std::optional<Clock::time_point> insert(insertion::Insertion expected) {
    auto posted = insertion::insert_on_main(app_, kTranscript);
    if (!posted.ok()) return std::nullopt;
    auto& reply = posted.value();
    // Spins on the reply channel: the figure is not to carry a sleep's granularity.
    const auto deadline = Clock::now() + kBound;
    while (!reply.ready()) {
      if (Clock::now() >= deadline) return std::nullopt;
      std::this_thread::yield();
    }
    const auto answered = Clock::now();
    auto result = reply.take();
    if (!result || !result->ok()) {
      std::fprintf(stderr, "insertion failed: %s\n", result ? result->message().c_str() : "no answer");
      return std::nullopt;
    }
    if (result->value() != expected) {
      std::fprintf(stderr, "the text went in the other way\n");
      return std::nullopt;
    }
    return answered;
  }

  void measure_confirmed(Samples& confirmed) {
    if (!prepare("entry", "Before: ")) {
      ++confirmed.failed;
      return;
    }
    const auto replied = Clock::now();
    const auto answered = insert(insertion::Insertion::SelectedText);
    if (!answered) {
      ++confirmed.failed;
      return;
    }
    confirmed.values.push_back(ms(*answered - replied));
  }

  void measure_typed(Samples& posted, Samples& shown) {
    if (!prepare("keys", "")) {
      ++posted.failed, ++shown.failed;
      return;
    }
    const auto replied = Clock::now();
    const auto answered = insert(insertion::Insertion::Typed);
    if (!answered) {
      ++posted.failed, ++shown.failed;
      return;
    }
    posted.values.push_back(ms(*answered - replied));
    bool there = false;
    const auto deadline = Clock::now() + kBound;
    while (!(there = fields_.get("keys").value_or(testing::FieldState{}).text == kTranscript)) {
      if (Clock::now() >= deadline) break;
    }
    if (!there) {
      std::fprintf(stderr, "the typed text never showed in full\n");
      ++shown.failed;
      return;
    }
    shown.values.push_back(ms(Clock::now() - replied));
  }

 private:
  std::shared_ptr<testing::GlibMainShell> shell_;
  platform::AppHandle app_;
  testing::FieldsApp& fields_;
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  if (std::getenv("DISPLAY") == nullptr || !testing::set_accessibility_enabled(true)) {
    std::fprintf(stderr, "Run inside scripts/with-test-services.sh: no display or accessibility bus.\n");
    return 2;
  }
  testing::FieldsApp fields;
  if (!fields.ok()) {
    std::fprintf(stderr, "the application with the fields did not start\n");
    return 2;
  }
  auto shell = std::make_shared<testing::GlibMainShell>();
  platform::Services services;
  // The real layers are made on the main thread, which runs their events.
  shell->run_sync([&] {
    services.accessibility = platform::linux_desktop::make_linux_accessibility();
    services.keyboard = platform::linux_desktop::make_linux_keyboard_events();
  });
  Samples confirmed, posted, shown;
  {
    Bench bench(shell, services, fields);
    // One warm-up of each, not counted: the first calls into each process over the bus.
    Samples ignored_a, ignored_b;
    if (!bench.focus("entry")) {
      std::fprintf(stderr, "the entry never read as focused\n");
      return 1;
    }
    bench.measure_confirmed(ignored_a);
    for (int i = 0; i < runs; ++i) bench.measure_confirmed(confirmed);
    if (!bench.focus("keys")) {
      std::fprintf(stderr, "the keys field never read as focused\n");
      return 1;
    }
    bench.measure_typed(ignored_a, ignored_b);
    for (int i = 0; i < runs; ++i) bench.measure_typed(posted, shown);
  }
  // The layers go on the main thread, after its last task; then the loop stops.
  shell->run_sync([&] {
    insertion::captured_target().reset();
    services = {};
  });
  shell->stop();

  print_header();
  print_row("reply -> text confirmed in the field", std::move(confirmed));
  print_row("reply -> key events posted", std::move(posted));
  print_row("reply -> typed text shown", std::move(shown));
  return 0;
}
