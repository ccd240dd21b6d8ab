// Which focused elements become a target, in which order the conditions are
// checked, and what the captured slot holds afterwards.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "insertion/messages.hpp"
#include "insertion/target.hpp"
#include "sim_desktop.hpp"

namespace tellarine::insertion {
namespace {

using platform::AxRange;
using platform::AxValue;
using platform::AxValueType;
using sim_fixture::SimDesktop;
using platform::sim::SimAccessibility;
using Node = SimAccessibility::Node;

class Capture : public ::testing::Test {
 protected:
  void TearDown() override {
    captured_target().reset();
    EXPECT_EQ(desktop.ax->live_references(), 0) << "an element reference was not released";
  }
  SimDesktop desktop;
};

struct CaptureCase {
  std::string name;
  SimAccessibility::Field field;
  std::function<void(SimDesktop&)> script;
  std::optional<std::string> message;  // nothing: captured
};

TEST_F(Capture, DecidesWhichFocusedElementIsATarget) {
  const std::string unusable = kNoEditableFieldMessage;
  const auto secure_subrole = SimAccessibility::Field{.subrole = "AXSecureTextField"};
  const std::vector<CaptureCase> cases = {
      {"text field without subrole", {}, nullptr, std::nullopt},
      {"text area", {.role = "AXTextArea"}, nullptr, std::nullopt},
      {"combo box with a plain subrole", {.role = "AXComboBox", .subrole = "AXSearchField"}, nullptr, std::nullopt},
      {"subrole not supported",
       {},
       [](SimDesktop& d) { d.ax->set_attribute_error(d.field, "AXSubrole", platform::kAxAttributeUnsupported); },
       std::nullopt},
      {"subrole request fails otherwise",
       {},
       [](SimDesktop& d) { d.ax->set_attribute_error(d.field, "AXSubrole", platform::kAxCannotComplete); },
       unusable},
      {"subrole is not a string",
       {},
       [](SimDesktop& d) { d.ax->set_attribute(d.field, "AXSubrole", true); },
       unusable},
      {"other role with settable selected text", {.role = "AXWebArea"}, nullptr, std::nullopt},
      {"other role without settable selected text",
       {.role = "AXWebArea", .selected_text_settable = false},
       nullptr,
       unusable},
      {"other role whose settable query fails",
       {.role = "AXGroup"},
       [](SimDesktop& d) { d.ax->set_settable(d.field, "AXSelectedText", true, platform::kAxCannotComplete); },
       unusable},
      {"secure role", {.role = "AXSecureTextField"}, nullptr, unusable},
      {"secure subrole with settable selected text", secure_subrole, nullptr, unusable},
      {"role request fails",
       {},
       [](SimDesktop& d) { d.ax->set_attribute_error(d.field, "AXRole", platform::kAxCannotComplete); },
       unusable},
      {"role is not a string",
       {},
       [](SimDesktop& d) { d.ax->set_attribute(d.field, "AXRole", AxValue{AxValueType::Range, 0, 0}); },
       unusable},
      {"field of this very process",
       {},
       [](SimDesktop& d) {
         auto own = d.ax->add_application(::getpid());
         auto field = d.ax->add_field(own, {});
         d.ax->focus(own, field);
       },
       unusable},
      {"element pid differs from the application's",
       {},
       [](SimDesktop& d) { d.ax->set_pid(d.field, platform::kAxSuccess, sim_fixture::other_pid() + 1); },
       unusable},
      {"element pid request fails",
       {},
       [](SimDesktop& d) { d.ax->set_pid(d.field, platform::kAxCannotComplete, sim_fixture::other_pid()); },
       unusable},
      {"application pid is zero",
       {},
       [](SimDesktop& d) {
         d.ax->set_pid(d.application, platform::kAxSuccess, 0);
         d.ax->set_pid(d.field, platform::kAxSuccess, 0);
       },
       unusable},
      {"no focused application",
       {},
       [](SimDesktop& d) { d.ax->set_attribute_error(0, "AXFocusedApplication", platform::kAxNoValue); },
       unusable},
      {"focused application answers 0 without a value",
       {},
       [](SimDesktop& d) { d.ax->set_attribute_error(0, "AXFocusedApplication", platform::kAxSuccess); },
       unusable},
      {"focused application is not an element",
       {},
       [](SimDesktop& d) { d.ax->set_attribute(0, "AXFocusedApplication", std::string("Finder")); },
       unusable},
      {"no focused element in the application",
       {},
       [](SimDesktop& d) { d.ax->set_attribute_error(d.application, "AXFocusedUIElement", platform::kAxNoValue); },
       unusable},
      {"focused element runs out of the messaging time-out",
       {},
       [](SimDesktop& d) {
         d.ax->set_attribute_error(d.application, "AXFocusedUIElement", platform::kAxCannotComplete);
       },
       unusable},
      {"no system-wide element", {}, [](SimDesktop& d) { d.ax->set_system_wide_available(false); }, unusable},
      {"messaging time-out refused",
       {},
       [](SimDesktop& d) { d.ax->set_messaging_timeout_result(platform::kAxCannotComplete); },
       unusable},
      {"selection range missing",
       {},
       [](SimDesktop& d) { d.ax->set_attribute_error(d.field, "AXSelectedTextRange", platform::kAxNoValue); },
       unusable},
      {"selection range is a string",
       {},
       [](SimDesktop& d) { d.ax->set_attribute(d.field, "AXSelectedTextRange", std::string("0,0")); },
       unusable},
      {"selection range is a point",
       {},
       [](SimDesktop& d) { d.ax->set_attribute(d.field, "AXSelectedTextRange", AxValue{AxValueType::Point, 1, 2}); },
       unusable},
      {"negative location", {.selection = {-1, 0}}, nullptr, unusable},
      {"negative length", {.selection = {3, -2}}, nullptr, unusable},
      {"untrusted with nothing focused",
       {},
       [](SimDesktop& d) {
         d.ax->set_trusted(false);
         d.ax->set_attribute_error(0, "AXFocusedApplication", platform::kAxNoValue);
       },
       std::string(kNotTrustedMessage)},
      {"untrusted with a good field",
       {},
       [](SimDesktop& d) { d.ax->set_trusted(false); },
       std::string(kNotTrustedMessage)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimDesktop d(c.field);
    if (c.script) c.script(d);
    {
      auto status = capture_target(d.services);
      if (c.message) {
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.message(), *c.message);
        EXPECT_FALSE(captured_target().has_value());
      } else {
        ASSERT_TRUE(status.ok()) << status.message();
        ASSERT_TRUE(captured_target().has_value());
        EXPECT_EQ(captured_target()->pid, sim_fixture::other_pid());
        EXPECT_EQ(d.ax->live_references(), 1) << "only the target's own reference stays";
      }
      captured_target().reset();
    }
    EXPECT_EQ(d.ax->live_references(), 0);
  }
}

TEST_F(Capture, KeepsSelectionAndSetsTheMessagingTimeout) {
  desktop.ax->set_selection(desktop.field, AxRange{7, 0});
  ASSERT_TRUE(capture_target(desktop.services).ok());
  ASSERT_TRUE(captured_target().has_value());
  EXPECT_EQ(captured_target()->location, 7);
  EXPECT_EQ(captured_target()->length, 0);
  EXPECT_EQ(desktop.ax->messaging_timeout(), 0.15f);
}

TEST_F(Capture, FailedCaptureReleasesTheEarlierTarget) {
  ASSERT_TRUE(capture_target(desktop.services).ok());
  EXPECT_EQ(desktop.ax->live_references(), 1);
  desktop.ax->set_attribute_error(desktop.field, "AXSelectedTextRange", platform::kAxNoValue);
  auto status = capture_target(desktop.services);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(), kNoEditableFieldMessage);
  EXPECT_FALSE(captured_target().has_value());
  EXPECT_EQ(desktop.ax->live_references(), 0);
}

TEST_F(Capture, TwoReadingsOfOneFieldAreEqualDespiteDistinctReferences) {
  auto first = focused_target(desktop.services);
  auto second = focused_target(desktop.services);
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  EXPECT_NE(first->element.object(), second->element.object());
  EXPECT_EQ(desktop.ax->live_references(), 2);
  EXPECT_TRUE(first.value() == second.value());
}

TEST_F(Capture, ReadingsDifferWhenAnyPartDiffers) {
  struct Row {
    std::string name;
    std::function<void(SimDesktop&)> change;
  };
  const std::vector<Row> rows = {
      {"another field of the same application",
       [](SimDesktop& d) { d.ax->focus(d.application, d.ax->add_field(d.application, {})); }},
      {"another application",
       [](SimDesktop& d) {
         auto other = d.ax->add_application(sim_fixture::other_pid() + 7);
         d.ax->focus(other, d.ax->add_field(other, {}));
       }},
      {"caret moved", [](SimDesktop& d) { d.ax->set_selection(d.field, {1, 0}); }},
      {"selection grew", [](SimDesktop& d) { d.ax->set_selection(d.field, {0, 4}); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SimDesktop d;
    auto before = focused_target(d.services);
    ASSERT_TRUE(before.ok());
    row.change(d);
    auto after = focused_target(d.services);
    ASSERT_TRUE(after.ok());
    EXPECT_FALSE(before.value() == after.value());
  }
}

}  // namespace
}  // namespace tellarine::insertion
