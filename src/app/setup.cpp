// The application's setup hook.
#include "app/setup.hpp"

namespace tellarine::app {

Status setup(const platform::AppHandle&) { return {}; }

}  // namespace tellarine::app
