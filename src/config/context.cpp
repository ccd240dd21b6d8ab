// The built-in values of the configuration.
#include "config/context.hpp"

#include <charconv>
#include <stdexcept>

#include "config/scheme.hpp"

namespace tellarine::config {
namespace {

constexpr std::string_view PRODUCT_NAME = "Tellarine";
constexpr std::string_view VERSION = "0.1.0";
constexpr std::string_view IDENTIFIER = "com.vorlek.tellarine.desktop";
constexpr std::string_view PACKAGE_NAME = "tellarine-desktop";
constexpr std::string_view DEV_SERVER_URL = "http://127.0.0.1:1420/";
constexpr std::string_view DEV_SERVER_WS_ORIGIN = "ws://127.0.0.1:1420";

std::uint64_t parse_number(std::string_view text, std::string_view whole) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Semantic versions forbid leading zeros in numeric parts.
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() ||
      (text.size() > 1 && text.front() == '0')) {
    throw std::invalid_argument("not a semantic version: " + std::string(whole));
  }
  return value;
}

bool valid_identifiers(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const auto dot = text.find('.', start);
    const auto part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (part.empty()) return false;
    for (char c : part) {
      const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::vector<LabelPattern> patterns(std::initializer_list<std::string_view> texts) {
  std::vector<LabelPattern> out;
  for (auto text : texts) out.push_back(LabelPattern::compile(text));
  return out;
}

}  // namespace

SemanticVersion SemanticVersion::parse(std::string_view text) {
  SemanticVersion version;
  std::string_view core = text;
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    version.build = std::string(core.substr(plus + 1));
    if (!valid_identifiers(version.build)) throw std::invalid_argument("not a semantic version: " + std::string(text));
    core = core.substr(0, plus);
  }
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(core.substr(dash + 1));
    if (!valid_identifiers(version.pre_release)) {
      throw std::invalid_argument("not a semantic version: " + std::string(text));
    }
    core = core.substr(0, dash);
  }
  const auto first = core.find('.');
  const auto second = first == std::string_view::npos ? first : core.find('.', first + 1);
  if (second == std::string_view::npos) throw std::invalid_argument("not a semantic version: " + std::string(text));
  version.major = parse_number(core.substr(0, first), text);
  version.minor = parse_number(core.substr(first + 1, second - first - 1), text);
  version.patch = parse_number(core.substr(second + 1), text);
  return version;
}

ServerAddress ServerAddress::parse(std::string_view url) {
  const auto fail = [&] { return std::invalid_argument("not a server URL: " + std::string(url)); };
  const auto colon_slashes = url.find("://");
  if (colon_slashes == std::string_view::npos || colon_slashes == 0) throw fail();
  ServerAddress address;
  address.scheme = std::string(url.substr(0, colon_slashes));
  auto rest = url.substr(colon_slashes + 3);
  const auto slash = rest.find('/');
  address.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  const auto authority = rest.substr(0, slash);
  const auto port_colon = authority.rfind(':');
  if (port_colon == std::string_view::npos || port_colon == 0) throw fail();
  address.host = std::string(authority.substr(0, port_colon));
  const auto port_text = authority.substr(port_colon + 1);
  unsigned port = 0;
  auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || error != std::errc{} || end != port_text.data() + port_text.size() || port == 0 ||
      port > 65535) {
    throw fail();
  }
  address.port = static_cast<std::uint16_t>(port);
  return address;
}

const WindowSettings* BuiltInContext::window(std::string_view label) const {
  for (const auto& settings : windows) {
    if (settings.label == label) return &settings;
  }
  return nullptr;
}

BuiltInContext build_context(const PageAssets& assets) {
  BuiltInContext context;
  context.product_name = PRODUCT_NAME;
  context.version = VERSION;
  context.identifier = IDENTIFIER;

  WindowSettings main;
  main.label = "main";
  main.title = PRODUCT_NAME;
  main.start_page = "index.html";
  main.size = {500, 660};
  main.min_size = Size{400, 440};
  main.centred = true;
  context.windows.push_back(std::move(main));

  const std::string ipc_scheme(IPC_SCHEME_SOURCE), ipc_origin(LOCAL_IPC_ORIGIN);
  context.production_policy.directives = {
      {"default-src", {"'self'"}},
      {"connect-src", {ipc_scheme, ipc_origin}},
  };
  context.development_policy.directives = {
      {"default-src", {"'self'"}},
      {"script-src", {"'self'", "'unsafe-inline'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"connect-src", {"'self'", std::string(DEV_SERVER_WS_ORIGIN), ipc_scheme, ipc_origin}},
  };

  context.development.frontend_dir = "../dist";
  context.development.dev_server = ServerAddress::parse(DEV_SERVER_URL);
  context.development.bundle_icons = {"icons/128x128.png", "icons/icon.icns"};

  context.package.name = PRODUCT_NAME;
  context.package.version = SemanticVersion::parse(VERSION);
  context.package.package_name = PACKAGE_NAME;

  for (std::string_view command : {"plugin:event|listen", "plugin:event|unlisten"}) {
    context.grants.push_back(CommandGrant{std::string(command), patterns({"main"}), {}, GrantOrigin{}, std::nullopt});
  }

  context.default_window_icon = default_window_icon();
  context.assets = assets;
  return context;
}

}  // namespace tellarine::config
