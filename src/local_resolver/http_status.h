// Reason phrases of HTTP status codes and the text of a non-success status failure.
#pragma once

#include <string>
#include <string_view>

namespace solvane::local_resolver {

// The standard reason phrase of a registered status code ("Not Found" for 404), or
// "<unknown status code>" for a code without one.
std::string_view reason_phrase(int status);

// "<page_url> returned HTTP <status as three digits> <reason phrase>", for example
// "https://www.youtube.com/@x returned HTTP 404 Not Found".
std::string status_failure_detail(std::string_view page_url, int status);

}  // namespace solvane::local_resolver
