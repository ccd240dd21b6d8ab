// The real executable under a virtual display: its window, its page, the
// page's policy and the failed start-ups.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "child_process.hpp"
#include "x11_client.hpp"
#include "support/desktop_services.hpp"
#include "support/fresh_dir.hpp"

namespace tellarine::testing {
namespace {

using namespace std::chrono_literals;

struct Geometry {
  int x = -1, y = -1, width = -1, height = -1;
};

int field(const std::string& text, const std::string& name) {
  std::smatch match;
  if (!std::regex_search(text, match, std::regex(name + ":\\s*(-?\\d+)"))) return -1;
  return std::stoi(match[1]);
}

Geometry geometry(const std::string& window) {
  const auto info = run_command({"/usr/bin/xwininfo", "-id", window});
  return {field(info, "Absolute upper-left X"), field(info, "Absolute upper-left Y"), field(info, "Width"),
          field(info, "Height")};
}

struct Screenshot {
  int width = 0, height = 0;
  std::string rgb;
  const unsigned char* at(int x, int y) const {
    return reinterpret_cast<const unsigned char*>(rgb.data()) + (static_cast<std::size_t>(y) * width + x) * 3;
  }
};

Screenshot capture(const std::string& window, const Geometry& size) {
  Screenshot shot{size.width, size.height,
                  run_command({"/usr/bin/import", "-window", window, "-depth", "8", "rgb:-"})};
  if (shot.rgb.size() != static_cast<std::size_t>(size.width) * size.height * 3) shot.rgb.clear();
  return shot;
}

class Tellarine : public ::testing::Test {
 protected:
  void SetUp() override { TELLARINE_REQUIRE_DISPLAY(); }
  void start(std::map<std::string, std::string> environment = {}) {
    app_.emplace(std::vector<std::string>{TELLARINE_EXECUTABLE}, std::vector<std::string>{}, std::move(environment));
    window_ = find_window(app_->pid(), "Tellarine");
    ASSERT_FALSE(window_.empty()) << "no window; stderr: " << app_->err();
  }
  struct Page {
    bool styled = false;    // the style sheet's page colour
    bool rendered = false;  // text, which only the module script puts in the empty body
  };
  // Waits up to 90 s for the page to show both.
  Page wait_for_page() {
    const auto size = geometry(window_);
    Page page;
    poll_until(
        [&] {
          const auto shot = capture(window_, size);
          if (shot.rgb.empty()) return false;
          const auto* corner = shot.at(shot.width - 5, shot.height - 5);
          page.styled = corner[0] == 0xf5 && corner[1] == 0xf5 && corner[2] == 0xf7;
          page.rendered = false;
          for (int y = 0; y < 100 && !page.rendered; ++y) {
            for (int x = 0; x < shot.width && !page.rendered; ++x) page.rendered = shot.at(x, y)[0] < 0x60;
          }
          return page.styled && page.rendered;
        },
        90s);
    return page;
  }
  std::optional<ChildProcess> app_;
  std::string window_;
};

TEST_F(Tellarine, WindowOpensCentredAtItsSize) {
  start();
  const auto root = run_command({"/usr/bin/xwininfo", "-root"});
  const int screen_width = field(root, "Width"), screen_height = field(root, "Height");
  const auto window = geometry(window_);
  EXPECT_EQ(window.width, 500);
  EXPECT_EQ(window.height, 660);
  EXPECT_EQ(window.x, (screen_width - 500) / 2);
  EXPECT_EQ(window.y, (screen_height - 660) / 2);
  EXPECT_FALSE(app_->wait(0ms).has_value()) << "the application ended: " << app_->err();
}

TEST_F(Tellarine, WindowGrowsButNotBelowItsMinimum) {
  start();
  run_command({"/usr/bin/xdotool", "windowsize", window_, "200", "200"});
  Geometry size;
  EXPECT_TRUE(poll_until([&] { size = geometry(window_); return size.width == 400 && size.height == 440; }, 5s))
      << size.width << "x" << size.height;
  run_command({"/usr/bin/xdotool", "windowsize", window_, "390", "900"});
  EXPECT_TRUE(poll_until([&] { size = geometry(window_); return size.width == 400 && size.height == 900; }, 5s))
      << size.width << "x" << size.height;
  run_command({"/usr/bin/xdotool", "windowsize", window_, "1000", "700"});
  EXPECT_TRUE(poll_until([&] { size = geometry(window_); return size.width == 1000 && size.height == 700; }, 5s))
      << size.width << "x" << size.height;
}

TEST_F(Tellarine, PageFromTheApplicationSchemeIsStyledAndRendered) {
  start();
  const auto page = wait_for_page();
  EXPECT_TRUE(page.styled) << "the style sheet's page colour is missing";
  EXPECT_TRUE(page.rendered) << "the script rendered no text";
}

// The page keeps nothing in the web engine's storage, so the engine writes
// none: no cookie, HSTS, cache or storage files in the user's folders.
TEST_F(Tellarine, PageLeavesNoWebDataOnDisk) {
  const auto home = fresh_dir("tellarine-web-data");
  const auto data = home / "data", cache = home / "cache";
  std::filesystem::create_directories(data);
  std::filesystem::create_directories(cache);
  start({{"XDG_DATA_HOME", data.string()}, {"XDG_CACHE_HOME", cache.string()}});
  ASSERT_TRUE(wait_for_page().rendered);
  std::vector<std::string> written;
  for (const auto& folder : {data, cache}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      written.push_back(entry.path().lexically_relative(home).string());
    }
  }
  EXPECT_EQ(written, std::vector<std::string>{});
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
}

// Accepts connections on 127.0.0.1 and counts them.
class LoopbackServer {
 public:
  LoopbackServer() {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(socket_, 8);
    socklen_t length = sizeof address;
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd entry{socket_, POLLIN, 0};
        if (::poll(&entry, 1, 100) > 0) {
          const int connection = ::accept(socket_, nullptr, nullptr);
          if (connection >= 0) {
            ++connections_;
            ::close(connection);
          }
        }
      }
    });
  }
  ~LoopbackServer() {
    stop_ = true;
    thread_.join();
    ::close(socket_);
  }
  int port() const { return port_; }
  int connections() const { return connections_; }

 private:
  int socket_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

