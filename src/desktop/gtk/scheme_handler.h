// Serves the embedded page under its custom scheme from a WebKit web context.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>

#include "desktop/app/page_server.h"

namespace solvane::desktop::gtk {

// Registers `pages`' scheme in `context` (served from memory, with the page's
// content security policy as a response header) and marks the scheme secure and
// CORS-enabled so the page is a secure context and may load its module script.
void register_page_scheme(WebKitWebContext* context, std::shared_ptr<const PageServer> pages);

}  // namespace solvane::desktop::gtk
