// Saves the page's downloads (an <a download> of a Blob) without asking: into the
// user's download folder, or the home folder when there is none, under the suggested
// name, never overwriting an existing file.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>
#include <string_view>

namespace solvane::desktop::gtk {

// Connects the handling to every download started in `context`.
void save_downloads_without_asking(WebKitWebContext* context);

// The folder downloads go to.
std::filesystem::path download_folder();

// Creates an empty file named after `suggested` in `folder` (adding " (1)", " (2)"...
// when the name is taken) and gives its path; nullopt when none could be created.
std::optional<std::filesystem::path> reserve_download_file(const std::filesystem::path& folder,
                                                           std::string_view suggested);

}  // namespace solvane::desktop::gtk
