// The application scheme under which the shell serves the page and through
// which the page reaches native code: one place, so that the policies name the
// same scheme and origin as the web view that registers them.
#pragma once

#include <string_view>

namespace tellarine::config {

// The custom URI scheme registered with the web engine.
inline constexpr std::string_view APP_SCHEME = "tellarine";
// The page's own origin: the scheme with its one host.
inline constexpr std::string_view LOCAL_ORIGIN = "tellarine://localhost";
// The start page of the window `main`.
inline constexpr std::string_view START_URL = "tellarine://localhost/index.html";
// The IPC sources a policy's connect-src names: the scheme as a whole, then
// the local origin.
inline constexpr std::string_view IPC_SCHEME_SOURCE = "tellarine:";
inline constexpr std::string_view LOCAL_IPC_ORIGIN = LOCAL_ORIGIN;

}  // namespace tellarine::config
