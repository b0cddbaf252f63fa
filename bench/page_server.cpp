// A standalone HTTPS server for the end-to-end benchmarks (bench/e2e.sh). It serves
// N distinct pages at /@bench0 .. /@bench<N-1> on 127.0.0.1, under a certificate
// made at start by a CA of its own (the tests' TlsServer), and tells clients how to
// reach it.
//
//   page_server [--pages N] [--large] [--chunked] [--htdocs DIR] [--info FILE] [--ignore-stdin]
//
// Small pages (the default) are about 4 KB, each with a canonical link to a channel
// of its own. Large pages are the 1.5 MB video page of video_page_fixture.h, one
// seed per page: their canonical link points at a video, so the channel ID comes
// from the embedded JSON near the end of the page.
//
// Pages go out with a Content-Length by default. With --chunked they are sent with
// chunked transfer coding instead, in pieces of 16 KiB (the size real servers tend
// to flush), so that the client cannot know the length before the end.
//
// GET /stats answers "connections C" and "requests R" lines: the TLS handshakes and
// requests seen so far, its own included.
//
// With --htdocs the pages are also written to DIR, as DIR/@bench0 .., together with
// the server's certificate and key (outside DIR), so that another server can serve
// the same pages under the same names and CA (bench/e2e.sh runs nghttpd on them for
// HTTP/2).
//
// Once it accepts connections it writes these lines, to FILE (which appears whole,
// by a rename) or else to standard output:
//   port PORT
//   ca CA_FILE
//   connect-to HOST:443:127.0.0.1:PORT     one line per host name of the certificate
//   page PATH CHANNEL_ID                   one line per page
//   cert FILE, key FILE                    with --htdocs: the certificate and key
//   ready
// and serves until it receives SIGINT, SIGTERM or SIGHUP, or until its standard
// input reaches its end (unless --ignore-stdin is given).
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "support/tls_server.h"
#include "video_page_fixture.h"

namespace {

constexpr std::size_t kMaxPages = 10'000;
constexpr std::string_view kUsage =
    "usage: page_server [--pages N] [--large] [--chunked] [--htdocs DIR] [--info FILE] [--ignore-stdin]\n"
    "  --pages N        serve /@bench0 .. /@bench<N-1> (default 50, at most 10000)\n"
    "  --large          serve the 1.5 MB video page instead of 4 KB channel pages\n"
    "  --chunked        send pages with chunked transfer coding (no Content-Length)\n"
    "  --htdocs DIR     also write the pages to DIR, and the certificate and key to files\n"
    "  --info FILE      write port, CA file, connect-to entries and pages to FILE\n"
    "  --ignore-stdin   keep serving when standard input ends\n";

struct Options {
  std::size_t pages = 50;
  bool large = false;
  bool chunked = false;
  std::optional<std::filesystem::path> info_file;
  std::optional<std::filesystem::path> htdocs;
  bool watch_stdin = true;
};

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--pages" && has_value) {
      const std::string_view value = argv[++i];
      std::size_t pages = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), pages);
      if (ec != std::errc() || end != value.data() + value.size() || pages == 0 || pages > kMaxPages)
        return std::nullopt;
      options.pages = pages;
    } else if (arg == "--large") {
      options.large = true;
    } else if (arg == "--chunked") {
      options.chunked = true;
    } else if (arg == "--htdocs" && has_value) {
      options.htdocs = argv[++i];
    } else if (arg == "--info" && has_value) {
      options.info_file = argv[++i];
    } else if (arg == "--ignore-stdin") {
      options.watch_stdin = false;
    } else {
      return std::nullopt;
    }
  }
  return options;
}

struct Page {
  std::string body;
  std::string channel_id;
};

// A channel page of about 4 KB: the head a channel page has, with the canonical
// link to the channel, a little markup and a small JSON block naming the same ID.
Page small_page(std::size_t index) {
  using namespace solvane::bench::fixture_detail;
  solvane::bench::FixtureRandom r(0x5eed0000 + index);
  const std::string channel = "UC" + id(r, 22);
  const std::string name = "bench" + std::to_string(index);
  std::string page;
  page.reserve(5000);
  page += "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">";
  page += "<title>" + name + " - YouTube</title>";
  page += "<meta name=\"description\" content=\"" + words(r, 25) + "\">";
  page += "<meta name=\"keywords\" content=\"" + words(r, 12) + "\">";
  page += "<meta property=\"og:title\" content=\"" + name + "\">";
  page += "<meta property=\"og:url\" content=\"https://www.youtube.com/channel/" + channel + "\">";
  page += "<meta property=\"og:image\" content=\"https://yt3.googleusercontent.com/" + id(r, 80) +
          "=s900-c-k-c0x00ffffff-no-rj\">";
  page += "<link rel=\"icon\" href=\"https://www.youtube.com/s/desktop/" + id(r, 8) +
          "/img/favicon_32x32.png\" sizes=\"32x32\">";
  page += "<link rel=\"canonical\" href=\"https://www.youtube.com/channel/" + channel + "\">";
  page += "<link rel=\"alternate\" media=\"handheld\" href=\"https://m.youtube.com/@" + name + "\">";
  page += "<style>" + css_rules(r, 1200) + "</style></head><body dir=\"ltr\"><div id=\"content\">";
  page += body_markup(r, 1500);
  page += "</div><script>var ytInitialData = {\"metadata\":{\"channelMetadataRenderer\":{\"title\":\"" + name +
          "\",\"externalId\":\"" + channel + "\",\"channelUrl\":\"https://www.youtube.com/channel/" + channel +
          "\",\"vanityChannelUrl\":\"http://www.youtube.com/@" + name + "\"}},\"header\":{\"channelId\":\"" + channel +
          "\"}};</script></body></html>";
  return {std::move(page), channel};
}

