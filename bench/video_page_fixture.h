// A deterministic stand-in for a large video page: doctype, a head with meta tags,
// scripts, link tags, a style sheet and a canonical link to the video's /watch URL,
// then a body of a few thousand elements and inline scripts holding about 1 MB of
// JSON. The page's only "channelId" member sits near the end of the JSON, so the
// JSON source decides and the search runs through almost the whole text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace solvane::bench {

inline constexpr std::string_view kFixtureChannelId = "UCq7fD2kLxZ0-_9bW4mNp3Rs";
inline constexpr std::string_view kFixtureVideoId = "dQ4w9WgXcQx";

class FixtureRandom {
 public:
  explicit FixtureRandom(std::uint64_t seed) : state_(seed) {}
  // splitmix64: the same sequence on every platform and standard library.
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t bound) { return static_cast<std::size_t>(next() % bound); }
  template <std::size_t N>
  std::string_view pick(const std::string_view (&items)[N]) {
    return items[below(N)];
  }

 private:
  std::uint64_t state_;
};

namespace fixture_detail {

inline constexpr std::string_view kIdAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

inline constexpr std::string_view kWords[] = {
    "music",      "official", "video",    "live",     "session", "remastered",   "episode",    "tutorial", "review",
    "highlights", "trailer",  "cover",    "acoustic", "podcast", "full",         "album",      "season",   "news",
    "música",     "vidéo",    "canción",  "видео",    "музыка",  "ミュージック", "チャンネル", "音楽",     "동영상",
    "मिनट",       "موسيقى",   "Ελληνικά", "🎵",        "🔥",       "東京",         "Zürich"};

inline std::string id(FixtureRandom& r, std::size_t length) {
  std::string s;
  s.reserve(length);
  for (std::size_t i = 0; i < length; ++i) s += kIdAlphabet[r.below(kIdAlphabet.size())];
  return s;
}

inline std::string words(FixtureRandom& r, std::size_t count) {
  std::string s;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) s += ' ';
    s += r.pick(kWords);
  }
  return s;
}

inline std::string number(FixtureRandom& r, std::size_t bound) { return std::to_string(r.below(bound)); }

// One renderer object of the kind a results list is made of (about 2 KB).
inline void append_renderer(std::string& out, FixtureRandom& r) {
  const std::string video = id(r, 11);
  const std::string channel = "UC" + id(r, 22);
  const std::string handle = "@" + id(r, 10);
  const std::string title = words(r, 6);
  out +=
      R"({"compactVideoRenderer":{"videoId":")" + video +
      R"(","thumbnail":{"thumbnails":[{"url":"https://i.ytimg.com/vi/)" + video + R"(/hqdefault.jpg?sqp=)" + id(r, 40) +
      R"(\u0026rs=)" + id(r, 30) + R"(","width":168,"height":94},{"url":"https://i.ytimg.com/vi/)" + video +
      R"(/hqdefault.jpg?sqp=)" + id(r, 40) +
      R"(","width":336,"height":188}]},"title":{"accessibility":{"accessibilityData":{"label":")" + title + " by " +
      handle + " " + number(r, 900000) + R"( views 3 years ago 4 minutes, 12 seconds"}},"simpleText":")" + title +
      R"("},"longBylineText":{"runs":[{"text":")" + words(r, 2) + R"(","navigationEndpoint":{"clickTrackingParams":")" +
      id(r, 36) + R"(","commandMetadata":{"webCommandMetadata":{"url":"/)" + handle +
      R"(","webPageType":"WEB_PAGE_TYPE_CHANNEL","rootVe":3611,"apiUrl":"/youtubei/v1/browse"}},"browseEndpoint":{"browseId":")" +
      channel + R"(","canonicalBaseUrl":"/)" + handle + R"("}}}]},"publishedTimeText":{"simpleText":")" +
      number(r, 12) + R"( years ago"},"viewCountText":{"simpleText":")" + number(r, 9000000) +
      R"( views"},"lengthText":{"accessibility":{"accessibilityData":{"label":"4 minutes, 12 seconds"}},"simpleText":"4:12"},"navigationEndpoint":{"clickTrackingParams":")" +
      id(r, 36) + R"(","commandMetadata":{"webCommandMetadata":{"url":"/watch?v=)" + video +
      R"(","webPageType":"WEB_PAGE_TYPE_WATCH","rootVe":3832}},"watchEndpoint":{"videoId":")" + video +
      R"(","nofollow":true,"watchEndpointSupportedOnesieConfig":{"html5PlaybackOnesieConfig":{"commonConfig":{"url":"https://rr2---sn-)" +
      id(r, 8) +
      R"(.googlevideo.com/initplayback?source=youtube\u0026oeis=1\u0026c=WEB\u0026oad=3200\u0026ovd=3200\u0026oaad=11000\u0026oavd=11000\u0026ocs=700\u0026oewis=1\u0026oputc=1\u0026ofpcc=1\u0026msp=1\u0026odepv=1\u0026id=)" +
      id(r, 16) + R"(\u0026ip=0.0.0.0\u0026initcwndbps=)" + number(r, 5000000) +
      R"(\u0026mt=1700000000\u0026oweuc="}}}}},"shortBylineText":{"runs":[{"text":")" + words(r, 2) +
      R"("}]},"channelThumbnail":{"thumbnails":[{"url":"https://yt3.ggpht.com/)" + id(r, 60) +
      R"(=s68-c-k-c0x00ffffff-no-rj","width":68,"height":68}]},"externalChannelId":")" + channel +
      R"(","ownerBadges":[{"metadataBadgeRenderer":{"icon":{"iconType":"CHECK_CIRCLE_THICK"},"style":"BADGE_STYLE_TYPE_VERIFIED","tooltip":"Verified","trackingParams":")" +
      id(r, 28) + R"(","accessibilityData":{"label":"Verified"}}}],"trackingParams":")" + id(r, 40) +
      R"(","shortViewCountText":{"accessibility":{"accessibilityData":{"label":")" + number(r, 900) +
      R"(K views"}},"simpleText":")" + number(r, 900) + R"(K views"}}})";
}

