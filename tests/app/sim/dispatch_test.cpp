// The command dispatcher behind the page bridge of the simulated shell: each
// command's answer, the argument checks, names, one answer per call, and the
// task commands that leave the main thread free.
#include <gtest/gtest.h>

#include <map>

#include "app/dispatch.hpp"
#include "controller/commands.hpp"
#include "controller/connection.hpp"
#include "platform/command.hpp"
#include "platform/page_bridge.hpp"
#include "shortcuts/key_combination.hpp"
#include "sim_app.hpp"
#include "support/ws_test_server.hpp"

namespace tellarine::app {
namespace {

using nlohmann::json;
using platform::sim::PageAnswer;
using test::SimApp;
using tellarine::testing::HandshakeScript;
using tellarine::testing::WsTestServer;

// "resolved <json>" or "rejected <json>", or "no answer".
std::string shown(const std::optional<PageAnswer>& answer) {
  if (!answer) return "no answer";
  return (answer->resolved ? "resolved " : "rejected ") + answer->json;
}

std::string rejected(const std::string& message) { return "rejected " + json(message).dump(); }

TEST(DispatchCommand, EachCommandAnswersWithItsBodysResult) {
  SimApp desktop;
  desktop.microphone->set_status(0);  // not determined: the request prompts
  desktop.accessibility->set_trusted(false);
  desktop.start();
  const std::string initial = desktop.status_json();
  struct Row {
    const char* command;
    json args;
    std::string expected;
  };
  const Row rows[] = {
      {"get_desktop_status", json::object(), "resolved " + initial},
      {"get_permissions", json::object(), R"(resolved {"microphone":"notDetermined","accessibility":false})"},
      {"request_accessibility", json::object(), "resolved null"},
      {"request_microphone", json::object(), "resolved null"},
      {"get_permissions", {{"ignored", 1}}, R"(resolved {"microphone":"authorized","accessibility":false})"},
      {"copy_pending_text", json::object(), rejected(controller::NOTHING_TO_COPY_MESSAGE)},
      {"disconnect_backend", json::object(), "resolved null"},
      {"connect_backend", {{"url", "ftp://example.com"}, {"password", ""}}, ""},
      {"set_shortcut", {{"shortcut", "control+F5"}}, "resolved null"},
      {"set_shortcut", {{"shortcut", "not a shortcut"}}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.command) + " " + row.args.dump());
    const auto answer = desktop.call(row.command, row.args);
    ASSERT_TRUE(answer.has_value());
    if (row.expected.empty()) {
      // A body's failure: its own message, as a JSON string.
      EXPECT_FALSE(answer->resolved);
      EXPECT_TRUE(json::parse(answer->json).is_string()) << answer->json;
    } else {
      EXPECT_EQ(shown(answer), row.expected);
    }
  }
  EXPECT_EQ(json::parse(desktop.status_json())["shortcut"], "control+F5");
  EXPECT_EQ(desktop.microphone->requests(), 1u);
  EXPECT_EQ(desktop.accessibility->trust_prompts(), 1u) << "request_accessibility did not ask the system";
}

// The five commands that neither wait for the network nor for the user answer
// on the main thread before the dispatcher returns, their bodies' failures
// included.
TEST(DispatchCommand, TheCommandsThatRunAtOnceAnswerBeforeTheDispatcherReturns) {
  WsTestServer server;
  HandshakeScript stalled;
  stalled.never_answer = true;
  server.set_handshake(stalled);
  SimApp desktop;
  desktop.accessibility->set_trusted(false);  // not yet trusted: the request prompts
  desktop.start();
  // A connection attempt in flight makes disconnect_backend fail.
  desktop.shell->page_send(json{{"id", desktop.shell->next_call_id()}, {"command", "connect_backend"},
                                {"args", {{"url", server.origin()}, {"password", ""}}}}.dump());
  ASSERT_NE(server.next_peer(), nullptr);
  struct Row {
    const char* command;
    json args;
    std::string expected;  // empty: any resolution
  };
  const Row rows[] = {
      {"get_desktop_status", json::object(), ""},
      {"get_permissions", json::object(), ""},
      {"set_shortcut", {{"shortcut", "control+F6"}}, "resolved null"},
      {"set_shortcut", {{"shortcut", "not a shortcut"}}, ""},
      {"disconnect_backend", json::object(), rejected(controller::BUSY_CONNECTION_MESSAGE)},
      {"request_accessibility", json::object(), "resolved null"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.command) + " " + row.args.dump());
    std::optional<PageAnswer> answer;
    bool on_main = false;
    ASSERT_TRUE(desktop.shell->run_sync([&] {
      platform::CommandCall call(row.command, row.args, [&](bool resolved, std::string json) {
        on_main = desktop.shell->is_main_thread();
        answer = PageAnswer{"main", 0, resolved, std::move(json)};
      });
      EXPECT_TRUE(dispatch_command(desktop.app, call));
      EXPECT_TRUE(answer.has_value()) << "no answer before the dispatcher returned";
    }));
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(on_main);
    if (row.expected.empty()) {
      EXPECT_EQ(answer->resolved, row.command != std::string("set_shortcut")) << answer->json;
    } else {
      EXPECT_EQ(shown(answer), row.expected);
    }
  }
  EXPECT_EQ(desktop.accessibility->trust_prompts(), 1u);
}

