// The executable's entry.
#include "app/run.hpp"

int main() { tellarine::app::run(); }
