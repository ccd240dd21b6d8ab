// The permission snapshot and its JSON form, and the two requests.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "permissions/permissions.hpp"
#include "platform/linux/audio/microphone_authorization.hpp"
#include "platform/sim/accessibility.hpp"
#include "platform/sim/microphone_authorization.hpp"
#include "platform/sim/shell.hpp"
#include "runtime/executor.hpp"

namespace tellarine::permissions {
namespace {

using namespace std::chrono_literals;
using Prompt = platform::sim::SimMicrophoneAuthorization::Prompt;

struct SimPermissions {
  SimPermissions() {
    platform::Services services;
    services.accessibility = ax;
    services.microphone = microphone;
    app.emplace(platform::sim::make_app(shell, services));
  }
  ~SimPermissions() { shell->end_loop(); }

  std::shared_ptr<platform::sim::SimAccessibility> ax = std::make_shared<platform::sim::SimAccessibility>();
  std::shared_ptr<platform::sim::SimMicrophoneAuthorization> microphone =
      std::make_shared<platform::sim::SimMicrophoneAuthorization>();
  std::shared_ptr<platform::sim::SimShell> shell = std::make_shared<platform::sim::SimShell>();
  std::optional<platform::AppHandle> app;
};

// Starts `request_microphone` on the runtime's workers.
std::future<std::optional<Status>> start_request(const platform::AppHandle& app) {
  auto task = [](platform::AppHandle app) -> boost::asio::awaitable<std::optional<Status>> {
    co_return co_await request_microphone(std::move(app));
  };
  return boost::asio::co_spawn(runtime::executor(), task(app), boost::asio::use_future);
}

Status finish(std::future<std::optional<Status>>& request) {
  if (request.wait_for(10s) != std::future_status::ready) return Failure{"the request did not finish within 10 s"};
  auto status = request.get();
  if (!status) return Failure{"no status"};
  return *status;
}

// Succeeded when no `message` is expected, else failed with it.
void expect_answer(const Status& status, const std::optional<std::string>& message) {
  if (message) {
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.message(), *message);
  } else {
    EXPECT_TRUE(status.ok()) << status.message();
  }
}

TEST(Permissions, SnapshotMapsEveryStatusAndWritesCompactJson) {
  struct Row {
    std::string name;
    bool media_type;
    std::int64_t status;
    bool trusted;
    MicrophonePermission expected;
    std::string json;
  };
  const std::vector<Row> rows = {
      {"not determined, untrusted", true, 0, false, MicrophonePermission::NotDetermined,
       R"({"microphone":"notDetermined","accessibility":false})"},
      {"restricted", true, 1, true, MicrophonePermission::Restricted,
       R"({"microphone":"restricted","accessibility":true})"},
      {"denied", true, 2, false, MicrophonePermission::Denied, R"({"microphone":"denied","accessibility":false})"},
      {"authorized", true, 3, true, MicrophonePermission::Authorized,
       R"({"microphone":"authorized","accessibility":true})"},
      {"status above the known ones", true, 4, false, MicrophonePermission::Unknown,
       R"({"microphone":"unknown","accessibility":false})"},
      {"negative status", true, -1, true, MicrophonePermission::Unknown,
       R"({"microphone":"unknown","accessibility":true})"},
      {"media type missing", false, 3, false, MicrophonePermission::Unknown,
       R"({"microphone":"unknown","accessibility":false})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SimPermissions sim;
    sim.microphone->set_media_type_available(row.media_type);
    sim.microphone->set_status(row.status);
    sim.ax->set_trusted(row.trusted);
    auto permissions = Permissions::current(*sim.app);
    EXPECT_EQ(permissions.microphone, row.expected);
    EXPECT_EQ(permissions.accessibility, row.trusted);
    EXPECT_EQ(permissions.to_json(), row.json);
    EXPECT_EQ(sim.microphone->requests(), 0u) << "reading must never prompt";
    EXPECT_EQ(sim.ax->trust_prompts(), 0u) << "reading must never prompt";
  }
}

TEST(Permissions, SnapshotIsReadAfreshEachTime) {
  SimPermissions sim;
  sim.microphone->set_status(0);
  EXPECT_EQ(Permissions::current(*sim.app).microphone, MicrophonePermission::NotDetermined);
  sim.microphone->set_status(3);
  sim.ax->set_trusted(false);
  auto later = Permissions::current(*sim.app);
  EXPECT_EQ(later.microphone, MicrophonePermission::Authorized);
  EXPECT_FALSE(later.accessibility);
}

TEST(RequestMicrophone, AnswersAtOnceUnlessNotDetermined) {
  struct Row {
    std::string name;
    bool media_type;
    std::int64_t status;
    std::optional<std::string> message;
  };
  const std::vector<Row> rows = {
      {"authorized", true, 3, std::nullopt},
      {"denied", true, 2, std::nullopt},
      {"restricted", true, 1, std::nullopt},
      {"unknown status", true, 9, std::nullopt},
      {"negative status", true, -4, std::nullopt},
      {"media type missing", false, 0, "macOS microphone permission is unavailable."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SimPermissions sim;
    sim.microphone->set_media_type_available(row.media_type);
    sim.microphone->set_status(row.status);
    auto request = start_request(*sim.app);
    ASSERT_NO_FATAL_FAILURE(expect_answer(finish(request), row.message));
    EXPECT_EQ(sim.microphone->requests(), 0u) << "no prompt expected";
  }
}

TEST(RequestMicrophone, PromptsWhenNotDeterminedAndAnswersOnceDecided) {
  struct Row {
    std::string name;
    Prompt prompt;
    bool grant;
    std::optional<std::string> message;
    MicrophonePermission after;
  };
  const std::vector<Row> rows = {
      {"user allows", Prompt::Answer, true, std::nullopt, MicrophonePermission::Authorized},
      {"user denies", Prompt::Answer, false, std::nullopt, MicrophonePermission::Denied},
      {"handler called twice", Prompt::AnswerTwice, true, std::nullopt, MicrophonePermission::Authorized},
      {"handler released uncalled", Prompt::ReleaseUncalled, true,
       "macOS did not report a microphone permission decision.", MicrophonePermission::NotDetermined},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SimPermissions sim;
    sim.microphone->set_prompt(row.prompt, row.grant);
    auto request = start_request(*sim.app);
    ASSERT_NO_FATAL_FAILURE(expect_answer(finish(request), row.message));
    EXPECT_EQ(sim.microphone->requests(), 1u);
    EXPECT_EQ(Permissions::current(*sim.app).microphone, row.after);
  }
}

TEST(RequestMicrophone, WaitsForTheUserWithoutALimit) {
  SimPermissions sim;
  sim.microphone->set_prompt(Prompt::Hold);
  auto request = start_request(*sim.app);
  // Still waiting while the prompt is open; the snapshot stays readable.
  EXPECT_EQ(request.wait_for(100ms), std::future_status::timeout);
  EXPECT_TRUE(sim.microphone->holding());
  EXPECT_EQ(Permissions::current(*sim.app).to_json(), R"({"microphone":"notDetermined","accessibility":true})");
  sim.microphone->answer_held(false);
  auto status = finish(request);
  EXPECT_TRUE(status.ok()) << status.message();
}

TEST(MicrophoneRequestDone, SendsOneSignalHoweverOftenItIsCalled) {
  auto [sender, receiver] = runtime::oneshot<Decided>();
  MicrophoneRequest request;
  request.sender.emplace(std::move(sender));
  microphone_request_done(request, true);
  EXPECT_FALSE(request.sender.has_value());
  ASSERT_TRUE(receiver.ready());
  EXPECT_TRUE(receiver.take().has_value());
  microphone_request_done(request, false);
  EXPECT_EQ(receiver.take(), std::nullopt) << "a second signal arrived";
}

TEST(RequestAccessibility, PromptsOnlyWhenNotTrustedAndNeverFails) {
  SimPermissions sim;
  sim.ax->set_trusted(true);
  request_accessibility(*sim.app);
  EXPECT_EQ(sim.ax->trust_prompts(), 0u);

  sim.ax->set_trusted(false);
  request_accessibility(*sim.app);
  EXPECT_EQ(sim.ax->trust_prompts(), 1u);
  EXPECT_FALSE(Permissions::current(*sim.app).accessibility);
}

// Linux desktops have no per-application microphone permission. The trust
// half of the snapshot follows the desktop's accessibility switch; it is
// tested with the real accessibility bus in tests/platform/linux/accessibility, where no
// other test flips that switch meanwhile.
TEST(LinuxPermissions, MicrophoneIsAuthorizedWithoutAPrompt) {
  platform::Services services;
  services.accessibility = std::make_shared<platform::sim::SimAccessibility>();
  services.microphone = platform::linux_desktop::make_linux_microphone_authorization();
  auto shell = std::make_shared<platform::sim::SimShell>();
  auto app = platform::sim::make_app(shell, services);
  EXPECT_EQ(Permissions::current(app).microphone, MicrophonePermission::Authorized);
  auto request = start_request(app);
  auto status = finish(request);
  EXPECT_TRUE(status.ok()) << status.message();
  shell->end_loop();
}

}  // namespace
}  // namespace tellarine::permissions