// A JSON text of at least `bytes` bytes: an object whose "results" array holds
// renderers; `tail` is spliced in just before the closing brackets.
inline std::string json_blob(FixtureRandom& r, std::size_t bytes, std::string_view tail) {
  std::string out =
      R"({"responseContext":{"serviceTrackingParams":[{"service":"GFEEDBACK","params":[{"key":"logged_in","value":"0"},{"key":"e","value":")" +
      id(r, 200) + R"("}]}],"mainAppWebResponseContext":{"loggedOut":true,"trackingParam":")" + id(r, 120) +
      R"("}},"contents":{"twoColumnWatchNextResults":{"secondaryResults":{"secondaryResults":{"results":[)";
  bool first = true;
  while (out.size() + tail.size() + 16 < bytes) {
    if (!first) out += ',';
    first = false;
    append_renderer(out, r);
  }
  out += "]}}}";
  out += tail;
  out += '}';
  return out;
}

inline std::string css_rules(FixtureRandom& r, std::size_t bytes) {
  std::string out;
  while (out.size() < bytes) {
    out += ".ytd-" + id(r, 8) + "-renderer[is-" + id(r, 5) + "] #" + id(r, 6) + ".style-scope{display:flex;margin:0 " +
           number(r, 24) + "px;color:var(--yt-spec-text-" + id(r, 4) +
           ");font-family:\"Roboto\",\"Arial\",sans-serif;}\n";
  }
  return out;
}

// A few thousand elements: nested containers, links, images and text.
inline std::string body_markup(FixtureRandom& r, std::size_t bytes) {
  std::string out;
  while (out.size() < bytes) {
    const std::string video = id(r, 11);
    out += R"(<div id="dismissible" class="style-scope ytd-compact-video-renderer"><div class="metadata style-scope">)"
           R"(<a class="yt-simple-endpoint style-scope" href="/watch?v=)" +
           video + R"(&amp;t=)" + number(r, 600) + R"(s" aria-label=")" + words(r, 4) +
           R"("><span id="video-title" class="style-scope" title=")" + words(r, 3) + R"(">)" + words(r, 5) +
           R"(</span></a><img class="yt-core-image" loading="lazy" src="https://i.ytimg.com/vi/)" + video +
           R"(/hqdefault.jpg" alt=""><ytd-badge-supported-renderer class="style-scope"><p class="byline">)" +
           words(r, 2) + R"(<br>)" + number(r, 9000) +
           R"( views &middot; 2 days ago</p></ytd-badge-supported-renderer></div></div>)"
           "\n";
  }
  return out;
}

}  // namespace fixture_detail

