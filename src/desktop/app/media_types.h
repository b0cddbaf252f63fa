// Media types of the page's files, by file name extension. Shared by the build-time
// asset embedder and the shell.
#pragma once

#include <string_view>

namespace solvane::desktop {

// "text/html; charset=utf-8" for ".html", and so on; "application/octet-stream" for
// an extension the page does not use.
std::string_view media_type_for_path(std::string_view path);

}  // namespace solvane::desktop
