// The two export formats of a bulk run, byte for byte as the page writes them.
#pragma once

#include <string>
#include <vector>

#include "lib/bulk.h"

namespace solvane::cli {

// "url,channel_id,error" and a line feed, then the items' lines joined by line feeds,
// every field quoted; no final line feed.
std::string to_csv(const std::vector<lib::BulkItem>& items);

// A one-line SpreadsheetML 2003 workbook with one worksheet "Channel IDs".
std::string to_spreadsheet(const std::vector<lib::BulkItem>& items);

}  // namespace solvane::cli
