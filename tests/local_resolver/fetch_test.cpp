// Local resolution against a real HTTPS server reached under the real host names.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>

#include "async/runtime.h"
#include "local_resolver/fetch.h"
#include "support/tls_server.h"

namespace async = solvane::async;
namespace lr = solvane::local_resolver;
using solvane::async::Runtime;
using solvane::test::TlsServer;

namespace {

constexpr const char* kIdA = "UCaaaaaaaaaaaaaaaaaaaaaa";
constexpr const char* kIdB = "UCbbbbbbbbbbbbbbbbbbbbbb";

std::string html(const std::string& head, const std::string& body = "") {
  return "<!doctype html><html><head>" + head + "</head><body>" + body + "</body></html>";
}

lr::ResolveResult resolve(const TlsServer& server, const std::string& input,
                          std::chrono::milliseconds timeout = std::chrono::milliseconds(10'000)) {
  auto options = server.network_options();
  options.page_timeout = timeout;
  return Runtime::shared().block_on(lr::resolve_input(input, options));
}

struct PageCase {
  const char* name;
  std::string body;
  std::string expected;  // the ID, or the display text of the error
};

TEST(FetchChannelId, ExtractionSources) {
  const std::string json_a = std::string(R"("channelId":")") + kIdA + "\"";
  const std::string json_b = std::string(R"("channelId":")") + kIdB + "\"";
  const std::string canon_b =
      std::string(R"(<link rel="canonical" href="https://www.youtube.com/channel/)") + kIdB + "\">";
  const std::string canon_video = R"(<link rel="canonical" href="https://www.youtube.com/watch?v=dQw4w9WgXcQ">)";
  const PageCase cases[] = {
      {"canonical wins over earlier JSON", "<script>var x={" + json_a + "}</script>" + html(canon_b), kIdB},
      {"canonical without channel path falls to JSON",
       html(canon_video, "<script>{" + json_a + "," + json_b + "}</script>"), kIdA},
      {"second canonical link is never read", html(canon_video + canon_b),
       "parse: no canonical channel link or channelId JSON in https://www.youtube.com/@someone"},
      {"second canonical link is never read, JSON decides",
       html(canon_video + canon_b, "<script>{" + json_a + "}</script>"), kIdA},
      {"23 or more ID characters give the first 24",
       html(R"(<link rel="canonical" href="https://www.youtube.com/channel/UC)" + std::string(22, 'c') +
            "XYZ/about\">"),
       "UC" + std::string(22, 'c')},
      {"invalid UTF-8 is still searched", "\xff\xfe<p>\xc3</p>{" + json_b + "}\x80", kIdB},
      {"neither source", html("<title>x</title>"),
       "parse: no canonical channel link or channelId JSON in https://www.youtube.com/@someone"},
  };
  for (const auto& c : cases) {
    TlsServer server;
    ASSERT_EQ(server.error(), "");
    server.get("/@someone", [&c](const httplib::Request&, httplib::Response& res) {
      res.set_content(c.body, "text/html; charset=utf-8");
    });
    ASSERT_TRUE(server.start());
    auto got = resolve(server, "https://www.youtube.com/@someone/");
    const std::string shown = got ? *got : got.error().display();
    EXPECT_EQ(shown, c.expected) << c.name;
    EXPECT_EQ(server.request_count(), 1u) << c.name;
  }
}

// Video and playlist URLs that the standard's parser accepts in a loose form are
// requested in their serialized form, as a browser would send them.
TEST(FetchChannelId, LooseVideoUrlsAreRequestedSerialized) {
  struct Case {
    const char* input;
    const char* target;  // path and query the server must see
  };
  const Case cases[] = {
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=a b", "/watch?v=dQw4w9WgXcQ&t=a%20b"},
      {"https:youtu.be/dQw4w9WgXcQ", "/dQw4w9WgXcQ"},
      {"https:\\\\www.youtube.com\\shorts\\dQw4w9WgXcQ", "/shorts/dQw4w9WgXcQ"},
      {"https://youtu.be/dQw4w9WgXcQ?si=\xC3\xA9\"<x>", "/dQw4w9WgXcQ?si=%C3%A9%22%3Cx%3E"},
      {"https://www.you\ttube.com/playlist?list=PLabc", "/playlist?list=PLabc"},
  };
  for (const Case& c : cases) {
    TlsServer server;
    ASSERT_EQ(server.error(), "");
    const std::string page = std::string("{\"channelId\":\"") + kIdA + "\"}";
    server.get(".*", [page](const httplib::Request&, httplib::Response& res) { res.set_content(page, "text/html"); });
    ASSERT_TRUE(server.start());
    auto got = resolve(server, c.input);
    ASSERT_TRUE(got.has_value()) << c.input << ": " << got.error().display();
    EXPECT_EQ(*got, kIdA) << c.input;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u) << c.input;
    EXPECT_EQ(requests[0].target, c.target) << c.input;
  }
}

TEST(FetchChannelId, PageUrlPerTargetAndHeaders) {
  TlsServer server;
  ASSERT_EQ(server.error(), "");
  const std::string page = std::string("{\"channelId\":\"") + kIdA + "\"}";
  std::mutex mutex;
  std::vector<std::string> targets;  // path and query as requested
  for (const char* path : {"/@handle.x", "/user/Legacy", "/c/Custom", "/watch", "/shorts/dQw4w9WgXcQ",
                           "/live/dQw4w9WgXcQ", "/dQw4w9WgXcQ", "/playlist"}) {
    server.get(path, [&, page](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      targets.push_back(req.target);
      res.set_content(page, "text/html");
    });
  }
  ASSERT_TRUE(server.start());
  const char* inputs[] = {"@handle.x",
                          "https://m.youtube.com/user/Legacy",
                          "https://youtube.com/c/Custom/",
                          "https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=42s&list=PLx",
                          "https://www.youtube.com/shorts/dQw4w9WgXcQ?feature=share",
                          "https://www.youtube.com/live/dQw4w9WgXcQ?si=x",
                          "https://youtu.be/dQw4w9WgXcQ?t=1",
                          "https://www.youtube.com/playlist?list=PLabc"};
  for (const char* input : inputs) {
    auto got = resolve(server, input);
    ASSERT_TRUE(got.has_value()) << input << ": " << got.error().display();
    EXPECT_EQ(*got, kIdA);
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 8u);
  // Handles, users and custom names are read from the main web origin; videos other
  // than embed links, and playlists, are requested exactly as given, query included.
  std::lock_guard lock(mutex);  // the handlers wrote on server threads
  EXPECT_EQ(targets,
            (std::vector<std::string>{"/@handle.x", "/user/Legacy", "/c/Custom", "/watch?v=dQw4w9WgXcQ&t=42s&list=PLx",
                                      "/shorts/dQw4w9WgXcQ?feature=share", "/live/dQw4w9WgXcQ?si=x", "/dQw4w9WgXcQ?t=1",
                                      "/playlist?list=PLabc"}));
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.headers.find("Host")->second.rfind("www.youtube.com", 0) == 0 ||
                  r.headers.find("Host")->second.rfind("m.youtube.com", 0) == 0 ||
                  r.headers.find("Host")->second.rfind("youtube.com", 0) == 0 ||
                  r.headers.find("Host")->second.rfind("youtu.be", 0) == 0,
              true);
    EXPECT_EQ(r.headers.find("User-Agent")->second,
              "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/126.0.0.0 Safari/537.36");
    EXPECT_EQ(r.headers.find("Accept")->second, "*/*");
    EXPECT_EQ(r.headers.count("Cookie"), 0u);
    EXPECT_EQ(r.headers.count("Accept-Language"), 0u);
    EXPECT_EQ(r.headers.count("Referer"), 0u);
  }
  // A fresh connection per fetch.
  EXPECT_EQ(server.connection_count(), 8u);
}

