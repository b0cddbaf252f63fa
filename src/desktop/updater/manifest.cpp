#include "desktop/updater/manifest.h"

#include <nlohmann/json.hpp>

namespace solvane::desktop::updater {
namespace {

UpdaterError manifest_error(std::string detail) { return {UpdaterErrorKind::Manifest, std::move(detail)}; }

}  // namespace

std::expected<Manifest, UpdaterError> parse_manifest(std::string_view json) {
  const auto document = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded() || !document.is_object()) return std::unexpected(manifest_error("not a JSON object"));

  Manifest manifest;
  const auto text_field = [&](const char* key, std::string& into, bool required) -> bool {
    const auto it = document.find(key);
    if (it == document.end()) return !required;
    if (!it->is_string()) return false;
    into = it->get<std::string>();
    return !required || !into.empty();
  };
  for (const auto& [key, into, required] :
       {std::tuple{"version", &manifest.version_text, true}, std::tuple{"url", &manifest.url, true},
        std::tuple{"signature", &manifest.signature, true}, std::tuple{"notes", &manifest.notes, false},
        std::tuple{"pub_date", &manifest.pub_date, false}}) {
    if (!text_field(key, *into, required)) {
      return std::unexpected(manifest_error(std::string(required ? "missing or invalid " : "invalid ") + key));
    }
  }
  const auto version = parse_version(manifest.version_text);
  if (!version) return std::unexpected(manifest_error("invalid version " + manifest.version_text));
  manifest.version = *version;
  if (!manifest.url.starts_with("https://")) return std::unexpected(manifest_error("the package URL is not https"));
  return manifest;
}

std::string expand_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch) {
  std::string out(endpoint);
  for (const auto& [placeholder, value] :
       {std::pair{std::string_view("{{target}}"), target}, std::pair{std::string_view("{{arch}}"), arch}}) {
    for (auto at = out.find(placeholder); at != std::string::npos; at = out.find(placeholder, at + value.size())) {
      out.replace(at, placeholder.size(), value);
    }
  }
  return out;
}

}  // namespace solvane::desktop::updater
