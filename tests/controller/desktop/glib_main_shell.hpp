// A shell whose main thread runs the default GLib main context, as the real
// shell's does, so that the accessibility layer's focus events and the X11
// hotkeys arrive there; everything else is the scripted shell's.
#pragma once

#include <functional>
#include <memory>
#include <thread>

#include <glib.h>

#include "platform/sim/shell.hpp"

namespace tellarine::testing {

class GlibMainShell final : public platform::Shell {
 public:
  explicit GlibMainShell(std::shared_ptr<platform::sim::SimShell> inner);
  // Ends the loop and joins its thread.
  ~GlibMainShell() override;

  // Runs `task` on the main thread and waits for it (at most 10 s). Any
  // thread but the main one.
  bool run_sync(std::function<void()> task);

  Status emit(std::string_view event, std::string json_payload) override { return inner_->emit(event, json_payload); }
  bool run_on_main_thread(std::function<void()> task) override;
  bool is_main_thread() const override { return std::this_thread::get_id() == thread_.get_id(); }
  std::shared_ptr<platform::TrayIcon> tray_by_id(std::string_view id) override { return inner_->tray_by_id(id); }
  std::shared_ptr<platform::Window> window(std::string_view label) override { return inner_->window(label); }
  void exit(int status) override { inner_->exit(status); }
  Result<std::filesystem::path> config_dir() override { return inner_->config_dir(); }

 private:
  std::shared_ptr<platform::sim::SimShell> inner_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

}  // namespace tellarine::testing