TEST(TellarinePage, RunsItsScriptAndCannotReachTheNetwork) {
  TELLARINE_REQUIRE_DISPLAY();
  LoopbackServer server;
  // The server answers when asked directly, so a blocked fetch is the policy's doing.
  {
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(server.port()));
    ASSERT_EQ(::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(probe);
    ASSERT_TRUE(poll_until([&] { return server.connections() == 1; }, 2s));
  }

  ChildProcess page({PAGE_PROBE_EXECUTABLE, "http://127.0.0.1:" + std::to_string(server.port()) + "/status"});
  // Under the sanitizers on a loaded machine the web view's start, the page
  // and its teardown take most of a minute.
  const auto status = page.wait(120s);
  ASSERT_EQ(status, std::optional<int>(0)) << page.out() << page.err();
  const auto out = page.out();
  EXPECT_NE(out.find("root: \"DictationSet up dictation"), std::string::npos) << out;
  EXPECT_NE(out.find("origin: \"tellarine://localhost\""), std::string::npos) << out;
  // The web view hands the result over as an object whose member order it
  // does not keep, so each member is looked for on its own.
  const auto fetch = out.substr(std::min(out.find("fetch: "), out.size()));
  EXPECT_NE(fetch.find("\"outcome\":\"rejected\""), std::string::npos) << out;
  EXPECT_NE(fetch.find("\"violations\":[\"connect-src\"]"), std::string::npos) << out;
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(server.connections(), 1) << "the page reached the server";
}

TEST(TellarineStartup, FailedSetupEndsWith101AfterTheWindowExists) {
  TELLARINE_REQUIRE_DISPLAY();
  ChildProcess app({FAILING_SETUP_EXECUTABLE});
  const auto status = app.wait(60s);
  ASSERT_TRUE(status.has_value()) << "still running";
  EXPECT_EQ(*status, 101);
  EXPECT_EQ(app.err(),
            "Failed to setup app: error encountered during setup hook: the tray could not be created "
            "(window main exists)\n");
}

TEST(TellarineStartup, WithoutADisplayItCannotStart) {
  ChildProcess app({TELLARINE_EXECUTABLE}, {"DISPLAY", "WAYLAND_DISPLAY"}, {{"GDK_BACKEND", "x11"}});
  const auto status = app.wait(30s);
  ASSERT_TRUE(status.has_value()) << "still running";
  EXPECT_EQ(*status, 101);
  EXPECT_TRUE(app.err().starts_with("Tellarine could not start: ")) << app.err();
  EXPECT_EQ(app.err().find('\n'), app.err().size() - 1) << "more than one line: " << app.err();
}

}  // namespace
}  // namespace tellarine::testing
