// Script in the page of the window `main` of a running Tellarine, for the
// test programs that start it with their own setup hook.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "platform/app.hpp"
#include "platform/linux/shell/shell.hpp"

namespace tellarine::testing {

// Runs `body` as an async function in the page and returns the JSON of its
// result; nothing when no answer came within 5 s. Any thread but the main one.
inline std::optional<Result<std::string>> evaluate_in_page(const platform::AppHandle& app, std::string body) {
  auto* shell = dynamic_cast<platform::gtk::GtkShell*>(&app.shell());
  auto promise = std::make_shared<std::promise<Result<std::string>>>();
  auto answer = promise->get_future();
  app.shell().run_on_main_thread([shell, body, promise] {
    shell->evaluate_script("main", body, [promise](Result<std::string> result) { promise->set_value(std::move(result)); });
  });
  if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

}  // namespace tellarine::testing
