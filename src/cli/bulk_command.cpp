#include <unistd.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "async/runtime.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/exports.h"
#include "cli/io.h"
#include "cli/network_options.h"
#include "cli/text.h"
#include "config/config.h"
#include "lib/bulk.h"

namespace solvane::cli {
namespace {

// Display width in terminal columns, counting each code point as one.
std::size_t columns(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

void print_table(const std::vector<lib::BulkItem>& items) {
  std::size_t width = columns("URL");
  for (const auto& item : items) width = std::max(width, columns(item.url));
  auto pad = [width](std::string_view s) { return std::string(s) + std::string(width - columns(s) + 2, ' '); };
  std::cout << pad("URL") << "Channel ID\n";
  for (const auto& item : items) {
    std::string_view cell = "—";
    if (item.channel_id && !item.channel_id->empty()) {
      cell = *item.channel_id;
    } else if (item.error && !item.error->empty()) {
      cell = *item.error;
    }
    std::cout << pad(item.url) << cell << '\n';
  }
}

bool write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::cerr << "solvane-cli: cannot write " << path << '\n';
    return false;
  }
  return true;
}

}  // namespace

int run_bulk(std::span<const std::string> args) {
  bool json = false;
  std::optional<std::string> source;
  std::optional<std::string> csv_path;
  std::optional<std::string> xls_path;
  NetworkArgs net = default_network_args();
  CommandLine options("bulk");
  options.flag("--json", json);
  options.value("--csv", csv_path, "needs a file name");
  options.value("--xls", xls_path, "needs a file name");
  options.network(net);
  auto parsed = options.parse(args);
  if (!parsed) return usage_error(parsed.error());
  if (parsed->size() > 1) return usage_error("bulk: give at most one FILE");
  if (!parsed->empty()) source = std::move(parsed->front());

  std::string text;
  if (!source || *source == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream in(*source, std::ios::binary);
    if (!in) return usage_error("bulk: cannot read " + *source);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::vector<std::string> lines = bulk_lines(text);
  if (lines.empty()) {
    std::cerr << "no URLs provided\n";
    return kExitFailed;
  }

  const bool progress = isatty(STDERR_FILENO) != 0;
  async::Runtime& runtime = async::Runtime::shared();
  lib::BulkResponse all;
  all.results.reserve(lines.size());
  for (std::size_t start = 0; start < lines.size(); start += config::kBulkMax) {
    const std::size_t end = std::min(lines.size(), start + config::kBulkMax);
    if (progress) std::cerr << "\rresolving " << start + 1 << "-" << end << " of " << lines.size() << "…" << std::flush;
    std::vector<std::string> run(std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(start)),
                                 std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(end)));
    auto outcome = runtime.block_on(lib::resolve_local_bulk(std::move(run), net.network));
    if (!outcome) {  // cannot happen for 1 to 50 entries, but never lose the reason
      std::cerr << outcome.error().message << '\n';
      return kExitFailed;
    }
    for (auto& item : outcome->results) all.results.push_back(std::move(item));
    all.succeeded += outcome->succeeded;
    all.failed += outcome->failed;
  }
  if (progress) std::cerr << "\r\033[K" << std::flush;

  if (json) {
    std::cout << lib::to_json(all) << '\n';
  } else {
    print_table(all.results);
    std::cout << "Resolved " << all.succeeded << " of " << all.results.size();
    if (all.failed > 0) std::cout << " · " << all.failed << " failed";
    std::cout << '\n';
  }
  std::cout.flush();
  bool written = true;
  if (csv_path) written = write_file(*csv_path, to_csv(all.results)) && written;
  if (xls_path) written = write_file(*xls_path, to_spreadsheet(all.results)) && written;
  if (!written) return kExitFailed;
  return all.failed == 0 ? kExitOk : kExitFailed;
}

}  // namespace solvane::cli