// The page, about 1.5 MB; the same text on every call with the same seed.
inline std::string generate_video_page(std::uint64_t seed = 1) {
  using namespace fixture_detail;
  FixtureRandom r(seed);
  const std::string nonce = id(r, 22);
  std::string page;
  page.reserve(1'700'000);
  page +=
      "<!DOCTYPE html><html style=\"font-size: 10px;font-family: Roboto, Arial, sans-serif;\" lang=\"en\" "
      "darker-dark-theme system-icons typography typography-spacing><head>";
  page += "<script data-id=\"_gd\" nonce=\"" + nonce +
          "\">window.WIZ_global_data = {\"MuJWjd\":false,\"nQyAE\":{},\"oxN3nb\":{\"1\":false}};</script>";
  for (int i = 0; i < 3; ++i) page += "<meta http-equiv=\"origin-trial\" content=\"" + id(r, 300) + "\"/>";
  page += "<script nonce=\"" + nonce +
          "\">var ytcfg={d:function(){return window.yt&&yt.config_||ytcfg.data_||(ytcfg.data_={})},"
          "get:function(k,o){return k in ytcfg.d()?ytcfg.d()[k]:o},set:function(){var "
          "a=arguments;if(a.length>1)ytcfg.d()[a[0]]=a[1];"
          "else{var k;for(k in a[0])ytcfg.d()[k]=a[0][k]}}};</script>";
  page += "<script nonce=\"" + nonce + "\">ytcfg.set(" +
          json_blob(r, 110'000, R"(,"INNERTUBE_CONTEXT_CLIENT_NAME":1)") +
          "); window.ytcfg.obfuscatedData_ = [];</script>";
  page += R"(<link rel="shortcut icon" href="https://www.youtube.com/s/desktop/)" + id(r, 8) +
          R"(/img/favicon.ico" type="image/x-icon">)";
  for (const char* size : {"32x32", "48x48", "96x96", "144x144"}) {
    page += R"(<link rel="icon" href="https://www.youtube.com/s/desktop/)" + id(r, 8) + "/img/favicon_" + size +
            R"(.png" sizes=")" + size + "\">";
  }
  for (int i = 0; i < 6; ++i) {
    page += R"(<link rel="preload" href="https://www.youtube.com/s/desktop/)" + id(r, 8) + "/jsbin/" + id(r, 12) +
            R"(.vflset/spf.vflset.js" as="script" nonce=")" + nonce + "\">";
    page += R"(<link rel="stylesheet" href="https://www.youtube.com/s/desktop/)" + id(r, 8) + "/cssbin/" + id(r, 12) +
            R"(.css" nonce=")" + nonce + "\">";
  }
  page += "<style class=\"global_styles\" nonce=\"" + nonce + "\">" + css_rules(r, 45'000) + "</style>";
  const std::string title = words(r, 7);
  page += "<title>" + title + " - YouTube</title><meta name=\"title\" content=\"" + title +
          "\"><meta name=\"description\" content=\"" + words(r, 30) + "\"><meta name=\"keywords\" content=\"" +
          words(r, 12) + "\">";
  page += R"(<link rel="shortlink" href="https://youtu.be/)" + std::string(kFixtureVideoId) + "\">";
  page += R"(<link rel="alternate" media="handheld" href="https://m.youtube.com/watch?v=)" +
          std::string(kFixtureVideoId) + "\">";
  page += R"x(<link rel="alternate" media="only screen and (max-width: 640px)" href="https://m.youtube.com/watch?v=)x" +
          std::string(kFixtureVideoId) + "\">";
  page += R"(<link rel="canonical" href="https://www.youtube.com/watch?v=)" + std::string(kFixtureVideoId) + "\">";
  for (const char* property :
       {"og:site_name", "og:url", "og:title", "og:image", "og:image:width", "og:image:height", "og:description",
        "og:type", "og:video:url", "og:video:secure_url", "og:video:type", "og:video:width", "og:video:height",
        "twitter:card", "twitter:site", "twitter:url", "twitter:title", "twitter:description", "twitter:image"}) {
    page += "<meta property=\"" + std::string(property) + "\" content=\"" + words(r, 4) + "\">";
  }
  page +=
      R"(<link rel="alternate" type="application/json+oembed" href="https://www.youtube.com/oembed?format=json&amp;url=https%3A%2F%2Fwww.youtube.com%2Fwatch%3Fv%3D)" +
      std::string(kFixtureVideoId) + R"(" title=")" + title + "\">";
  page +=
      "</head><body dir=\"ltr\" no-y-overflow><div id=\"watch7-content\" class=\"watch-main-col\" itemscope "
      "itemid=\"\" "
      "itemtype=\"http://schema.org/VideoObject\">";
  page += body_markup(r, 260'000);
  page += "</div><script nonce=\"" + nonce + "\">var ytInitialPlayerResponse = " +
          json_blob(r, 240'000, R"(,"playabilityStatus":{"status":"OK","playableInEmbed":true})") + ";</script>";
  page += "<div id=\"player\">" + body_markup(r, 20'000) + "</div>";
  const std::string owner =
      R"(,"owner":{"videoOwnerRenderer":{"title":{"runs":[{"text":"Fixture Channel"}]},"channelId":")" +
      std::string(kFixtureChannelId) + R"(","subscriberCountText":{"simpleText":"1.2M subscribers"}}})";
  page += "<script nonce=\"" + nonce + "\">var ytInitialData = " + json_blob(r, 780'000, owner) + ";</script>";
  page += "<script nonce=\"" + nonce + "\">if (window.ytcsi) {window.ytcsi.tick('pdr', null, '');}</script>";
  page += "</body></html>";
  return page;
}

}  // namespace solvane::bench
