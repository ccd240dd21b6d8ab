#include "sim_app.hpp"

#include <gtest/gtest.h>

#include "app/events.hpp"
#include "app/setup.hpp"
#include "support/fresh_dir.hpp"

namespace tellarine::app::test {
SimApp::SimApp()
    : config_dir(testing::fresh_dir("tellarine-app")),
      app(platform::sim::make_app(shell, {clock, audio, hotkeys, accessibility, keyboard, pasteboard, microphone})) {
  shell->set_config_dir(config_dir);
  install_handlers(app);
}

SimApp::~SimApp() {
  // Tasks still running hold the application; the loop ends before the files go.
  shell->end_loop();
  std::error_code ignored;
  std::filesystem::remove_all(config_dir, ignored);
}

Status SimApp::setup() {
  Status result = Failure{"the main thread did not run the setup hook"};
  EXPECT_TRUE(shell->run_sync([&] { result = app::setup(app); }));
  return result;
}

void SimApp::start() {
  auto result = setup();
  ASSERT_TRUE(result.ok()) << result.message();
}

std::optional<platform::sim::PageAnswer> SimApp::call(const std::string& command, nlohmann::json args) {
  return shell->page_call(command, std::move(args));
}

std::string SimApp::status_json() const {
  auto controller = app.state<controller::DesktopController>();
  return controller ? controller::get_desktop_status(*controller).to_json() : "no controller";
}

}  // namespace tellarine::app::test
