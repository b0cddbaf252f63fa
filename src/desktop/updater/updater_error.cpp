/*
 * Turns an updater error into the text shown for it: a fixed prefix chosen by its kind, followed
 * by its detail.
 */
#include "desktop/updater/updater_error.h"

#include <string_view>

namespace solvane::desktop::updater {

// A kind outside the six cases leaves the prefix empty, so only the detail is returned.
std::string UpdaterError::display() const {
  std::string_view prefix;
  switch (kind) {
    case UpdaterErrorKind::Config: prefix = "update configuration: "; break;
    case UpdaterErrorKind::Network: prefix = "update download: "; break;
    case UpdaterErrorKind::Manifest: prefix = "update manifest: "; break;
    case UpdaterErrorKind::Signature: prefix = "update signature: "; break;
    case UpdaterErrorKind::NoUpdate: prefix = "no update: "; break;
    case UpdaterErrorKind::Unsupported: prefix = "not supported: "; break;
  }
  return std::string(prefix) + detail;
}

}  // namespace solvane::desktop::updater
