// Tellarine with its own setup hook, and a listener of "desktop-status" in
// its page: prints "listening" once the page has subscribed through
// window.__TELLARINE__, then one line "desktop-status: PAYLOAD" per event
// the page receives, and "hotkey pressed" or "hotkey released" once the
// shortcut handler has dealt with a hotkey event. Runs until it is ended.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/events.hpp"
#include "app/run.hpp"
#include "app/setup.hpp"
#include "platform/hotkeys.hpp"
#include "page_script.hpp"

using namespace std::chrono_literals;

namespace {

bool page_says(const tellarine::platform::AppHandle& app, const std::string& body, const std::string& expected) {
  auto answer = tellarine::testing::evaluate_in_page(app, body);
  return answer && answer->ok() && answer->value() == expected;
}

void listen(tellarine::platform::AppHandle app) {
  bool ready = false;
  for (int attempt = 0; attempt < 150 && !ready; ++attempt) {
    ready = page_says(app, "return location.origin + ' ' + document.readyState;", "\"tellarine://localhost complete\"");
    if (!ready) std::this_thread::sleep_for(200ms);
  }
  const bool listening = ready && page_says(app,
                                            "window.__heard = [];"
                                            "await window.__TELLARINE__.listen('desktop-status', p => window.__heard.push(p));"
                                            "return true;",
                                            "true");
  std::printf("%s\n", listening ? "listening" : "not listening");
  std::fflush(stdout);
  for (;;) {
    auto heard = tellarine::testing::evaluate_in_page(app, "return window.__heard.splice(0);");
    if (heard && heard->ok()) {
      for (const auto& payload : nlohmann::json::parse(heard->value(), nullptr, false)) {
        std::printf("desktop-status: %s\n", payload.dump().c_str());
      }
      std::fflush(stdout);
    }
    std::this_thread::sleep_for(100ms);
  }
}

}  // namespace

int main() {
  tellarine::app::run_with([](const tellarine::platform::AppHandle& app) -> tellarine::Status {
    auto set_up = tellarine::app::setup(app);
    if (!set_up.ok()) return set_up;
    // The application's own handler, then a line that says it has returned:
    // the window's focus was decided by then.
    app.services().hotkeys->set_handler([weak = tellarine::platform::WeakAppHandle(app)](
                                            const tellarine::platform::HotkeyEvent& event) {
      auto app = weak.lock();
      if (!app) return;
      tellarine::app::handle_shortcut_event(*app, event);
      const bool pressed = event.state == tellarine::platform::HotkeyState::Pressed;
      std::printf("hotkey %s\n", pressed ? "pressed" : "released");
      std::fflush(stdout);
    });
    std::thread(listen, app).detach();
    return set_up;
  });
}
