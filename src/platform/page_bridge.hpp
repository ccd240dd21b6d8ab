// The page's side of the shell, shared by both shells: one envelope per call
// ({id, command, args}), each admitted by the grants of the built-in
// configuration, answered exactly once; the shell's own event commands
// (listen, unlisten) kept here, so that an event reaches only the page
// listeners subscribed to its name.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "config/grants.hpp"
#include "platform/command.hpp"

namespace tellarine::platform {

inline constexpr std::string_view LISTEN_COMMAND = "plugin:event|listen";
inline constexpr std::string_view UNLISTEN_COMMAND = "plugin:event|unlisten";

// Where a message from the page came from. The web view of a window carries
// the window's label.
struct PageOrigin {
  std::string origin;  // e.g. "tellarine://localhost"
  std::string window_label;
  std::string webview_label;
};

// Which call an answer settles. The page numbers its calls afresh in each
// document, so the number names a call only together with the document that
// made it; the page drops an answer meant for another document.
struct PageCallId {
  std::string document;  // as the page sent it; empty when it sent none
  std::uint64_t id = 0;
};

// What the bridge hands back to the shell's side of one web view. `answer`
// may be called from any thread; the shell brings it to the page in the order
// of its calls, together with the events.
struct PageSink {
  std::function<void(const std::string& webview, const PageCallId& call, bool resolved, std::string json)> answer;
};

// A page listener that an event reaches: its web view and the handler number
// the page chose.
struct PageListener {
  std::string webview;
  std::uint64_t handler = 0;
};

// `receive` on the main thread; `listeners_of` and `forget_page` from any thread.
class PageBridge {
 public:
  PageBridge(std::vector<config::CommandGrant> grants, PageSink sink);

  void set_command_handler(CommandHandler handler);

  // One envelope as the page sent it (JSON text): {id, document, command,
  // args}. An envelope without a usable id cannot be answered and is
  // dropped; one with a usable id is answered once, with a refusal when the
  // rest of it cannot be read.
  void receive(std::string_view envelope, const PageOrigin& from);

  // The page listeners of `event`, in the order they subscribed.
  std::vector<PageListener> listeners_of(std::string_view event) const;

  // The page in `webview` was replaced (a new document): its listeners are gone.
  void forget_page(std::string_view webview);

 private:
  CommandCall::Answer answer_to(const PageOrigin& from, PageCallId id) const;
  // The shell's refusal of `command` from that page, if it refuses it.
  std::optional<std::string> admission(std::string_view command, const PageOrigin& from) const;
  void take(CommandCall& call, const PageOrigin& from);
  void refuse_unreadable(std::string_view envelope, const PageOrigin& from);
  void listen(CommandCall& call, const std::string& webview);
  void unlisten(CommandCall& call, const std::string& webview);

  std::vector<config::CommandGrant> grants_;
  PageSink sink_;
  CommandHandler handler_;  // main thread

  struct Subscription {
    std::string webview;
    std::string event;
    std::uint64_t handler;
  };
  mutable std::mutex mutex_;
  std::map<std::uint64_t, Subscription> subscriptions_;  // by event id, in subscription order
  std::uint64_t next_event_id_ = 1;
};

}  // namespace tellarine::platform
