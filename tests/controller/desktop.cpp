// The simulated desktop the controller's tests run on.
#include "desktop.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "backend/backend.hpp"
#include "controller/connection.hpp"
#include "controller/shortcut_events.hpp"
#include "runtime/executor.hpp"
#include "support/fresh_dir.hpp"

namespace tellarine::controller::test {

namespace {

platform::Services services_of(Desktop& desktop) {
  platform::Services services;
  services.clock = desktop.clock;
  services.audio = desktop.audio;
  services.hotkeys = desktop.hotkeys;
  services.accessibility = desktop.accessibility;
  services.keyboard = desktop.keyboard;
  services.pasteboard = desktop.hooked_pasteboard;
  services.microphone = desktop.microphone;
  return services;
}

}  // namespace

void HookedPasteboard::set_hook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

void HookedPasteboard::clear_contents() { inner_->clear_contents(); }

bool HookedPasteboard::set_string(std::string_view text) {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    hook = hook_;
  }
  if (hook) hook();
  return inner_->set_string(text);
}

Desktop::Desktop()
    : audio(std::make_shared<platform::sim::SimAudioHost>()),
      config_dir(tellarine::testing::fresh_dir("tellarine-controller")),
      app(platform::sim::make_app(shell, services_of(*this))) {
  shell->set_config_dir(config_dir);
  audio->set_config({16000, 1, platform::SampleFormat::I16});
  microphone->set_status(3);  // authorized
  // As the setup hook does it, on the main thread.
  EXPECT_TRUE(shell->run_sync([this] {
    auto [loaded, message] = shortcuts::Shortcuts::load(app);
    shortcuts = loaded;
    controller = DesktopController::create(*loaded, message);
    app.manage(loaded);
    app.manage(controller);
  }));
}

Desktop::~Desktop() {
  std::error_code ignored;
  std::filesystem::remove_all(config_dir, ignored);
}

platform::sim::SimAccessibility::Node Desktop::focus_text_field(bool typed_only) {
  auto application = accessibility->add_application(kOtherAppPid);
  platform::sim::SimAccessibility::Field field;
  field.role = "AXTextArea";
  field.selection = {3, 0};
  auto node = accessibility->add_field(application, field);
  if (typed_only) accessibility->set_set_result(node, "AXSelectedText", platform::kAxNotImplemented);
  accessibility->focus(application, node);
  return node;
}

void Desktop::press(std::optional<runtime::Instant> at) {
  ASSERT_TRUE(shell->run_sync([this, at] { shortcut_pressed(app, at.value_or(clock->now())); }));
}

void Desktop::release(std::optional<runtime::Instant> at) {
  ASSERT_TRUE(shell->run_sync([this, at] { shortcut_released(app, at.value_or(clock->now())); }));
}

Status Desktop::connect(const std::string& origin, const std::string& password) {
  return runtime::block_on(connect_backend(app, origin, password));
}

std::shared_ptr<tellarine::testing::ServerPeer> Desktop::connect_to(tellarine::testing::WsTestServer& server) {
  auto answer = connect(server.origin());
  EXPECT_TRUE(answer.ok()) << answer.message();
  auto probe = server.next_peer();
  EXPECT_TRUE(probe);
  return probe;
}

void Desktop::speak(std::size_t chunks) {
  for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
    std::vector<std::int16_t> samples(640);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>((i % 32) * 500 - 8000);
    audio->deliver_samples(samples);
  }
}

void Desktop::assume_connected(const std::string& origin) {
  auto backend = backend::Backend::create(origin, "");
  ASSERT_TRUE(backend.ok()) << backend.message();
  controller->with_state([&](ControllerState& state) {
    state.connection = std::move(backend).value();
    state.control.connected = true;
    state.control.backend_url = state.connection->origin();
  });
}

bool answers_at_once(std::function<void()> command, std::chrono::milliseconds bound) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  // Detached so that a command that never answers fails the test instead of hanging it.
  std::thread([command = std::move(command), done] {
    command();
    done->set_value();
  }).detach();
  return finished.wait_for(bound) == std::future_status::ready;
}

Control Desktop::status() const { return get_desktop_status(*controller); }

}  // namespace tellarine::controller::test
