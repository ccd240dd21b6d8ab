// Tellarine's start-up with a setup hook that fails, to show the failure path.
#include "app/run.hpp"

int main() {
  tellarine::app::run_with([](const tellarine::platform::AppHandle& app) -> tellarine::Status {
    const bool window_exists = app.shell().window("main") != nullptr;
    return tellarine::Failure{std::string("the tray could not be created (window main ") +
                              (window_exists ? "exists" : "is missing") + ")"};
  });
}
