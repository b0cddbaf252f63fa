#include "desktop/app/assets.h"

#include <brotli/decode.h>

namespace solvane::desktop {

const EmbeddedAsset* AssetStore::find(std::string_view path) const {
  path = path.substr(0, path.find_first_of("?#"));
  if (path == "/" || path.empty()) path = "/index.html";
  for (const auto& asset : assets_) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

std::expected<std::string, ShellError> decompress(const EmbeddedAsset& asset) {
  std::string out(asset.size, '\0');
  std::size_t decoded = out.size();
  const auto result = BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &decoded,
                                              reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) {
    return std::unexpected(ShellError{ShellErrorKind::Context, "damaged embedded file " + std::string(asset.path)});
  }
  return out;
}

}  // namespace solvane::desktop
