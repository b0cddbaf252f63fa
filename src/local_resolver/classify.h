// Input classification: what a pasted text points at, without any network use.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "local_resolver/resolver_error.h"

namespace solvane::local_resolver {

enum class ResolveTargetKind { DirectId, Handle, User, Custom, Video, Playlist };

// What classification makes of one input. `value` is the channel ID (DirectId), the
// handle without "@" (Handle), the user or custom name (User, Custom), or the
// normalised input itself (Video, Playlist).
struct ResolveTarget {
  ResolveTargetKind kind;
  std::string value;

  friend bool operator==(const ResolveTarget&, const ResolveTarget&) = default;
};

// "DirectId", "Handle", "User", "Custom", "Video" or "Playlist".
std::string_view kind_name(ResolveTargetKind kind);

// 1 to 64 characters, each an ASCII letter, ASCII digit, "-", "_" or ".".
bool is_valid_handle(std::string_view text);

// The input with leading and trailing Unicode White_Space removed, then every
// trailing "/" removed. A view into `input`.
std::string_view normalise_input(std::string_view input);

// Classifies one input. Fails only with a BadInput error.
std::expected<ResolveTarget, ResolverError> classify_input(std::string_view input);

// The video ID of a main-site embed link ("/embed/" + video ID, read as
// classify_input reads it); nothing for any other input, nor for the players
// "/embed/videoseries" and "/embed/live_stream", which name no video. An embed page
// names its owner only inside escaped script strings, so such a link is resolved
// through the watch page of its video.
std::optional<std::string> embed_video_id(std::string_view input);

// The watch page of a video on the main web origin: "https://www.youtube.com/watch?v="
// + ID. A video ID holds only ASCII letters, digits, "-" and "_" once it has passed
// classification (the path it came from is percent-encoded), so it needs no escaping.
std::string watch_page_url(std::string_view video_id);

}  // namespace solvane::local_resolver
