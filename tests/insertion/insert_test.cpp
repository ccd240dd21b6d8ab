// Inserting into the captured field: by its selected text, by key events when
// the field answers that it cannot take it that way, and never when the field,
// the selection or anything the key path needs is no longer there.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "common/poll.hpp"
#include "insertion/insertion.hpp"
#include "insertion/messages.hpp"
#include "insertion/target.hpp"
#include "platform/keyboard_events.hpp"
#include "sim_desktop.hpp"

namespace tellarine::insertion {
namespace {

using sim_fixture::SimDesktop;
using platform::sim::SimAccessibility;

class Insert : public ::testing::Test {
 protected:
  void TearDown() override {
    captured_target().reset();
    EXPECT_EQ(desktop.ax->live_references(), 0) << "an element reference was not released";
    EXPECT_EQ(desktop.keyboard->live_objects(), 0) << "an event or event source was not released";
  }
  void capture() { ASSERT_TRUE(capture_target(desktop.services).ok()); }
  // Inserting a text typed through key events is what the field's process saw.
  void expect_typed(const std::u16string& units) {
    auto posted = desktop.keyboard->posted();
    ASSERT_EQ(posted.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      SCOPED_TRACE(i == 0 ? "key down" : "key up");
      EXPECT_EQ(posted[i].pid, sim_fixture::other_pid());
      EXPECT_EQ(posted[i].key_down, i == 0);
      EXPECT_EQ(posted[i].virtual_key, 255);
      EXPECT_EQ(posted[i].flags, 0u);
      EXPECT_EQ(posted[i].units, units);
    }
    EXPECT_EQ(desktop.keyboard->last_source_state(), platform::EventSourceState::Private);
  }
  SimDesktop desktop;
};

TEST_F(Insert, SetsTheSelectedTextAndEmptiesTheSlot) {
  // A modifier still held does not matter to a field that takes the text.
  desktop.keyboard->hold_modifier(true);
  capture();
  auto result = insert(desktop.services, "Grüße aus Köln");
  ASSERT_TRUE(result.ok()) << result.message();
  EXPECT_EQ(result.value(), Insertion::SelectedText);
  auto sets = desktop.ax->sets();
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].node, desktop.field);
  EXPECT_EQ(sets[0].attribute, "AXSelectedText");
  EXPECT_EQ(sets[0].text, "Grüße aus Köln");
  EXPECT_TRUE(desktop.keyboard->posted().empty());
  EXPECT_FALSE(captured_target().has_value());
}

TEST_F(Insert, WithoutCaptureOrAfterAnEarlierInsertFindsNoField) {
  auto without = insert(desktop.services, "first");
  ASSERT_FALSE(without.ok());
  EXPECT_EQ(without.message(), kNoEditableFieldMessage);

  capture();
  ASSERT_TRUE(insert(desktop.services, "first").ok());
  auto second = insert(desktop.services, "second");
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.message(), kNoEditableFieldMessage);
  EXPECT_EQ(desktop.ax->sets().size(), 1u);
}

TEST_F(Insert, SetResultDecidesBetweenKeyEventsAndFailure) {
  struct Row {
    std::string name;
    platform::AxError code;
    bool typed;
  };
  const std::vector<Row> rows = {
      {"not implemented", platform::kAxNotImplemented, true},
      {"attribute unsupported", platform::kAxAttributeUnsupported, true},
      {"cannot complete", platform::kAxCannotComplete, false},
      {"no value", platform::kAxNoValue, false},
      {"any other code", -1, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SimDesktop d;
    d.ax->set_set_result(d.field, "AXSelectedText", row.code);
    ASSERT_TRUE(capture_target(d.services).ok());
    auto result = insert(d.services, "hello");
    if (row.typed) {
      ASSERT_TRUE(result.ok()) << result.message();
      EXPECT_EQ(result.value(), Insertion::Typed);
      EXPECT_EQ(d.keyboard->posted().size(), 2u);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.message(), kNotAcceptedMessage);
      EXPECT_TRUE(d.keyboard->posted().empty()) << "no key events after a refused set";
      EXPECT_EQ(d.keyboard->preflight_checks(), 0u);
    }
    EXPECT_EQ(d.ax->live_references(), 0);
  }
}

TEST_F(Insert, FieldWithoutSettableSelectedTextGetsKeyEvents) {
  desktop.ax->set_settable(desktop.field, "AXSelectedText", false);
  capture();
  auto result = insert(desktop.services, "typed");
  ASSERT_TRUE(result.ok()) << result.message();
  EXPECT_EQ(result.value(), Insertion::Typed);
  EXPECT_TRUE(desktop.ax->sets().empty());
  expect_typed(u"typed");
}

