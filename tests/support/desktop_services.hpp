// The gate in front of tests that need a desktop service (the X display, the
// PulseAudio daemon) that scripts/with-test-services.sh starts. Without the
// service such a test is skipped, unless TELLARINE_REQUIRE_DESKTOP is set (CI
// sets it): then it fails, so a broken service set-up cannot pass silently.
// Macros, because skipping must return from the test body or SetUp itself.
#pragma once

#include <cstdlib>

#include <gtest/gtest.h>

#define TELLARINE_REQUIRE_SERVICE(available, what)                                        \
  do {                                                                                    \
    if (!(available)) {                                                                   \
      if (std::getenv("TELLARINE_REQUIRE_DESKTOP") != nullptr) FAIL() << "no " what;      \
      GTEST_SKIP() << "no " what ": run under scripts/with-test-services.sh";             \
    }                                                                                     \
  } while (false)

#define TELLARINE_REQUIRE_DISPLAY() TELLARINE_REQUIRE_SERVICE(std::getenv("DISPLAY") != nullptr, "X display")
