// The ASCII helpers now live in text/ascii.h; this name stays for the files that include it.
#pragma once

#include "text/ascii.h"

namespace solvane::local_resolver {
using text::ascii_iequals;
using text::ascii_lower;
}  // namespace solvane::local_resolver
