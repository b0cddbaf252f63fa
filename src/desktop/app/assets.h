// The page's files compiled into the program, Brotli-compressed, keyed by absolute
// path ("/index.html", "/assets/main-<hash>.js", ...).
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "desktop/platform/shell_error.h"

namespace solvane::desktop {

struct EmbeddedAsset {
  std::string_view path;                      // absolute, e.g. "/index.html"
  std::string_view media_type;                // e.g. "text/html; charset=utf-8"
  std::span<const unsigned char> compressed;  // Brotli stream
  std::size_t size;                           // bytes after decompression
};

class AssetStore {
 public:
  AssetStore() = default;
  explicit AssetStore(std::span<const EmbeddedAsset> assets) : assets_(assets) {}

  // The asset served at a request path. "/" means the start page; a query or
  // fragment is not part of the path. nullptr when there is none.
  const EmbeddedAsset* find(std::string_view path) const;

  std::span<const EmbeddedAsset> all() const { return assets_; }

 private:
  std::span<const EmbeddedAsset> assets_;
};

// The asset's original bytes. Fails when the stream is damaged or its length differs
// from the recorded size.
std::expected<std::string, ShellError> decompress(const EmbeddedAsset& asset);

// The files generated from web/ at build time.
namespace embedded {
std::span<const EmbeddedAsset> page_assets();
// 32 x 32 RGBA pixels of the window icon, rows top to bottom.
std::span<const unsigned char> window_icon_rgba();
}  // namespace embedded

}  // namespace solvane::desktop
