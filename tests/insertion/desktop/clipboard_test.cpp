// The real GTK clipboard under the test display: after a copy, another
// process reads the same text back while this one keeps serving it.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "insertion/insertion.hpp"
#include "platform/linux/pasteboard/pasteboard.hpp"
#include "platform/services.hpp"
#include "support/desktop_services.hpp"

namespace tellarine::insertion {
namespace {

using namespace std::chrono_literals;

class GtkClipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    TELLARINE_REQUIRE_DISPLAY();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "GTK could not open the display";
    services_.pasteboard = platform::linux_desktop::make_gtk_pasteboard();
  }

  // Runs `xclip -o -selection clipboard` and spins the GTK main loop, which
  // serves the selection, until it exits; bounded by 10 s.
  std::optional<std::string> read_with_xclip() {
    GError* error = nullptr;
    GSubprocess* xclip = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error, "xclip", "-o", "-selection",
                                          "clipboard", nullptr);
    if (xclip == nullptr) {
      ADD_FAILURE() << "xclip could not start: " << error->message;
      g_error_free(error);
      return std::nullopt;
    }
    struct Reading {
      bool done = false;
      std::optional<std::string> text;
    } reading;
    g_subprocess_communicate_async(
        xclip, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* reading = static_cast<Reading*>(data);
          GBytes* out = nullptr;
          if (g_subprocess_communicate_finish(G_SUBPROCESS(source), result, &out, nullptr, nullptr) &&
              g_subprocess_get_successful(G_SUBPROCESS(source)) && out != nullptr) {
            gsize size = 0;
            auto* bytes = static_cast<const char*>(g_bytes_get_data(out, &size));
            reading->text.emplace(bytes == nullptr ? "" : std::string(bytes, size));
          }
          if (out != nullptr) g_bytes_unref(out);
          reading->done = true;
        },
        &reading);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!reading.done && std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(1000);
    }
    if (!reading.done) {
      g_subprocess_force_exit(xclip);
      while (!reading.done) g_main_context_iteration(nullptr, TRUE);
      ADD_FAILURE() << "xclip did not finish within 10 s";
    }
    g_object_unref(xclip);
    return reading.text;
  }

  platform::Services services_;
};

TEST_F(GtkClipboard, AnotherProcessReadsTheCopiedText) {
  struct Row {
    std::string name;
    std::string text;
  };
  const std::vector<Row> rows = {
      {"ascii", "kept transcript"},
      {"non-ascii", "Grüße, naïve café — 你好 😀"},
      {"lines and spacing", "first line\nsecond line  "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto copied = copy(services_, row.text);
    ASSERT_TRUE(copied.ok()) << copied.message();
    EXPECT_EQ(read_with_xclip(), row.text);
  }
}

}  // namespace
}  // namespace tellarine::insertion