TEST(DispatchCommand, AMissingOrNonTextArgumentIsRefusedAndNothingChanges) {
  SimApp desktop;
  desktop.start();
  const std::string status = desktop.status_json();
  const auto hotkey_calls = desktop.hotkeys->calls().size();
  struct Row {
    const char* command;
    json args;
    const char* key;
  };
  const Row rows[] = {
      {"set_shortcut", json::object(), "shortcut"},
      {"set_shortcut", {{"shortcut", 42}}, "shortcut"},
      {"set_shortcut", {{"shortcut", nullptr}}, "shortcut"},
      {"set_shortcut", {{"Shortcut", "control+F5"}}, "shortcut"},
      {"set_shortcut", json::array({"control+F5"}), "shortcut"},
      {"connect_backend", {{"password", "secret"}}, "url"},
      {"connect_backend", {{"url", 7}, {"password", "secret"}}, "url"},
      {"connect_backend", {{"url", "http://127.0.0.1:1"}}, "password"},
      {"connect_backend", {{"url", "http://127.0.0.1:1"}, {"password", false}}, "password"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.command) + " " + row.args.dump());
    EXPECT_EQ(shown(desktop.call(row.command, row.args)),
              rejected(platform::invalid_argument_message(row.command, row.key)));
  }
  EXPECT_EQ(rejected(platform::invalid_argument_message("set_shortcut", "shortcut")),
            R"(rejected "Tellarine could not read the argument shortcut of the command set_shortcut.")");
  EXPECT_EQ(desktop.status_json(), status);
  EXPECT_TRUE(desktop.shell->events().empty());
  EXPECT_EQ(desktop.hotkeys->calls().size(), hotkey_calls);
  EXPECT_FALSE(std::filesystem::exists(desktop.shortcut_file()));
}

TEST(DispatchCommand, NamesMatchExactlyAndOthersAreRefusedByTheShell) {
  SimApp desktop;
  desktop.start();
  struct Row {
    const char* command;
    std::string expected;
  };
  const Row rows[] = {
      {"Get_desktop_status", rejected("Tellarine has no command named Get_desktop_status.")},
      {"GET_PERMISSIONS", rejected("Tellarine has no command named GET_PERMISSIONS.")},
      {"get_desktop_status ", rejected("Tellarine has no command named get_desktop_status .")},
      {"quit", rejected("Tellarine has no command named quit.")},
      {"", rejected("Tellarine has no command named .")},
      {"plugin:event|emit", rejected("The command plugin:event|emit is not allowed.")},
      {"plugin:window|close", rejected("The command plugin:window|close is not allowed.")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    EXPECT_EQ(shown(desktop.call(row.command)), row.expected);
  }
  EXPECT_FALSE(desktop.shell->exit_status().has_value());
}

TEST(PageBridge, OnlyTheLocalPageOfMainMaySubscribeAndEventsReachOnlyTheirListeners) {
  SimApp desktop;
  desktop.start();
  auto send = [&](const std::string& command, json args, const std::string& origin, const std::string& window) {
    const auto id = desktop.shell->next_call_id();
    desktop.shell->page_send(json{{"id", id}, {"command", command}, {"args", std::move(args)}}.dump(), origin, window);
    return id;
  };
  struct Row {
    const char* name;
    std::string origin;
    std::string window;
    bool admitted;
  };
  const Row rows[] = {
      {"the page of main", "tellarine://localhost", "main", true},
      {"a remote page in main", "https://example.com", "main", false},
      {"the local page in another window", "tellarine://localhost", "other", false},
  };
  std::map<std::uint64_t, const Row*> sent;
  for (const Row& row : rows) sent[send("plugin:event|listen", {{"event", "desktop-status"}, {"handler", 5}}, row.origin, row.window)] = &row;
  const auto remote_command = send("get_desktop_status", json::object(), "https://example.com", "main");
  ASSERT_TRUE(desktop.shell->wait_for_answers(std::size(rows) + 1));
  std::optional<std::uint64_t> event_id;
  for (const auto& answer : desktop.shell->page_answers()) {
    if (answer.id == remote_command) {
      EXPECT_EQ(shown(answer), rejected("The command get_desktop_status is not allowed."));
      continue;
    }
    const Row& row = *sent.at(answer.id);
    SCOPED_TRACE(row.name);
    EXPECT_EQ(answer.resolved, row.admitted) << answer.json;
    if (answer.resolved) event_id = json::parse(answer.json).get<std::uint64_t>();
  }
  ASSERT_TRUE(event_id.has_value());

  ASSERT_TRUE(desktop.shell->run_sync([&] { desktop.hotkeys->press(shortcuts::DEFAULT_SHORTCUT.id); }));
  ASSERT_TRUE(desktop.app.shell().emit("other-event", "{}").ok());
  auto events = desktop.shell->page_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].webview, "main");
  EXPECT_EQ(events[0].handler, 5u);
  EXPECT_EQ(json::parse(events[0].payload)["phase"], "error");

  EXPECT_EQ(shown(desktop.call("plugin:event|unlisten", {{"event", "desktop-status"}, {"eventId", *event_id}})),
            "resolved null");
  ASSERT_TRUE(desktop.shell->run_sync([&] { desktop.hotkeys->release(shortcuts::DEFAULT_SHORTCUT.id); }));
  ASSERT_TRUE(desktop.shell->run_sync([&] { desktop.hotkeys->press(shortcuts::DEFAULT_SHORTCUT.id); }));
  EXPECT_EQ(desktop.shell->page_events().size(), 1u) << "an event reached a removed listener";
}