// Pages shaped as the site serves them for one video whose owner is kIdA.
constexpr const char* kVideoId = "dQw4w9WgXcQ";
const std::string kWatchCanonical = R"(<link rel="canonical" href="https://www.youtube.com/watch?v=dQw4w9WgXcQ">)";

// An embed page: its canonical link is the watch URL, and the owner appears only in
// the player configuration, JSON serialised into a string value of a ytcfg.set call,
// so every quote and slash in it is escaped.
std::string embed_page_escaped_json(const std::string& owner) {
  return html(kWatchCanonical +
              R"(<script>ytcfg.set({"CLIENT_CANARY_STATE":"none","PLAYER_VARS":{)"
              R"("embedded_player_response":"{\"responseContext\":{},\"previewPlayabilityStatus\":)"
              R"({\"status\":\"OK\"},\"embedPreview\":{\"thumbnailPreviewRenderer\":{\"videoDetails\":)"
              R"({\"embeddedPlayerOverlayVideoDetailsRenderer\":{\"channelId\":\")" +
              owner + R"(\",\"title\":\"x\"}}}},\"videoDetails\":{\"videoId\":\"dQw4w9WgXcQ\"}}"}});</script>)");
}

// An embed page whose only mention of the owner is an escaped link to the channel.
std::string embed_page_escaped_link(const std::string& owner) {
  return html(kWatchCanonical +
              R"(<script>ytcfg.set({"PLAYER_VARS":{"embedded_player_response":"{\"embedPreview\":)"
              R"({\"thumbnailPreviewRenderer\":{\"channelThumbnailEndpoint\":{\"urlEndpoint\":)"
              R"({\"url\":\"https:\/\/www.youtube.com\/channel\/)" +
              owner + R"(\"}}}}}"}});</script>)");
}

