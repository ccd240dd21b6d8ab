// Start-up in the order the shell needs it: the broken-pipe signal ignored,
// the configuration built on a start-up thread with a large stack, the shell
// opened, then the event loop, which creates the window and calls the setup
// hook before anything else.
#include "app/run.hpp"

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "app/events.hpp"
#include "app/services.hpp"
#include "app/setup.hpp"
#include "platform/linux/shell/shell.hpp"

namespace tellarine::app {
namespace {

// Generous for a thread that only fills a record, as the shell gives it.
constexpr std::size_t STARTUP_STACK_BYTES = 8 * 1024 * 1024;

struct StartupJob {
  const config::PageAssets* assets;
  std::optional<config::BuiltInContext> context;
  std::string error;
};

void* startup_thread(void* data) {
  auto& job = *static_cast<StartupJob*>(data);
  try {
    job.context.emplace(build_context_thread(*job.assets));
  } catch (const std::exception& error) {
    job.error = error.what();
  } catch (...) {
    job.error = "unknown error";
  }
  return nullptr;
}

config::BuiltInContext build_configuration() {
  StartupJob job{&config::PAGE_ASSETS, std::nullopt, {}};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int error = pthread_attr_setstacksize(&attributes, STARTUP_STACK_BYTES);
  pthread_t thread{};
  if (error == 0) error = pthread_create(&thread, &attributes, startup_thread, &job);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(error) + " (os error " +
          std::to_string(error) + ")");
  }
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "the built-in configuration failed during its creation: %s\n", job.error.c_str());
    std::fflush(stderr);
    std::_Exit(FAILED_START);
  }
  return std::move(*job.context);
}

}  // namespace

config::BuiltInContext build_context_thread(const config::PageAssets& assets) {
  return config::build_context(assets);
}

void run() { run_with(setup); }



void run_with(SetupHook setup_hook) {
  // A write to a closed socket or pipe must fail with an error, not end the process.
  std::signal(SIGPIPE, SIG_IGN);

  auto context = std::make_shared<const config::BuiltInContext>(build_configuration());

  auto shell = platform::gtk::GtkShell::create(context);
  if (!shell.ok()) fatal("Tellarine could not start: " + shell.message());

  platform::AppHandle app(*shell, make_services());
  // The hotkey service starts with no shortcut registered; setup loads it.
  install_handlers(app);
  const int status = (*shell)->run_event_loop([&] {
    for (const auto& settings : context->windows) {
      if (!settings.create_when_ready) continue;
      auto created = (*shell)->create_window(settings);
      if (!created.ok()) fatal("Tellarine could not start: " + created.message());
    }
    run_setup_hook(app, setup_hook);
  });
  end_process(status);
}

}  // namespace tellarine::app