Page large_page(std::size_t index) {
  return {solvane::bench::generate_video_page(index + 1), std::string(solvane::bench::kFixtureChannelId)};
}

// Writes each page to DIR/@bench<i>.
bool write_pages(const std::filesystem::path& dir, const std::vector<Page>& pages) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return false;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    std::ofstream out(dir / ("@bench" + std::to_string(i)), std::ios::binary | std::ios::trunc);
    out << pages[i].body;
    if (!out.flush()) return false;
  }
  return true;
}

// Waits for the end of standard input, then asks the process to stop.
void watch_stdin() {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::kill(::getpid(), SIGTERM);
}

bool write_info(const std::optional<std::filesystem::path>& file, const std::string& text) {
  if (!file) {
    std::cout << text << std::flush;
    return static_cast<bool>(std::cout);
  }
  std::filesystem::path partial = *file;
  partial += ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  std::error_code ec;
  std::filesystem::rename(partial, *file, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = parse_options(argc, argv);
  if (!options) {
    std::cerr << kUsage;
    return 2;
  }

  // The signals that end the server are taken by sigwait below; blocking them here,
  // before any thread starts, keeps every thread from being interrupted by them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::vector<Page> pages;
  pages.reserve(options->pages);
  for (std::size_t i = 0; i < options->pages; ++i) pages.push_back(options->large ? large_page(i) : small_page(i));

  solvane::test::TlsServer server;
  if (!server.error().empty()) {
    std::cerr << "page_server: " << server.error() << '\n';
    return 1;
  }
  static constexpr std::size_t kChunk = 16 * 1024;
  const bool chunked = options->chunked;
  server.get(R"(/@bench(\d+))", [&pages, chunked](const httplib::Request& request, httplib::Response& response) {
    std::size_t index = 0;
    const std::string digits = request.matches[1].str();
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    if (ec != std::errc() || end != digits.data() + digits.size() || index >= pages.size()) {
      response.status = 404;
      response.set_content("no such page\n", "text/plain");
      return;
    }
    const std::string& body = pages[index].body;
    if (!chunked) {
      response.set_content(body, "text/html; charset=utf-8");
      return;
    }
    response.set_chunked_content_provider(
        "text/html; charset=utf-8", [&body](std::size_t offset, httplib::DataSink& sink) {
          if (offset >= body.size()) {
            sink.done();
            return true;
          }
          return sink.write(body.data() + offset, std::min(kChunk, body.size() - offset));
        });
  });
  // What the server has seen so far, this request included; lets a benchmark check
  // that its clients opened one connection per page.
  server.get("/stats", [&server](const httplib::Request&, httplib::Response& response) {
    response.set_content("connections " + std::to_string(server.connection_count()) + "\nrequests " +
                             std::to_string(server.request_count()) + "\n",
                         "text/plain");
  });
  if (!server.start()) {
    std::cerr << "page_server: " << server.error() << '\n';
    return 1;
  }

  std::ostringstream info;
  info << "port " << server.port() << '\n';
  info << "ca " << server.ca_file().string() << '\n';
  for (const std::string& entry : server.connect_to()) {
    if (entry.find(":443:") != std::string::npos) info << "connect-to " << entry << '\n';
  }
  for (std::size_t i = 0; i < pages.size(); ++i) info << "page /@bench" << i << ' ' << pages[i].channel_id << '\n';
  if (options->htdocs) {
    if (!write_pages(*options->htdocs, pages)) {
      std::cerr << "page_server: could not write the pages to " << options->htdocs->string() << '\n';
      return 1;
    }
    auto credential = server.write_credential();
    if (!credential) {
      std::cerr << "page_server: " << credential.error() << '\n';
      return 1;
    }
    info << "cert " << credential->first.string() << '\n';
    info << "key " << credential->second.string() << '\n';
  }
  info << "ready\n";
  if (!write_info(options->info_file, info.str())) {
    std::cerr << "page_server: could not write the server's details\n";
    return 1;
  }

  if (options->watch_stdin) std::thread(watch_stdin).detach();
  int received = 0;
  sigwait(&stop_signals, &received);
  std::cerr << "page_server: " << server.connection_count() << " connections, " << server.request_count()
            << " requests served\n";
  return 0;
}
