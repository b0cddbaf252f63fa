// Compiled-in configuration of the desktop application: the window, the embedded
// page, its content security policy and the plugins' settings. Identity values come
// from the shared configuration in config/config.h. Nothing here is read at run time.
#pragma once

#include <string_view>

#include "config/config.h"

namespace solvane::desktop::config {

using solvane::config::kIdentifier;
using solvane::config::kProductName;
using solvane::config::kServiceOrigin;
using solvane::config::kVersion;

// The only window.
inline constexpr std::string_view kWindowLabel = "main";
inline constexpr std::string_view kWindowTitle = "Solvane";
inline constexpr int kWindowWidth = 720;
inline constexpr int kWindowHeight = 640;
inline constexpr int kWindowMinWidth = 520;
inline constexpr int kWindowMinHeight = 480;
inline constexpr bool kWindowResizable = true;
inline constexpr bool kWindowDecorated = true;
inline constexpr bool kWindowVisible = true;
inline constexpr bool kWindowFocused = true;
inline constexpr bool kWindowCentered = false;

// The window icon: 32 x 32 RGBA pixels, compiled in from icons/32x32.png.
inline constexpr int kWindowIconSize = 32;
inline constexpr std::size_t kWindowIconBytes = std::size_t{32} * 32 * 4;

// The embedded page is served under this scheme and host; the start page is
// kPageScheme://kPageHost/index.html.
inline constexpr std::string_view kPageScheme = "solvane";
inline constexpr std::string_view kPageHost = "localhost";
inline constexpr std::string_view kStartPath = "/index.html";
// Development builds load the page from this server instead.
inline constexpr std::string_view kDevServerUrl = "http://localhost:1420";

// The content security policy of the embedded page.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self' " SOLVANE_SERVICE_ORIGIN;

static_assert(kContentSecurityPolicy.ends_with(kServiceOrigin),
              "the policy must let the page connect to the resolution service's origin");

// Self-update plugin: where the update manifest is looked for ({{target}} and
// {{arch}} are replaced by the running program's) and the minisign public key that
// every downloaded update must be signed with.
inline constexpr std::string_view kUpdateEndpoint = SOLVANE_SERVICE_ORIGIN "/updates/{{target}}-{{arch}}.json";
inline constexpr std::string_view kUpdatePublicKey = "RWRp92WFf1XUGOx7JXS6S5sKWiIO9J7/LVw9WcXrs1Q/HXMVRCM+GuEw";

static_assert(kUpdateEndpoint.starts_with(kServiceOrigin), "updates come from the service's origin");
static_assert(kUpdatePublicKey.size() == 56, "a minisign public key is 56 base64 characters");

// The operating system and processor this program was built for, as the update
// endpoint names them.
inline constexpr std::string_view kUpdateTarget = "linux";
#if defined(__x86_64__)
inline constexpr std::string_view kUpdateArch = "x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kUpdateArch = "aarch64";
#elif defined(__i386__)
inline constexpr std::string_view kUpdateArch = "i686";
#elif defined(__arm__)
inline constexpr std::string_view kUpdateArch = "armv7";
#else
#error "unknown processor architecture for the update endpoint"
#endif

}  // namespace solvane::desktop::config
