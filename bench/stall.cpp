// How long quick commands and a real page wait while slow page reads are under way.
// Prints figures; asserts nothing about them.
//
//   stall [--mib M] [--pages P]
//
// A local HTTPS server (the tests' TlsServer) serves P (default 8) pages that are
// slow to read and still within the parser's budget: "<body><table>", M MiB (default 4)
// of "<" and NUL, and a canonical link at the end. The table stops the reading
// without a tree and the link needs the full parse, which gumbo does at about 100 ms
// of CPU per MB. It also serves a real page: the 1.5 MB video page of
// video_page_fixture.h, read without a parse. The command handler runs on the shared
// runtime, as in the application. Once the P `resolve_local` calls on the slow pages
// are in flight, it times a `resolve_local` of a bare channel ID (no network), a
// `resolve` against the server's service endpoint and a `resolve_local` of the real
// page, five of each, and prints each latency together with how many of the slow
// calls were still unanswered at that moment. The same calls are timed before, for a
// base.
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "async/runtime.h"
#include "lib/command_handler.h"
#include "support/tls_server.h"
#include "video_page_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kId = "UCuAXFkgsw1L7xaCfnd5JJOw";

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Calls one command and waits for its answer; gives the latency in ms.
double timed_call(solvane::lib::CommandHandler& handler, const std::string& name, const std::string& args, bool& ok) {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  solvane::lib::CommandReply reply;
  const auto start = Clock::now();
  handler.invoke(name, args, [&](solvane::lib::CommandReply r) {
    std::lock_guard lock(mutex);
    reply = std::move(r);
    done = true;
    cv.notify_all();
  });
  std::unique_lock lock(mutex);
  cv.wait(lock, [&] { return done; });
  const double elapsed = ms_since(start);
  ok = reply.fulfilled;
  return elapsed;
}

bool read_count(std::string_view text, std::size_t& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && out > 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = 4;
  std::size_t pages = 8;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--mib" && i + 1 < argc && read_count(argv[i + 1], mib) && mib <= 30) {
      ++i;
    } else if (arg == "--pages" && i + 1 < argc && read_count(argv[i + 1], pages)) {
      ++i;
    } else {
      std::cerr << "usage: stall [--mib M] [--pages P]   (M at most 30)\n";
      return 2;
    }
  }

  // "<\0" pairs: text the parser reads character by character (a NUL ends every run
  // of plain text, so nothing is shortened before the parse).
  std::string slow_text;
  slow_text.reserve(mib << 20);
  while (slow_text.size() < (mib << 20)) slow_text.append("<\0", 2);
  const std::string slow_page =
      "<body><table>" + slow_text + "<link rel=\"canonical\" href=\"https://www.youtube.com/channel/" + kId + "\">";
  const std::string real_page = solvane::bench::generate_video_page();

  solvane::test::TlsServer server;
  if (!server.error().empty()) {
    std::cerr << "stall: " << server.error() << '\n';
    return 1;
  }
  server.get(R"(/@slow\d+)", [&slow_page](const httplib::Request&, httplib::Response& response) {
    response.set_content(slow_page, "text/html");
  });
  server.get("/@real", [&real_page](const httplib::Request&, httplib::Response& response) {
    response.set_content(real_page, "text/html");
  });
  server.post("/api/v1/resolve", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::string(R"({"channel_id":")") + kId + "\"}", "application/json");
  });
  if (!server.start()) {
    std::cerr << "stall: " << server.error() << '\n';
    return 1;
  }

  solvane::lib::CommandHandler handler(
      solvane::async::Runtime::shared(),
      solvane::lib::HandlerOptions{server.network_options(), "https://api.solvane.app"});
  const std::string direct_args = std::string(R"({"url":")") + kId + "\"}";
  const std::string remote_args = R"({"url":"@someone"})";
  const std::string real_args = R"({"url":"@real"})";

  std::string load;
  std::getline(std::ifstream("/proc/loadavg"), load);
  std::printf("stall: %u CPUs, load average %s\n", std::thread::hardware_concurrency(), load.substr(0, 14).c_str());
  std::printf("slow pages: %zu, each \"<body><table>\" + %zu MiB of \"<\\0\" + a canonical link (%zu bytes)\n", pages,
              mib, slow_page.size());
  std::printf("real page: the video page, %zu bytes\n\n", real_page.size());

  bool ok = true;
  {
    const double direct = timed_call(handler, "resolve_local", direct_args, ok);
    const double remote = timed_call(handler, "resolve", remote_args, ok);
    const double real = timed_call(handler, "resolve_local", real_args, ok);
    std::printf("idle:   DirectId resolve_local %.2f ms, resolve %.2f ms, real page resolve_local %.2f ms\n", direct,
                remote, real);
  }

  std::atomic<std::size_t> unanswered{pages};
  std::atomic<std::size_t> slow_fulfilled{0};
  std::mutex mutex;
  std::condition_variable all_done;
  const auto slow_start = Clock::now();
  std::vector<double> slow_latency(pages, 0);
  for (std::size_t i = 0; i < pages; ++i) {
    handler.invoke("resolve_local", R"({"url":"@slow)" + std::to_string(i) + "\"}",
                   [&, i](solvane::lib::CommandReply reply) {
                     slow_latency[i] = ms_since(slow_start);
                     if (reply.fulfilled) ++slow_fulfilled;
                     std::lock_guard lock(mutex);
                     if (--unanswered == 0) all_done.notify_all();
                   });
  }
  // Let the pages arrive, so that their reading is under way.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int round = 0; round < 5; ++round) {
    const std::size_t before = unanswered.load();
    bool direct_ok = false;
    bool remote_ok = false;
    bool real_ok = false;
    const double direct = timed_call(handler, "resolve_local", direct_args, direct_ok);
    const double remote = timed_call(handler, "resolve", remote_args, remote_ok);
    const double real = timed_call(handler, "resolve_local", real_args, real_ok);
    std::printf(
        "busy:   DirectId resolve_local %.2f ms%s, resolve %.2f ms%s, real page resolve_local %.2f ms%s  (%zu of %zu "
        "slow calls unanswered)\n",
        direct, direct_ok ? "" : " FAILED", remote, remote_ok ? "" : " FAILED", real, real_ok ? "" : " FAILED", before,
        pages);
    ok = ok && direct_ok && remote_ok && real_ok;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  {
    std::unique_lock lock(mutex);
    all_done.wait(lock, [&] { return unanswered.load() == 0; });
  }
  std::printf("\nslow calls answered after (ms):");
  for (double ms : slow_latency) std::printf(" %.0f", ms);
  std::printf("  (%zu of %zu with the channel ID)\n", slow_fulfilled.load(), pages);
  return ok ? 0 : 1;
}
