// The update manifest served at the update endpoint for one target and
// architecture: a JSON object
//   {"version": "0.3.0", "url": "https://…/package", "signature": "<minisig text>",
//    "notes": "…", "pub_date": "2025-01-31T12:00:00Z"}
// where "signature" holds the whole text of the package's minisign signature file;
// "notes" and "pub_date" may be left out.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "desktop/updater/updater_error.h"
#include "desktop/updater/version.h"

namespace solvane::desktop::updater {

struct Manifest {
  std::string version_text;
  Version version;
  std::string url;
  std::string signature;
  std::string notes;
  std::string pub_date;
};

std::expected<Manifest, UpdaterError> parse_manifest(std::string_view json);

// The endpoint template with "{{target}}" and "{{arch}}" replaced.
std::string expand_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch);

}  // namespace solvane::desktop::updater
