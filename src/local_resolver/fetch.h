// Local resolution of one input: classification, then at most one page fetch from
// which the channel ID is read.
#pragma once

#include <expected>
#include <string>

#include "async/runtime.h"
#include "async/task.h"
#include "http/http.h"
#include "local_resolver/classify.h"
#include "local_resolver/resolver_error.h"

namespace solvane::local_resolver {

using ResolveResult = std::expected<std::string, ResolverError>;

// The page that holds the channel ID of a target; empty for DirectId (no page).
std::string page_url(const ResolveTarget& target);

// GETs the page on a transfer of its own and returns its body decoded as UTF-8
// (invalid sequences replaced). Fails with Network.
async::Task<ResolveResult> fetch_page(std::string page_url, http::NetworkOptions options);

// Fetches the page and reads the channel ID from its first canonical link or, failing
// that, from the first "channelId" member of its embedded JSON. Fails with Network or Parse.
// The page is read on async::Runtime::compute() and, only when it needs the full
// parse, parsed on parse_pool(), so that a page read without a parse never waits
// behind a parse.
async::Task<ResolveResult> fetch_channel_id(std::string page_url, http::NetworkOptions options);

// The process-wide pool (two workers, started on first use) that runs the full parse
// of the pages that need one.
async::Runtime& parse_pool();

// The whole local resolution of one input.
async::Task<ResolveResult> resolve_input(std::string input, http::NetworkOptions options);

}  // namespace solvane::local_resolver
