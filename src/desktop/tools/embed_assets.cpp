// Build-time tool: turns the page's four source files into the embedded asset table
// that the shell serves from memory.
//
//   solvane-embed-assets --web DIR --icon-rgba FILE --out FILE.cpp [--dist DIR]
//
// The script and the style sheet get a content hash in their names
// ("/assets/main-<hash>.js", "/assets/style-<hash>.css") and index.html is rewritten
// to name them so. Every file is stored Brotli-compressed as a byte array in the
// generated C++ file; --dist also writes the uncompressed result to a folder.
#include <brotli/encode.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/app/media_types.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kIconBytes = std::size_t{32} * 32 * 4;

struct Source {
  std::string original;  // path inside the web folder
  std::string path;      // served path
  std::string data;
};

std::optional<std::string> read_file(const fs::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  std::string data;
  char buffer[65536];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) data.append(buffer, got);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return std::nullopt;
  return data;
}

bool write_if_changed(const fs::path& path, std::string_view data) {
  if (auto old = read_file(path); old && *old == data) return true;
  fs::create_directories(path.parent_path());
  const fs::path temp = path.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out.write(data.data(), static_cast<std::streamsize>(data.size()))) return false;
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  return !ec;
}

// 64-bit FNV-1a; names only need to change when the content does.
std::string content_hash(std::string_view data) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const unsigned char c : data) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return {hex, 10};
}

// Replaces every occurrence of `from` with `to`; returns how many there were.
std::size_t replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t count = 0;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
    ++count;
  }
  return count;
}

std::optional<std::string> brotli(std::string_view data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

void append_bytes(std::string& out, std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02x,", static_cast<unsigned char>(bytes[i]));
    if (i % 16 == 0) out += "\n    ";
    out += byte;
  }
  out += '\n';
}

int fail(std::string_view message) {
  std::cerr << "solvane-embed-assets: " << message << '\n';
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<fs::path> web;
  std::optional<fs::path> icon;
  std::optional<fs::path> out;
  std::optional<fs::path> dist;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    const fs::path value = argv[i + 1];
    if (flag == "--web")
      web = value;
    else if (flag == "--icon-rgba")
      icon = value;
    else if (flag == "--out")
      out = value;
    else if (flag == "--dist")
      dist = value;
    else
      return fail("unknown option " + std::string(flag));
  }
  if (argc % 2 != 1 || !web || !icon || !out) {
    return fail("usage: --web DIR --icon-rgba FILE --out FILE.cpp [--dist DIR]");
  }

  std::vector<Source> sources;
  for (const std::string_view name : {"index.html", "icon.svg", "assets/main.js", "assets/style.css"}) {
    auto data = read_file(*web / name);
    if (!data) return fail("cannot read " + (*web / name).string());
    sources.push_back({std::string(name), "/" + std::string(name), std::move(*data)});
  }

  // Content-hashed names for the script and the style sheet; the page must name both.
  std::string& index = sources[0].data;
  for (std::size_t i = 2; i < sources.size(); ++i) {
    Source& source = sources[i];
    const auto dot = source.original.rfind('.');
    const std::string hashed =
        source.original.substr(0, dot) + "-" + content_hash(source.data) + source.original.substr(dot);
    if (replace_all(index, source.original, hashed) == 0) {
      return fail("index.html does not reference " + source.original);
    }
    source.path = "/" + hashed;
  }

  auto icon_data = read_file(*icon);
  if (!icon_data || icon_data->size() != kIconBytes) {
    return fail(icon->string() + " must hold " + std::to_string(kIconBytes) + " bytes of 32x32 RGBA pixels");
  }

  std::string cpp =
      "// Generated by solvane-embed-assets from the page's files; do not edit.\n"
      "#include \"desktop/app/assets.h\"\n\n"
      "namespace solvane::desktop::embedded {\nnamespace {\n";
  for (std::size_t i = 0; i < sources.size(); ++i) {
    auto compressed = brotli(sources[i].data);
    if (!compressed) return fail("cannot compress " + sources[i].original);
    const std::string index_text = std::to_string(i);
    cpp += "// " + sources[i].path + " (" + std::to_string(sources[i].data.size()) + " bytes, " +
           std::to_string(compressed->size()) + " compressed)\nconstexpr unsigned char kAsset" + index_text + "[] = {";
    append_bytes(cpp, *compressed);
    cpp += "};\n";
  }
  cpp += "constexpr unsigned char kWindowIcon[] = {";
  append_bytes(cpp, *icon_data);
  cpp += "};\n\nconstexpr EmbeddedAsset kAssets[] = {\n";
  for (std::size_t i = 0; i < sources.size(); ++i) {
    cpp += "    {\"" + sources[i].path + "\", \"" +
           std::string(solvane::desktop::media_type_for_path(sources[i].path)) + "\", kAsset" + std::to_string(i) +
           ", " + std::to_string(sources[i].data.size()) + "},\n";
  }
  cpp +=
      "};\n}  // namespace\n\n"
      "std::span<const EmbeddedAsset> page_assets() { return kAssets; }\n"
      "std::span<const unsigned char> window_icon_rgba() { return kWindowIcon; }\n\n"
      "}  // namespace solvane::desktop::embedded\n";
  if (!write_if_changed(*out, cpp)) return fail("cannot write " + out->string());

  if (dist) {
    std::error_code ec;
    fs::remove_all(*dist / "assets", ec);
    for (const auto& source : sources) {
      if (!write_if_changed(*dist / source.path.substr(1), source.data)) {
        return fail("cannot write into " + dist->string());
      }
    }
  }
  return 0;
}