TEST_F(Insert, FailedSettableQueryCountsAsNotSettable) {
  desktop.ax->set_settable(desktop.field, "AXSelectedText", true, platform::kAxCannotComplete);
  capture();
  auto result = insert(desktop.services, "typed");
  ASSERT_TRUE(result.ok()) << result.message();
  EXPECT_EQ(result.value(), Insertion::Typed);
  EXPECT_TRUE(desktop.ax->sets().empty());
}

TEST_F(Insert, KeyPathStopsWhenAPreconditionOrAnEventFails) {
  struct Row {
    std::string name;
    std::function<void(SimDesktop&)> script;
  };
  const std::vector<Row> rows = {
      {"value not settable", [](SimDesktop& d) { d.ax->set_settable(d.field, "AXValue", false); }},
      {"value settable query fails",
       [](SimDesktop& d) { d.ax->set_settable(d.field, "AXValue", true, platform::kAxCannotComplete); }},
      {"no event-posting access", [](SimDesktop& d) { d.keyboard->set_post_access(false); }},
      {"no event source", [](SimDesktop& d) { d.keyboard->set_source_available(false); }},
      {"key-down event cannot be made", [](SimDesktop& d) { d.keyboard->fail_event_creation(true); }},
      {"key-up event cannot be made", [](SimDesktop& d) { d.keyboard->fail_event_creation(false); }},
      {"event keeps fewer units", [](SimDesktop& d) { d.keyboard->set_unicode_capacity(4); }},
      {"a modifier still held", [](SimDesktop& d) { d.keyboard->hold_modifier(true); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SimDesktop d({.selected_text_settable = false});
    row.script(d);
    ASSERT_TRUE(capture_target(d.services).ok());
    auto result = insert(d.services, "hello");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.message(), kNotAcceptedMessage);
    EXPECT_TRUE(d.keyboard->posted().empty());
    EXPECT_FALSE(captured_target().has_value());
    EXPECT_EQ(d.ax->live_references(), 0);
    EXPECT_EQ(d.keyboard->live_objects(), 0);
  }
}

TEST_F(Insert, CountsUtf16UnitsForTextOutsideTheBasicPlane) {
  // "a😀b": three characters, six bytes, four UTF-16 units.
  const std::string text = "a\xF0\x9F\x98\x80" "b";
  struct Row {
    std::string name;
    std::size_t capacity;
    bool typed;
  };
  const std::vector<Row> rows = {
      {"event keeps every unit", 4, true},
      {"event keeps as many units as there are characters", 3, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SimDesktop d({.selected_text_settable = false});
    d.keyboard->set_unicode_capacity(row.capacity);
    ASSERT_TRUE(capture_target(d.services).ok());
    auto result = insert(d.services, text);
    EXPECT_EQ(result.ok(), row.typed);
    if (row.typed) {
      auto posted = d.keyboard->posted();
      ASSERT_EQ(posted.size(), 2u);
      EXPECT_EQ(posted[0].units, u"a\U0001F600b");
      EXPECT_EQ(posted[0].units.size(), 4u);
    } else {
      EXPECT_EQ(result.message(), kNotAcceptedMessage);
      EXPECT_TRUE(d.keyboard->posted().empty());
    }
  }
}

TEST_F(Insert, ChangeBeforeInsertingStopsEverything) {
  struct Row {
    std::string name;
    std::function<void(SimDesktop&)> change;
  };
  const std::vector<Row> rows = {
      {"focus moved to another field",
       [](SimDesktop& d) { d.ax->focus(d.application, d.ax->add_field(d.application, {})); }},
      {"caret moved", [](SimDesktop& d) { d.ax->set_selection(d.field, {3, 0}); }},
      {"selection changed", [](SimDesktop& d) { d.ax->set_selection(d.field, {0, 2}); }},
      {"trust withdrawn", [](SimDesktop& d) { d.ax->set_trusted(false); }},
      {"field no longer editable", [](SimDesktop& d) { d.ax->set_attribute(d.field, "AXRole", std::string("AXSecureTextField")); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SimDesktop d;
    ASSERT_TRUE(capture_target(d.services).ok());
    row.change(d);
    auto result = insert(d.services, "hello");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.message(), kFieldChangedMessage);
    EXPECT_TRUE(d.ax->sets().empty());
    EXPECT_TRUE(d.keyboard->posted().empty());
    EXPECT_FALSE(captured_target().has_value());
    EXPECT_EQ(d.ax->live_references(), 0);
  }
}

TEST_F(Insert, ChangeWhileEventsAreBuiltOrModifiersAwaitedPostsNothing) {
  struct Row {
    std::string name;
    std::function<void(SimDesktop&)> change_during;
  };
  const auto change = [](SimDesktop& d) { d.ax->set_selection(d.field, {0, 1}); };
  const std::vector<Row> rows = {
      {"after the key-down event",
       [&](SimDesktop& d) { d.keyboard->on_event_created([&](bool key_down) { if (key_down) change(d); }); }},
      {"after the key-up event",
       [&](SimDesktop& d) { d.keyboard->on_event_created([&](bool key_down) { if (!key_down) change(d); }); }},
      {"while the modifiers are awaited", [&](SimDesktop& d) { d.keyboard->on_modifier_wait([&] { change(d); }); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SimDesktop d({.selected_text_settable = false});
    ASSERT_TRUE(capture_target(d.services).ok());
    row.change_during(d);
    auto result = insert(d.services, "hello");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.message(), kFieldChangedMessage);
    EXPECT_TRUE(d.keyboard->posted().empty());
    EXPECT_EQ(d.keyboard->live_objects(), 0);
    EXPECT_EQ(d.ax->live_references(), 0);
  }
}

// When the shortcut's grab ends, an application may hand the focus to a
// container and give it back to the field a moment later: waiting for that is
// the platform's reading of the focus. The insertion itself takes a reading
// that names another element as a changed field at once, even when the field
// comes back right after that reading.
TEST_F(Insert, AContainerFocusedInsteadOfTheFieldFailsAtOnce) {
  using namespace std::chrono_literals;
  struct Row {
    std::string name;
    bool key_events;
  };
  for (const Row& row : {Row{"before the selected text is set", false}, Row{"while the modifiers are awaited", true}}) {
    SCOPED_TRACE(row.name);
    SimDesktop d({.selected_text_settable = !row.key_events});
    const auto panel = d.ax->add_field(d.application, {.role = "AXGroup", .selected_text_settable = false});
    ASSERT_TRUE(capture_target(d.services).ok());
    std::thread refocus;
    const auto bounce = [&] {
      d.ax->focus(d.application, panel);
      // The field comes back once a reading of the focus has ended (its
      // references released): a core that read again would find it.
      const std::int64_t released = d.ax->releases();
      refocus = std::thread([&d, released] {
        (void)holds_by(std::chrono::steady_clock::now() + 10s, 5ms, [&] { return d.ax->releases() > released; });
        d.ax->focus(d.application, d.field);
      });
    };
    if (row.key_events) {
      d.keyboard->on_modifier_wait(bounce);
    } else {
      bounce();
    }
    auto result = insert(d.services, "hello");
    refocus.join();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.message(), kFieldChangedMessage);
    EXPECT_TRUE(d.ax->sets().empty());
    EXPECT_TRUE(d.keyboard->posted().empty());
  }
}

TEST_F(Insert, KeyEventsCarryTheWholeTextToTheFieldsProcess) {
  desktop.ax->set_set_result(desktop.field, "AXSelectedText", platform::kAxNotImplemented);
  capture();
  auto result = insert(desktop.services, "line one\nline two");
  ASSERT_TRUE(result.ok()) << result.message();
  EXPECT_EQ(result.value(), Insertion::Typed);
  expect_typed(u"line one\nline two");
}

TEST_F(Insert, KeysThatDidNotArriveWholeAreAFailure) {
  desktop.ax->set_set_result(desktop.field, "AXSelectedText", platform::kAxNotImplemented);
  desktop.keyboard->fail_posting(true);
  capture();
  auto result = insert(desktop.services, "hello");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.message(), kNotAcceptedMessage);
  EXPECT_EQ(desktop.keyboard->posted().size(), 2u) << "the key-up event still follows the key-down event";
}

TEST(KeyboardEvent, FailsWhenTheEventKeepsFewerUnits) {
  platform::sim::SimKeyboardEvents keyboard;
  auto source = keyboard.create_event_source(platform::EventSourceState::Private);
  ASSERT_TRUE(source);
  const std::u16string units = u"\U0001F600\U0001F601";
  {
    auto event = keyboard_event(keyboard, *source, true, units);
    ASSERT_TRUE(event.ok());
    EXPECT_EQ(event.value()->unicode_string_length(), 4u);
  }
  keyboard.set_unicode_capacity(3);
  {
    auto event = keyboard_event(keyboard, *source, false, units);
    ASSERT_FALSE(event.ok());
    EXPECT_EQ(event.message(), kNotAcceptedMessage);
  }
  source.reset();
  EXPECT_EQ(keyboard.live_objects(), 0) << "the short event was not released";
}

TEST(Copy, OffersTheTextOrReportsARefusal) {
  SimDesktop desktop;
  ASSERT_TRUE(copy(desktop.services, "kept transcript").ok());
  EXPECT_EQ(desktop.pasteboard->contents(), "kept transcript");

  desktop.pasteboard->set_refusing(true);
  auto refused = copy(desktop.services, "another");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(), kCopyFailedMessage);
  EXPECT_EQ(desktop.pasteboard->contents(), std::nullopt) << "cleared before the refusal";
  EXPECT_EQ(desktop.pasteboard->clears(), 2u);
}

}  // namespace
}  // namespace tellarine::insertion
