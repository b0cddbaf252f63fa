// The one error type of the self-update plugin.
#pragma once

#include <string>

namespace solvane::desktop::updater {

enum class UpdaterErrorKind {
  Config,       // the compiled-in endpoint or key is unusable
  Network,      // the manifest or the package could not be downloaded
  Manifest,     // the manifest is not a readable update description
  Signature,    // the package's signature is malformed or does not verify
  NoUpdate,     // there is nothing newer to download
  Unsupported,  // the operation is not offered on this system
};

struct UpdaterError {
  UpdaterErrorKind kind;
  std::string detail;

  // A fixed prefix per kind followed by the detail, e.g. "signature: ...".
  std::string display() const;
};

}  // namespace solvane::desktop::updater
