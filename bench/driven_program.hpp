// The set-up the drivers of a running Tellarine share: its window found, the
// GTK fields program started, the program connected to a loopback backend
// through its settings page, and the entry focused for the dictations.
#pragma once

#include <cstdio>
#include <string>

#include "app/x11_client.hpp"
#include "e2e/fixture.hpp"

namespace tellarine::bench {

// What went wrong on the way, or empty once the program of process `pid` is
// connected to `server` and the entry of `fields` has the focus.
inline std::string connect_program(pid_t pid, testing::WsTestServer& server, testing::FieldsApp& fields) {
  using namespace tellarine::testing;
  if (std::getenv("TELLARINE_TEST_MIC_FIFO") == nullptr) {
    return "Run inside scripts/with-test-services.sh: TELLARINE_TEST_MIC_FIFO is not set.";
  }
  const auto window = find_window(pid, "Tellarine");
  if (window.empty()) return "no Tellarine window of process " + std::to_string(pid);
  if (!fields.ok()) return "the application with the fields did not start";
  if (!submit_connection(pid, window, server.origin()) || !server.next_peer(BOUND) ||
      !wait_for_page(pid, [](const Page& page) { return shows(page, "Connected"); }, BOUND)) {
    return "the program could not be connected to the loopback backend";
  }
  if (!fields.focus("entry")) return "the entry could not take the focus";
  return "";
}

}  // namespace tellarine::bench
