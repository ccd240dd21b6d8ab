// The Linux build's accessibility and key-event layers until they are backed
// by AT-SPI and XTest: never trusted, so a dictation keeps its transcript.
#include <gtest/gtest.h>

#include "insertion/insertion.hpp"
#include "insertion/messages.hpp"
#include "insertion/target.hpp"
#include "platform/linux/accessibility.hpp"
#include "platform/linux/keyboard_events.hpp"

namespace tellarine::insertion {
namespace {

TEST(LinuxAccessibility, ReportsNotTrustedSoTheTranscriptIsKept) {
  platform::Services services;
  services.accessibility = platform::linux_desktop::make_linux_accessibility();
  services.keyboard = platform::linux_desktop::make_linux_keyboard_events();

  auto capture = capture_target(services);
  ASSERT_FALSE(capture.ok());
  EXPECT_EQ(capture.message(), kNotTrustedMessage);
  EXPECT_FALSE(captured_target().has_value());

  auto inserted = insert(services, "transcript");
  ASSERT_FALSE(inserted.ok());
  EXPECT_EQ(inserted.message(), kNoEditableFieldMessage);
  EXPECT_FALSE(services.keyboard->preflight_post_event_access());
}

}  // namespace
}  // namespace tellarine::insertion
