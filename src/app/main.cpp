// The executable's entry.
#include "app/run.hpp"
#include "platform/linux/shell/web_engine_environment.hpp"

int main() {
  // First, while the process has no other thread.
  tellarine::platform::gtk::set_web_engine_environment();
  tellarine::app::run();
}
