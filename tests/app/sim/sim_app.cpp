#include "sim_app.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>

#include "app/events.hpp"
#include "app/setup.hpp"

namespace tellarine::app::test {
namespace {

std::filesystem::path fresh_config_dir() {
  static std::atomic<int> counter{0};
  auto dir = std::filesystem::temp_directory_path() /
             ("tellarine-app-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

platform::Services services_of(SimApp& desktop) {
  platform::Services services;
  services.clock = desktop.clock;
  services.audio = desktop.audio;
  services.hotkeys = desktop.hotkeys;
  services.accessibility = desktop.accessibility;
  services.keyboard = desktop.keyboard;
  services.pasteboard = desktop.pasteboard;
  services.microphone = desktop.microphone;
  return services;
}

}  // namespace

SimApp::SimApp() : config_dir(fresh_config_dir()), app(platform::sim::make_app(shell, services_of(*this))) {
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
