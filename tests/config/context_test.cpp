// The built-in configuration's values and the parsing of its built-in texts.
#include <gtest/gtest.h>

#include <stdexcept>

#include "config/context.hpp"
#include "config/scheme.hpp"

namespace tellarine::config {
namespace {

TEST(BuildContext, CarriesIdentityPackageAndWindow) {
  const auto context = build_context(PAGE_ASSETS);
  EXPECT_EQ(context.product_name, "Tellarine");
  EXPECT_EQ(context.version, "0.1.0");
  EXPECT_EQ(context.identifier, "com.vorlek.tellarine.desktop");
  EXPECT_EQ(context.package.name, "Tellarine");
  EXPECT_EQ(context.package.version, (SemanticVersion{0, 1, 0, "", ""}));
  EXPECT_EQ(context.package.package_name, "tellarine-desktop");
  EXPECT_EQ(context.package.authors, "");
  EXPECT_EQ(context.package.description, "");

  ASSERT_EQ(context.windows.size(), 1u);
  const auto* main = context.window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->title, "Tellarine");
  EXPECT_EQ(main->start_page, "index.html");
  EXPECT_EQ(main->size, (Size{500, 660}));
  EXPECT_EQ(main->min_size, (Size{400, 440}));
  EXPECT_FALSE(main->max_size.has_value());
  EXPECT_TRUE(main->centred);
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->focused);
  EXPECT_TRUE(main->resizable);
  EXPECT_TRUE(main->create_when_ready);
  EXPECT_FALSE(main->zoom_hotkeys);
  EXPECT_EQ(context.window("settings"), nullptr);
}

TEST(BuildContext, PoliciesNameTheShellsOwnIpcSources) {
  const auto context = build_context(PAGE_ASSETS);
  EXPECT_EQ(context.production_policy.text(),
            "default-src 'self'; connect-src tellarine: tellarine://localhost");
  EXPECT_EQ(context.development_policy.text(),
            "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
            "connect-src 'self' ws://127.0.0.1:1420 tellarine: tellarine://localhost");
  // The policies must follow the scheme the web view registers.
  EXPECT_EQ(std::string(IPC_SCHEME_SOURCE), std::string(APP_SCHEME) + ":");
  EXPECT_TRUE(START_URL.starts_with(LOCAL_ORIGIN));
}

TEST(BuildContext, DevelopmentSettingsAndGrants) {
  const auto context = build_context(PAGE_ASSETS);
  EXPECT_EQ(context.development.frontend_dir, "../dist");
  EXPECT_EQ(context.development.dev_server.host, "127.0.0.1");
  EXPECT_EQ(context.development.dev_server.port, 1420);
  EXPECT_EQ(context.development.dev_server.path, "/");
  EXPECT_EQ(context.development.bundle_icons, (std::vector<std::string>{"icons/128x128.png", "icons/icon.icns"}));

  ASSERT_EQ(context.grants.size(), 2u);
  EXPECT_EQ(context.grants[0].command, "plugin:event|listen");
  EXPECT_EQ(context.grants[1].command, "plugin:event|unlisten");
  for (const auto& grant : context.grants) {
    ASSERT_EQ(grant.windows.size(), 1u);
    EXPECT_EQ(grant.windows[0].text(), "main");
    EXPECT_TRUE(grant.webviews.empty());
    EXPECT_TRUE(grant.origin.is_local());
    EXPECT_FALSE(grant.scope.has_value());
  }
}

TEST(BuildContext, TakesOverTheAssetTableInPlace) {
  const auto context = build_context(PAGE_ASSETS);
  ASSERT_EQ(context.assets.files.size(), PAGE_ASSETS.files.size());
  EXPECT_EQ(context.assets.files.data(), PAGE_ASSETS.files.data());
  EXPECT_EQ(context.default_window_icon.rgba.data(), default_window_icon().rgba.data());
}

TEST(SemanticVersion, ParsesAndRejects) {
  struct Case {
    const char* name;
    const char* text;
    bool valid;
    SemanticVersion expected;
  };
  const Case cases[] = {
      {"plain", "0.1.0", true, {0, 1, 0, "", ""}},
      {"pre-release and build", "1.20.3-rc.1+linux", true, {1, 20, 3, "rc.1", "linux"}},
      {"two parts", "0.1", false, {}},
      {"leading zero", "0.01.0", false, {}},
      {"letters", "0.x.0", false, {}},
      {"empty pre-release", "1.0.0-", false, {}},
      {"trailing dot", "1.0.0.", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.valid) {
      EXPECT_EQ(SemanticVersion::parse(c.text), c.expected);
    } else {
      EXPECT_THROW(SemanticVersion::parse(c.text), std::invalid_argument);
    }
  }
}

TEST(ServerAddress, RejectsWhatIsNoServerUrl) {
  for (const char* text : {"127.0.0.1:1420", "http://127.0.0.1/", "http://127.0.0.1:99999/", "http://:1420/"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(ServerAddress::parse(text), std::invalid_argument);
  }
}

TEST(DefaultWindowIcon, IsAMicrophoneOnARoundedBlueSquare) {
  const auto icon = default_window_icon();
  ASSERT_EQ(icon.width, 128u);
  ASSERT_EQ(icon.height, 128u);
  ASSERT_EQ(icon.rgba.size(), 65536u);
  const auto pixel = [&](int x, int y) { return &icon.rgba[static_cast<std::size_t>((y * 128 + x) * 4)]; };

  // Outside the square, and in its rounded corners, everything is transparent.
  for (auto [x, y] : {std::pair{0, 0}, {8, 64}, {119, 64}, {64, 8}, {64, 119}, {127, 127}, {9, 9}, {118, 118}}) {
    SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
    EXPECT_EQ(pixel(x, y)[3], 0);
  }
  // The square reaches its edges away from the corners.
  for (auto [x, y] : {std::pair{9, 64}, {118, 64}, {64, 9}, {64, 118}}) {
    SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
    EXPECT_EQ(pixel(x, y)[3], 255);
    EXPECT_GT(pixel(x, y)[2], pixel(x, y)[0]);  // blue
  }
  // Lighter at the top left than at the bottom right.
  const auto brightness = [&](int x, int y) { return pixel(x, y)[0] + pixel(x, y)[1] + pixel(x, y)[2]; };
  EXPECT_GT(brightness(20, 20), brightness(107, 107));
  // The microphone's head is white, on the centre line.
  EXPECT_EQ(brightness(63, 50), 3 * 255);
  EXPECT_EQ(brightness(64, 50), 3 * 255);
}

}  // namespace
}  // namespace tellarine::config
