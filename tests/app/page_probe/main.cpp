// Tellarine's start-up with a setup hook that looks into the page once it has
// loaded: prints what the script rendered, the page's origin and what became
// of a fetch to the URL given as the only argument; then exits with 0.
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/run.hpp"
#include "page_script.hpp"

using namespace std::chrono_literals;
using tellarine::Result;

namespace {

std::optional<Result<std::string>> evaluate(const tellarine::platform::AppHandle& app, std::string body) {
  return tellarine::testing::evaluate_in_page(app, std::move(body));
}

void probe(tellarine::platform::AppHandle app, std::string url) {
  std::string root;
  for (int attempt = 0; attempt < 100 && (root.empty() || root == "\"\""); ++attempt) {
    auto text = evaluate(app, "return document.getElementById('root')?.textContent ?? '';");
    if (text && text->ok()) root = text->value();
    std::this_thread::sleep_for(200ms);
  }
  std::printf("root: %s\n", root.c_str());
  if (auto origin = evaluate(app, "return location.origin;"); origin && origin->ok()) {
    std::printf("origin: %s\n", origin->value().c_str());
  }
  const std::string fetch =
      "const violations = [];"
      "document.addEventListener('securitypolicyviolation', e => violations.push(e.effectiveDirective));"
      "let outcome = 'fetched';"
      "try { await fetch('" + url + "'); } catch (e) { outcome = 'rejected'; }"
      "await new Promise(r => setTimeout(r, 300));"
      "return {outcome, violations};";
  auto fetched = evaluate(app, fetch);
  std::printf("fetch: %s\n", fetched ? (fetched->ok() ? fetched->value().c_str() : fetched->message().c_str()) : "timeout");
  std::fflush(stdout);
  app.shell().exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string url = argv[1];
  tellarine::app::run_with([url](const tellarine::platform::AppHandle& app) -> tellarine::Status {
    std::thread(probe, app, url).detach();
    return {};
  });
}