// A watch page: escaped channel IDs of other channels (recommendations serialised into
// strings) come first; the owner follows unescaped in the player response.
std::string watch_page(const std::string& owner) {
  return html(kWatchCanonical + R"(<script>ytcfg.set({"RELATED":"{\"channelId\":\")" + kIdB +
                  R"(\",\"url\":\"\/channel\/)" + kIdB + R"(\"}"});</script>)",
              R"(<script>var ytInitialPlayerResponse = {"responseContext":{},"videoDetails":{"videoId":"dQw4w9WgXcQ",)"
              R"("title":"x","lengthSeconds":"212","channelId":")" +
                  owner + R"(","isOwnerViewing":false},"microformat":{}};</script>)");
}

// An embed link is answered from the watch page of its video on the main web origin,
// with one request and nothing of the link's query; the embed page is never read.
TEST(FetchChannelId, EmbedLinksReadTheWatchPage) {
  const char* inputs[] = {
      "https://www.youtube.com/embed/dQw4w9WgXcQ",
      " https://m.youtube.com/embed/dQw4w9WgXcQ?start=30&list=PLabc&autoplay=1/ ",
      "https://youtube.com/embed/dQw4w9WgXcQ/",
      "HTTPS://WWW.YOUTUBE.COM/embed/dQw4w9WgXcQ?feature=oembed#t=5",
      // The watch page is read over HTTPS like every page the resolver builds.
      "http://www.youtube.com/embed/dQw4w9WgXcQ",
  };
  for (const auto& embed_page : {embed_page_escaped_json(kIdB), embed_page_escaped_link(kIdB)}) {
    for (const char* input : inputs) {
      TlsServer server;
      ASSERT_EQ(server.error(), "");
      const std::string watch = watch_page(kIdA);
      server.get("/embed/.*", [embed_page](const httplib::Request&, httplib::Response& res) {
        res.set_content(embed_page, "text/html; charset=utf-8");
      });
      server.get("/watch", [watch](const httplib::Request&, httplib::Response& res) {
        res.set_content(watch, "text/html; charset=utf-8");
      });
      ASSERT_TRUE(server.start());
      auto got = resolve(server, input);
      ASSERT_TRUE(got.has_value()) << input << ": " << got.error().display();
      EXPECT_EQ(*got, kIdA) << input;
      const auto requests = server.requests();
      ASSERT_EQ(requests.size(), 1u) << input;
      EXPECT_EQ(requests[0].target, std::string("/watch?v=") + kVideoId) << input;
      EXPECT_EQ(requests[0].headers.find("Host")->second, "www.youtube.com") << input;
    }
  }
}

// Failures of an embed link quote the watch page that was read.
TEST(FetchChannelId, EmbedFailuresQuoteTheWatchPage) {
  struct Case {
    int status;
    std::string body;
    std::string expected;
  };
  const Case cases[] = {
      {200, embed_page_escaped_json(kIdA),
       "parse: no canonical channel link or channelId JSON in https://www.youtube.com/watch?v=dQw4w9WgXcQ"},
      {404, "", "network: https://www.youtube.com/watch?v=dQw4w9WgXcQ returned HTTP 404 Not Found"},
  };
  for (const Case& c : cases) {
    TlsServer server;
    ASSERT_EQ(server.error(), "");
    server.get("/watch", [&c](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, "text/html");
    });
    ASSERT_TRUE(server.start());
    auto got = resolve(server, "https://www.youtube.com/embed/dQw4w9WgXcQ?start=30");
    ASSERT_FALSE(got.has_value()) << c.expected;
    EXPECT_EQ(got.error().display(), c.expected);
    EXPECT_EQ(server.request_count(), 1u);
  }
}

// The playlist and live-stream players of the embed path name no video: they are
// read as given.
TEST(FetchChannelId, EmbeddedPlayersWithoutAVideoAreReadAsGiven) {
  for (const std::string target : {"/embed/videoseries?list=PLabc", "/embed/live_stream?channel=UCx"}) {
    TlsServer server;
    ASSERT_EQ(server.error(), "");
    ASSERT_TRUE(server.start());
    const std::string input = "https://www.youtube.com" + target;
    auto got = resolve(server, input);
    ASSERT_FALSE(got.has_value()) << input;
    EXPECT_EQ(got.error().display(), "network: " + input + " returned HTTP 404 Not Found");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u) << input;
    EXPECT_EQ(requests[0].target, target);
  }
}

