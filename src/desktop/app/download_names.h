// File names for downloads saved without asking: the page's suggested name made
// safe, and the numbered variants used when a file of that name already exists.
#pragma once

#include <string>
#include <string_view>

namespace solvane::desktop {

// The last path component of `suggested`, with control characters dropped;
// "download" when nothing usable is left ("", ".", "..").
std::string safe_file_name(std::string_view suggested);

// `name` for n == 0, else the name with " (n)" before its extension:
// "channel-ids.csv" → "channel-ids (1).csv", "notes" → "notes (1)".
std::string numbered_file_name(std::string_view name, unsigned n);

}  // namespace solvane::desktop