// JSON.stringify writes a lone surrogate as an escape that no JSON reader
// takes; the call is still answered once when its id can be read.
TEST(PageBridge, AnEnvelopeThatCannotBeReadIsRefusedWhenItsIdCanBeRead) {
  SimApp desktop;
  desktop.start();
  const std::string status = desktop.status_json();
  const auto hotkey_calls = desktop.hotkeys->calls().size();
  struct Row {
    const char* name;
    std::string envelope;  // after {"id":N,"document":"page-2",
    std::string expected;  // empty: no answer
  };
  const std::string unreadable = rejected(std::string(platform::UNREADABLE_CALL_MESSAGE));
  const Row rows[] = {
      {"a lone high surrogate", R"("command":"set_shortcut","args":{"shortcut":"Alt+\ud800"}})",
       rejected(platform::invalid_argument_message("set_shortcut", "shortcut"))},
      {"a lone low surrogate in a later argument", R"("command":"connect_backend","args":{"url":"ws://a","password":"\udc00x"}})",
       rejected(platform::invalid_argument_message("connect_backend", "password"))},
      {"deep inside an argument", R"("command":"set_shortcut","args":{"shortcut":{"a":["\ud800"]}}})",
       rejected(platform::invalid_argument_message("set_shortcut", "shortcut"))},
      {"bytes that are not UTF-8", "\"command\":\"set_shortcut\",\"args\":{\"shortcut\":\"\xff\"}}",
       rejected(platform::invalid_argument_message("set_shortcut", "shortcut"))},
      {"in an argument's name", R"("command":"set_shortcut","args":{"\ud800":"x"}})", unreadable},
      {"in the command's name", R"("command":"set_\ud800","args":{}})", unreadable},
      {"cut short", R"("command":"get_permissions","args":{)", unreadable},
      {"a command the page may not call", R"("command":"plugin:event|emit","args":{"event":"\ud800"}})",
       rejected("The command plugin:event|emit is not allowed.")},
  };
  std::map<std::uint64_t, const Row*> sent;
  for (const Row& row : rows) {
    const auto id = desktop.shell->next_call_id();
    sent[id] = &row;
    desktop.shell->page_send(R"({"id":)" + std::to_string(id) + R"(,"document":"page-2",)" + row.envelope);
  }
  // Without an id ahead of what cannot be read there is no one to answer.
  desktop.shell->page_send(R"({"command":"set_shortcut","args":{"shortcut":"\ud800"},"id":99})");
  desktop.shell->page_send(R"({"id":-1,"command":"set_shortcut","args":{"shortcut":"\ud800"}})");
  ASSERT_TRUE(desktop.shell->wait_for_answers(std::size(rows)));
  ASSERT_TRUE(desktop.shell->flush());
  const auto answers = desktop.shell->page_answers();
  EXPECT_EQ(answers.size(), std::size(rows));
  for (const auto& answer : answers) {
    ASSERT_TRUE(sent.contains(answer.id)) << answer.id;
    SCOPED_TRACE(sent[answer.id]->name);
    EXPECT_EQ(shown(answer), sent[answer.id]->expected);
    EXPECT_EQ(answer.document, "page-2");
  }
  EXPECT_EQ(desktop.status_json(), status);
  EXPECT_EQ(desktop.hotkeys->calls().size(), hotkey_calls);
}

