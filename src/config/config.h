// Compiled-in configuration shared by the core, the command-line tool and the
// desktop application. Nothing here is read at run time.
#pragma once

#include <cstddef>
#include <string_view>

#include "config/version.h"

namespace solvane::config {

inline constexpr std::string_view kProductName = "Solvane";
inline constexpr std::string_view kVersion = SOLVANE_VERSION;
inline constexpr std::string_view kIdentifier = "app.solvane.desktop";
inline constexpr std::string_view kPackageName = "solvane";
inline constexpr std::string_view kPackageDescription = "Solvane — desktop";

// Hosts of the video service, by role.
inline constexpr std::string_view kMainDomain = "youtube.com";
inline constexpr std::string_view kShortLinkDomain = "youtu.be";
// Origin of the public web pages that local resolution reads.
inline constexpr std::string_view kMainWebOrigin = "https://www.youtube.com";

// The remote resolution service. Its origin is a build setting
// (-DSOLVANE_SERVICE_ORIGIN=https://...); the desktop application's client, content
// security policy and update endpoint all use it.
#ifndef SOLVANE_SERVICE_ORIGIN
#define SOLVANE_SERVICE_ORIGIN "https://api.solvane.app"
#endif
inline constexpr std::string_view kServiceOrigin = SOLVANE_SERVICE_ORIGIN;
inline constexpr std::string_view kServiceApiPath = "/api/v1";
inline constexpr std::string_view kServiceResolvePath = "/resolve";
inline constexpr std::string_view kServiceUserAgent = "Solvane/" SOLVANE_VERSION;

// The browser-like user agent sent with every page fetch.
inline constexpr std::string_view kPageUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 "
    "(KHTML, like Gecko) Chrome/126.0.0.0 Safari/537.36";

// Total limit of one page fetch, in milliseconds.
inline constexpr long kPageFetchTimeoutMs = 10'000;
// Most redirects a page fetch follows.
inline constexpr long kMaxRedirects = 10;

// Most entries one bulk resolution takes.
inline constexpr std::size_t kBulkMax = 50;

}  // namespace solvane::config