// A watch page that names other channels first, in escaped form, yields its owner.
TEST(FetchChannelId, WatchPageOwnerAfterEscapedChannelIds) {
  TlsServer server;
  ASSERT_EQ(server.error(), "");
  const std::string watch = watch_page(kIdA);
  server.get("/watch",
             [watch](const httplib::Request&, httplib::Response& res) { res.set_content(watch, "text/html"); });
  ASSERT_TRUE(server.start());
  auto got = resolve(server, "https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=42s");
  ASSERT_TRUE(got.has_value()) << got.error().display();
  EXPECT_EQ(*got, kIdA);
}

solvane::async::Task<void> resolve_into(std::string input, solvane::http::NetworkOptions options,
                                        std::shared_ptr<std::promise<lr::ResolveResult>> out) {
  out->set_value(co_await lr::resolve_input(std::move(input), std::move(options)));
}

// A page read without a parse never waits behind full parses: with every worker of
// the parse pool held, it is still answered, and a page that needs the parse is
// answered once they are let go. (The waits are bounds against a hang, not timings.)
TEST(FetchChannelId, PagesReadWithoutAParseDoNotWaitForTheParsePool) {
  TlsServer server;
  ASSERT_EQ(server.error(), "");
  const std::string canon_a =
      std::string(R"(<link rel="canonical" href="https://www.youtube.com/channel/)") + kIdA + "\">";
  const std::string canon_b =
      std::string(R"(<link rel="canonical" href="https://www.youtube.com/channel/)") + kIdB + "\">";
  // The head alone decides the first; the table before the link leaves the second to
  // the full parse.
  // The handlers own their pages: the server's thread may still be in one when the
  // test's locals are gone (the server stops last).
  server.get("/@quick", [page = html(canon_a)](const httplib::Request&, httplib::Response& res) {
    res.set_content(page, "text/html");
  });
  server.get("/@parsed", [page = "<body><table>" + canon_b](const httplib::Request&, httplib::Response& res) {
    res.set_content(page, "text/html");
  });
  ASSERT_TRUE(server.start());

  // The jobs own the latches: a worker may still be leaving release.wait() when this
  // test ends.
  struct Gate {
    explicit Gate(std::size_t workers) : held(static_cast<std::ptrdiff_t>(workers)) {}
    std::latch held;
    std::latch release{1};
  };
  async::Runtime& pool = lr::parse_pool();
  auto gate = std::make_shared<Gate>(pool.thread_count());
  for (std::size_t i = 0; i < pool.thread_count(); ++i) {
    pool.post([gate] {
      gate->held.count_down();
      gate->release.wait();
    });
  }
  gate->held.wait();

  auto parsed_out = std::make_shared<std::promise<lr::ResolveResult>>();
  auto parsed = parsed_out->get_future();
  Runtime::shared().spawn(resolve_into("@parsed", server.network_options(), parsed_out));
  auto quick_out = std::make_shared<std::promise<lr::ResolveResult>>();
  auto quick = quick_out->get_future();
  Runtime::shared().spawn(resolve_into("@quick", server.network_options(), quick_out));

  const bool quick_answered = quick.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // Never answered while the pool is held; a read that went elsewhere would be
  // answered well within this wait.
  const bool parsed_answered_early = parsed.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
  gate->release.count_down();
  ASSERT_TRUE(quick_answered) << "a page read without a parse waited for the parse pool";
  auto quick_id = quick.get();
  ASSERT_TRUE(quick_id.has_value()) << quick_id.error().display();
  EXPECT_EQ(*quick_id, kIdA);
  EXPECT_FALSE(parsed_answered_early) << "a page that needs the parse was read without the parse pool";
  ASSERT_EQ(parsed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto parsed_id = parsed.get();
  ASSERT_TRUE(parsed_id.has_value()) << parsed_id.error().display();
  EXPECT_EQ(*parsed_id, kIdB);
}

TEST(FetchChannelId, DirectIdsSendNothing) {
  TlsServer server;
  ASSERT_EQ(server.error(), "");
  ASSERT_TRUE(server.start());
  for (std::string input :
       {std::string(" ") + kIdA + "/ ", std::string("https://www.youtube.com/channel/") + kIdA + "/videos"}) {
    auto got = resolve(server, input);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, kIdA);
  }
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(server.connection_count(), 0u);
}

TEST(FetchPage, StatusAndTransportFailures) {
  TlsServer server;
  ASSERT_EQ(server.error(), "");
  const std::string page = std::string("{\"channelId\":\"") + kIdB + "\"}";
  server.get("/@missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("gone", "text/plain");
  });
  server.get("/@teapot", [](const httplib::Request&, httplib::Response& res) { res.status = 599; });
  server.get("/@moved", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("https://www.youtube.com/@target", 301);
  });
  server.get("/@target",
             [page](const httplib::Request&, httplib::Response& res) { res.set_content(page, "text/html"); });
  server.get("/@insecure", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("http://www.youtube.com/@target", 302);
  });
  server.get("/@slow", [&server](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/html", [&server](std::size_t offset, httplib::DataSink& sink) {
      if (server.stopping() || offset > 100'000) {
        sink.done();
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return sink.write("<p>slow</p>", 11);
    });
  });
  // Page bodies are read up to 32 MiB: one announced longer is refused at its head,
  // one sent chunked at the byte that passes the limit.
  server.get("/@huge", [&server](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(40 * 1024 * 1024, "text/html",
                             [&server](std::size_t, std::size_t, httplib::DataSink& sink) {
                               static const std::string piece(64 * 1024, 'x');
                               return !server.stopping() && sink.write(piece.data(), piece.size());
                             });
  });
  server.get("/@hugechunked", [&server](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/html", [&server](std::size_t offset, httplib::DataSink& sink) {
      static const std::string piece(256 * 1024, 'x');
      if (server.stopping() || offset > 40 * 1024 * 1024) {
        sink.done();
        return true;
      }
      return sink.write(piece.data(), piece.size());
    });
  });
  // A 300 naming a Location is not a redirect.
  server.get("/@choices", [](const httplib::Request&, httplib::Response& res) {
    res.status = 300;
    res.set_header("Location", "https://www.youtube.com/@target");
  });
  ASSERT_TRUE(server.start());

  for (const char* input : {"@huge", "@hugechunked"}) {
    // The size limit is under test, not the time limit: 32 MiB through TLS can take
    // longer than the usual 10 s under ThreadSanitizer on a busy machine.
    auto huge = resolve(server, input, std::chrono::minutes(2));
    ASSERT_FALSE(huge.has_value()) << input;
    EXPECT_EQ(huge.error().display(), "network: error reading response body for url (https://www.youtube.com/" +
                                          std::string(input) +
                                          "): the response body is larger than the limit of 33554432 bytes (32 MiB)");
  }

  auto choices = resolve(server, "@choices");
  ASSERT_FALSE(choices.has_value());
  EXPECT_EQ(choices.error().display(), "network: https://www.youtube.com/@choices returned HTTP 300 Multiple Choices");

  auto missing = resolve(server, "https://www.youtube.com/@missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(), "network: https://www.youtube.com/@missing returned HTTP 404 Not Found");

  auto unknown = resolve(server, "@teapot");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().display(),
            "network: https://www.youtube.com/@teapot returned HTTP 599 <unknown status code>");

  auto moved = resolve(server, "https://youtube.com/@moved");
  ASSERT_TRUE(moved.has_value()) << moved.error().display();
  EXPECT_EQ(*moved, kIdB);

  auto insecure = resolve(server, "@insecure");
  ASSERT_FALSE(insecure.has_value());
  EXPECT_EQ(insecure.error().kind, lr::ResolverErrorKind::Network);

  const std::size_t before = server.connection_count();
  auto http_video = resolve(server, "http://www.youtube.com/watch?v=dQw4w9WgXcQ");
  ASSERT_FALSE(http_video.has_value());
  EXPECT_EQ(http_video.error().kind, lr::ResolverErrorKind::Network);
  EXPECT_EQ(server.connection_count(), before);  // refused before connecting

  const auto start = std::chrono::steady_clock::now();
  auto slow = resolve(server, "@slow", std::chrono::milliseconds(400));
  ASSERT_FALSE(slow.has_value());
  EXPECT_EQ(slow.error().kind, lr::ResolverErrorKind::Network);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));  // the limit ended it, not the body
}

TEST(FetchPage, UntrustedCertificateFails) {
  TlsServer server;
  ASSERT_EQ(server.error(), "");
  server.get("/@x", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "text/html"); });
  ASSERT_TRUE(server.start());
  auto options = server.network_options();
  auto unrelated = solvane::test::write_unrelated_ca(server.directory());
  ASSERT_TRUE(unrelated.has_value());
  options.ca_file = unrelated->string();
  auto got = Runtime::shared().block_on(lr::resolve_input("@x", options));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, lr::ResolverErrorKind::Network);
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