TEST(DispatchCommand, EveryCallGetsExactlyOneAnswer) {
  SimApp desktop;
  desktop.start();
  std::vector<std::uint64_t> ids;
  for (const char* command : {"get_desktop_status", "get_permissions", "set_shortcut", "connect_backend",
                              "disconnect_backend", "copy_pending_text", "request_microphone",
                              "request_accessibility", "unknown", "plugin:event|listen", "plugin:nothing"}) {
    ids.push_back(desktop.shell->next_call_id());
    desktop.shell->page_send(json{{"id", ids.back()}, {"command", command}}.dump());
  }
  // Envelopes that cannot be answered are dropped without an answer.
  desktop.shell->page_send("not json");
  desktop.shell->page_send(R"({"command":"get_permissions"})");
  desktop.shell->page_send(R"({"id":-1,"command":"get_permissions"})");
  desktop.shell->page_send(R"({"id":"1","command":"get_permissions"})");
  ASSERT_TRUE(desktop.shell->wait_for_answers(ids.size()));
  ASSERT_TRUE(desktop.shell->flush());
  std::map<std::uint64_t, int> answers;
  for (const auto& answer : desktop.shell->page_answers()) ++answers[answer.id];
  for (auto id : ids) EXPECT_EQ(answers[id], 1) << "call " << id;
  EXPECT_EQ(answers.size(), ids.size());
}

TEST(DispatchCommand, GetPermissionsAnswersWhileRequestMicrophoneWaitsForTheUser) {
  SimApp desktop;
  desktop.microphone->set_status(0);
  desktop.microphone->set_prompt(platform::sim::SimMicrophoneAuthorization::Prompt::Hold);
  desktop.accessibility->set_trusted(false);
  desktop.start();
  const auto request = desktop.shell->next_call_id();
  desktop.shell->page_send(json{{"id", request}, {"command", "request_microphone"}}.dump());
  EXPECT_EQ(shown(desktop.call("get_permissions")), R"(resolved {"microphone":"notDetermined","accessibility":false})");
  for (const auto& answer : desktop.shell->page_answers()) EXPECT_NE(answer.id, request) << "answered before the user decided";
  // The prompt is up once the task has asked; the user then decides.
  for (int i = 0; i < 100 && !desktop.microphone->holding(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(desktop.microphone->holding());
  desktop.microphone->answer_held(true);
  ASSERT_TRUE(desktop.shell->wait_for_answers(2));
  EXPECT_EQ(shown(desktop.shell->page_answers().back()), "resolved null");
}

TEST(DispatchCommand, ConnectBackendLeavesTheMainThreadFreeAndASecondOrADisconnectIsRefusedAsBusy) {
  WsTestServer server;
  HandshakeScript stalled;
  stalled.never_answer = true;
  server.set_handshake(stalled);
  SimApp desktop;
  desktop.start();
  const auto first = desktop.shell->next_call_id();
  desktop.shell->page_send(json{{"id", first}, {"command", "connect_backend"},
                                {"args", {{"url", server.origin()}, {"password", "secret"}}}}.dump());
  auto peer = server.next_peer();
  ASSERT_NE(peer, nullptr);

  // The handshake hangs; the main thread still answers at once.
  const auto status = desktop.call("get_desktop_status");
  ASSERT_TRUE(status && status->resolved);
  EXPECT_EQ(json::parse(status->json)["message"], "Connecting to Tellarine\u2026");
  EXPECT_EQ(shown(desktop.call("connect_backend", {{"url", server.origin()}, {"password", "secret"}})),
            rejected(controller::BUSY_CONNECTION_MESSAGE));
  EXPECT_EQ(shown(desktop.call("disconnect_backend")), rejected(controller::BUSY_CONNECTION_MESSAGE));
  for (const auto& answer : desktop.shell->page_answers()) EXPECT_NE(answer.id, first) << "answered too early";

  peer->close_tcp();
  ASSERT_TRUE(desktop.shell->wait_for_answers(4));
  const auto answers = desktop.shell->page_answers();
  EXPECT_EQ(answers.back().id, first);
  EXPECT_FALSE(answers.back().resolved);
  EXPECT_EQ(answers.back().json, json(json::parse(desktop.status_json())["message"]).dump());
}

}  // namespace
}  // namespace tellarine::app
