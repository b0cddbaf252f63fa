// The embedded page as the web view's scheme handler serves it.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "config/config.h"
#include "desktop/app/assets.h"
#include "desktop/app/context.h"
#include "desktop/app/desktop_config.h"
#include "desktop/app/page_server.h"

namespace {

using namespace solvane::desktop;

PageServer embedded_server() {
  return PageServer("solvane", "localhost", AssetStore(embedded::page_assets()),
                    std::string(config::kContentSecurityPolicy));
}

std::string header(const PageResponse& response, const std::string& name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return {};
}

TEST(PageServer, ServesTheStartPageWithThePolicy) {
  const PageServer server = embedded_server();
  EXPECT_EQ(server.start_url(), "solvane://localhost/index.html");
  for (const char* uri : {"solvane://localhost/index.html", "solvane://localhost/", "solvane://localhost",
                          "solvane://localhost/index.html?x=1#top"}) {
    const PageResponse response = server.respond(uri);
    ASSERT_EQ(response.status, 200) << uri;
    EXPECT_EQ(response.media_type, "text/html; charset=utf-8");
    EXPECT_EQ(header(response, "Content-Security-Policy"),
              "default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self' https://api.solvane.app");
    EXPECT_NE(response.body.find("<title>Solvane</title>"), std::string::npos);
  }
}

TEST(PageServer, EveryFileThePageNamesIsServedWithItsType) {
  const PageServer server = embedded_server();
  const std::string index = server.respond("solvane://localhost/index.html").body;
  // The page names its script and style sheet by content-hashed names.
  const std::regex reference(R"re((?:src|href)="(/[^"]+)")re");
  std::set<std::string> named;
  for (auto it = std::sregex_iterator(index.begin(), index.end(), reference); it != std::sregex_iterator(); ++it) {
    named.insert((*it)[1]);
  }
  ASSERT_EQ(named.size(), 3u);
  const std::regex hashed_script(R"(/assets/main-[0-9a-f]{10}\.js)");
  const std::regex hashed_style(R"(/assets/style-[0-9a-f]{10}\.css)");
  int scripts = 0;
  int styles = 0;
  for (const std::string& path : named) {
    const PageResponse response = server.respond("solvane://localhost" + path);
    ASSERT_EQ(response.status, 200) << path;
    EXPECT_FALSE(response.body.empty()) << path;
    if (std::regex_match(path, hashed_script)) {
      ++scripts;
      EXPECT_EQ(response.media_type, "text/javascript; charset=utf-8");
    } else if (std::regex_match(path, hashed_style)) {
      ++styles;
      EXPECT_EQ(response.media_type, "text/css; charset=utf-8");
    } else {
      EXPECT_EQ(path, "/icon.svg");
      EXPECT_EQ(response.media_type, "image/svg+xml");
      EXPECT_NE(response.body.find("<svg"), std::string::npos);
    }
  }
  EXPECT_EQ(scripts, 1);
  EXPECT_EQ(styles, 1);
  // Exactly the four files are embedded.
  EXPECT_EQ(embedded::page_assets().size(), 4u);
}

TEST(PageServer, UnknownPathsAndOtherHostsAre404) {
  const PageServer server = embedded_server();
  for (const char* uri :
       {"solvane://localhost/assets/main.js", "solvane://localhost/assets/style.css",
        "solvane://localhost/missing.html", "solvane://localhost/index.html/", "solvane://localhost.example/index.html",
        "solvane://other/index.html", "solvane://localhost:8080/index.html", "https://localhost/index.html"}) {
    const PageResponse response = server.respond(uri);
    EXPECT_EQ(response.status, 404) << uri;
    EXPECT_EQ(response.reason, "Not Found");
    EXPECT_EQ(header(response, "Content-Security-Policy"), "") << "no page is served here";
  }
}

TEST(Assets, DamagedDataIsReportedNotServed) {
  const EmbeddedAsset& real = embedded::page_assets()[0];
  std::vector<unsigned char> damaged(real.compressed.begin(), real.compressed.end());
  damaged.resize(damaged.size() / 2);
  const EmbeddedAsset truncated{real.path, real.media_type, damaged, real.size};
  EXPECT_FALSE(decompress(truncated).has_value());
  const EmbeddedAsset wrong_size{real.path, real.media_type, real.compressed, real.size - 1};
  EXPECT_FALSE(decompress(wrong_size).has_value());
  EXPECT_TRUE(decompress(real).has_value());

  const std::array<EmbeddedAsset, 1> table{truncated};
  const PageServer server("solvane", "localhost", AssetStore(table), "default-src 'self'");
  EXPECT_EQ(server.respond("solvane://localhost/index.html").status, 500);
}

TEST(Context, CarriesTheConfiguration) {
  const auto context = make_context();
  ASSERT_TRUE(context.has_value()) << context.error().display();
  EXPECT_EQ(context->product_name, "Solvane");
  EXPECT_EQ(context->version, solvane::config::kVersion);
  EXPECT_EQ(context->identifier, "app.solvane.desktop");
  EXPECT_EQ(context->window.label, "main");
  EXPECT_EQ(context->window.title, "Solvane");
  EXPECT_EQ(context->window.width, 720);
  EXPECT_EQ(context->window.height, 640);
  EXPECT_EQ(context->window.min_width, 520);
  EXPECT_EQ(context->window.min_height, 480);
  EXPECT_TRUE(context->window.resizable && context->window.decorated && context->window.visible &&
              context->window.focused);
  EXPECT_FALSE(context->window.centered);
  EXPECT_EQ(context->window.icon_size, 32);
  ASSERT_EQ(context->window.icon_rgba.size(), 4096u);
  // The icon is drawn, not blank: some pixels are opaque, and the corners are clear.
  std::size_t opaque = 0;
  for (std::size_t i = 3; i < 4096; i += 4) opaque += context->window.icon_rgba[i] == 0xff;
  EXPECT_GT(opaque, 100u);
  EXPECT_EQ(context->window.icon_rgba[3], 0);
#ifdef SOLVANE_DEV_SERVER
  EXPECT_FALSE(context->embedded_page);
#else
  EXPECT_TRUE(context->embedded_page);
#endif
  EXPECT_EQ(context->update_endpoint, "https://api.solvane.app/updates/{{target}}-{{arch}}.json");
  EXPECT_EQ(context->update_public_key.size(), 56u);
}

}  // namespace
