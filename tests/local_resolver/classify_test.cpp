#include <gtest/gtest.h>
#include <malloc.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "local_resolver/classify.h"
#include "local_resolver/patterns.h"

namespace lr = solvane::local_resolver;
using lr::ResolveTargetKind;

namespace {

constexpr const char* kId = "UCuAXFkgsw1L7xaCfnd5JJOw";

struct Accepted {
  std::string input;
  ResolveTargetKind kind;
  std::string value;
};

class AcceptedInputs : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedInputs, ClassifiesToTarget) {
  const Accepted& c = GetParam();
  auto got = lr::classify_input(c.input);
  ASSERT_TRUE(got.has_value()) << c.input << " -> " << got.error().display();
  EXPECT_EQ(lr::kind_name(got->kind), lr::kind_name(c.kind)) << c.input;
  EXPECT_EQ(got->value, c.value) << c.input;
}

const std::string kWatch = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";

INSTANTIATE_TEST_SUITE_P(
    Classification, AcceptedInputs,
    ::testing::Values(
        // Bare IDs: trimmed of Unicode white space and trailing slashes.
        Accepted{kId, ResolveTargetKind::DirectId, kId},
        Accepted{std::string("  ") + kId + "/ \t", ResolveTargetKind::DirectId, kId},
        Accepted{std::string("\u3000\u00a0") + kId + "///\u2029", ResolveTargetKind::DirectId, kId},
        // Word characters of any script count.
        Accepted{"UCабвгдеёжзийклмнопрстуф", ResolveTargetKind::DirectId, "UCабвгдеёжзийклмнопрстуф"},
        Accepted{"UC日本語日本語日本語日本語日本語日本語日本語_", ResolveTargetKind::DirectId,
                 "UC日本語日本語日本語日本語日本語日本語日本語_"},
        // Handles.
        Accepted{"@some.name_1-x", ResolveTargetKind::Handle, "some.name_1-x"},
        Accepted{"@" + std::string(64, 'a'), ResolveTargetKind::Handle, std::string(64, 'a')},
        Accepted{"https://www.youtube.com/@name", ResolveTargetKind::Handle, "name"},
        Accepted{"http://youtube.com/@name/", ResolveTargetKind::Handle, "name"},
        Accepted{"https://M.YOUTUBE.COM/@name", ResolveTargetKind::Handle, "name"},
        // Channel paths anywhere in the path; the first 24 characters of a longer run.
        Accepted{std::string("https://www.youtube.com/channel/") + kId, ResolveTargetKind::DirectId, kId},
        Accepted{std::string("https://www.youtube.com/channel/") + kId + "/videos?x=1", ResolveTargetKind::DirectId,
                 kId},
        Accepted{std::string("https://www.youtube.com/channel/") + kId + "abc", ResolveTargetKind::DirectId, kId},
        Accepted{std::string("https://youtube.com/foo/channel/") + kId, ResolveTargetKind::DirectId, kId},
        // Legacy user and custom names.
        Accepted{"https://www.youtube.com/user/Someone", ResolveTargetKind::User, "Someone"},
        Accepted{"https://www.youtube.com/c/Custom.Name", ResolveTargetKind::Custom, "Custom.Name"},
        // Videos keep the normalised input.
        Accepted{kWatch, ResolveTargetKind::Video, kWatch},
        Accepted{" " + kWatch + "&t=10s/ ", ResolveTargetKind::Video, kWatch + "&t=10s"},
        Accepted{"https://www.youtube.com/watch/?v=dQw4w9WgXcQ", ResolveTargetKind::Video,
                 "https://www.youtube.com/watch/?v=dQw4w9WgXcQ"},
        Accepted{"https://www.youtube.com/watch?feature=x&v=dQw4w9WgXcQ&v=bad", ResolveTargetKind::Video,
                 "https://www.youtube.com/watch?feature=x&v=dQw4w9WgXcQ&v=bad"},
        Accepted{"https://www.youtube.com/watch?v=dQw4w9WgXc%51", ResolveTargetKind::Video,
                 "https://www.youtube.com/watch?v=dQw4w9WgXc%51"},
        Accepted{"https://www.youtube.com/shorts/dQw4w9WgXcQ?feature=share", ResolveTargetKind::Video,
                 "https://www.youtube.com/shorts/dQw4w9WgXcQ?feature=share"},
        Accepted{"https://www.youtube.com/live/dQw4w9WgXcQ", ResolveTargetKind::Video,
                 "https://www.youtube.com/live/dQw4w9WgXcQ"},
        Accepted{"https://www.youtube.com/embed/dQw4w9WgXcQ", ResolveTargetKind::Video,
                 "https://www.youtube.com/embed/dQw4w9WgXcQ"},
        Accepted{"https://youtu.be/dQw4w9WgXcQ?si=abc", ResolveTargetKind::Video,
                 "https://youtu.be/dQw4w9WgXcQ?si=abc"},
        Accepted{"https://YOUTU.BE//dQw4w9WgXcQ/", ResolveTargetKind::Video, "https://YOUTU.BE//dQw4w9WgXcQ"},
        // Playlists, an empty list value included.
        Accepted{"https://www.youtube.com/playlist?list=PL123", ResolveTargetKind::Playlist,
                 "https://www.youtube.com/playlist?list=PL123"},
        Accepted{"https://www.youtube.com/playlist?list=", ResolveTargetKind::Playlist,
                 "https://www.youtube.com/playlist?list="}));

struct Rejected {
  std::string input;
  std::string message;  // the display text
};

class RejectedInputs : public ::testing::TestWithParam<Rejected> {};

TEST_P(RejectedInputs, FailsWithBadInput) {
  const Rejected& c = GetParam();
  auto got = lr::classify_input(c.input);
  ASSERT_FALSE(got.has_value()) << c.input << " -> " << lr::kind_name(got->kind) << " " << got->value;
  EXPECT_EQ(got.error().kind, lr::ResolverErrorKind::BadInput);
  EXPECT_EQ(got.error().code(), "RESOLVER_BAD_INPUT");
  EXPECT_EQ(got.error().display(), c.message) << c.input;
}

const std::string kNotUrl = "bad input: not a valid URL or known YouTube id: ";
const std::string kUnrecognized = "bad input: unrecognized YouTube URL: ";

INSTANTIATE_TEST_SUITE_P(
    Classification, RejectedInputs,
    ::testing::Values(
        Rejected{"", kNotUrl}, Rejected{" \t\n\u3000", kNotUrl}, Rejected{"@", kNotUrl + "@"},
        Rejected{"@a/b", kNotUrl + "@a/b"}, Rejected{"@" + std::string(65, 'a'), kNotUrl + "@" + std::string(65, 'a')},
        Rejected{"@näme", kNotUrl + "@näme"}, Rejected{"somename", kNotUrl + "somename"},
        Rejected{"dQw4w9WgXcQ", kNotUrl + "dQw4w9WgXcQ"},
        Rejected{"www.youtube.com/@name", kNotUrl + "www.youtube.com/@name"},
        Rejected{"UCuAXFkgsw1L7xaCfnd5JJO", kNotUrl + "UCuAXFkgsw1L7xaCfnd5JJO"},
        // A trailing line feed is trimmed as white space, but one inside the ID is not.
        Rejected{"UCuAXFkgsw1L7xaCfnd5JJO\nw", kNotUrl + "UCuAXFkgsw1L7xaCfnd5JJO\nw"},
        Rejected{"https://music.youtube.com/@name", "bad input: host music.youtube.com is not a YouTube domain"},
        Rejected{"https://youtube.com./@name", "bad input: host youtube.com. is not a YouTube domain"},
        Rejected{"https://example.com/@name", "bad input: host example.com is not a YouTube domain"},
        Rejected{"mailto:someone@youtube.com", "bad input: host  is not a YouTube domain"},
        Rejected{"https://youtu.be/", "bad input: youtu.be URL has no valid video id: https://youtu.be"},
        Rejected{"https://youtu.be/short", "bad input: youtu.be URL has no valid video id: https://youtu.be/short"},
        Rejected{"https://www.youtube.com/", kUnrecognized + "https://www.youtube.com"},
        Rejected{"https://www.youtube.com/@name/videos", kUnrecognized + "https://www.youtube.com/@name/videos"},
        Rejected{"https://www.youtube.com/user/bad%20name", kUnrecognized + "https://www.youtube.com/user/bad%20name"},
        Rejected{"https://www.youtube.com/User/name", kUnrecognized + "https://www.youtube.com/User/name"},
        Rejected{"https://www.youtube.com/WATCH?v=dQw4w9WgXcQ",
                 kUnrecognized + "https://www.youtube.com/WATCH?v=dQw4w9WgXcQ"},
        Rejected{"https://www.youtube.com/channel/UCshort", kUnrecognized + "https://www.youtube.com/channel/UCshort"},
        Rejected{"https://www.youtube.com/watch?v=bad&v=dQw4w9WgXcQ",
                 kUnrecognized + "https://www.youtube.com/watch?v=bad&v=dQw4w9WgXcQ"},
        Rejected{"https://www.youtube.com/watch?list=PL1", kUnrecognized + "https://www.youtube.com/watch?list=PL1"},
        // A "v" that decodes to an ID followed by a line feed is not an ID.
        Rejected{"https://www.youtube.com/watch?v=dQw4w9WgXcQ%0A",
                 kUnrecognized + "https://www.youtube.com/watch?v=dQw4w9WgXcQ%0A"},
        Rejected{"https://www.youtube.com/playlist?lis=PL1",
                 kUnrecognized + "https://www.youtube.com/playlist?lis=PL1"},
        Rejected{"https://www.youtube.com/shorts/dQw4w9WgXcQ/more",
                 kUnrecognized + "https://www.youtube.com/shorts/dQw4w9WgXcQ/more"}));

// Embed links are read through the watch page of their video; nothing else is.
TEST(EmbedLinks, GiveTheirVideoIdAndNothingElseDoes) {
  struct Case {
    std::string input;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {"https://www.youtube.com/embed/dQw4w9WgXcQ", "dQw4w9WgXcQ"},
      {" https://m.youtube.com/embed/dQw4w9WgXcQ/?start=30&list=PLabc/ ", "dQw4w9WgXcQ"},
      {"http://YOUTUBE.COM/embed/a-_0123456Z#t=5", "a-_0123456Z"},
      {"https:\\www.youtube.com\\embed\\dQw4w9WgXcQ", "dQw4w9WgXcQ"},
      // The playlist and live-stream players name no video.
      {"https://www.youtube.com/embed/videoseries?list=PLabc", std::nullopt},
      {"https://www.youtube.com/embed/live_stream?channel=UCuAXFkgsw1L7xaCfnd5JJOw", std::nullopt},
      // Other video forms, other hosts and other paths.
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ", std::nullopt},
      {"https://www.youtube.com/shorts/dQw4w9WgXcQ", std::nullopt},
      {"https://www.youtube.com/live/dQw4w9WgXcQ", std::nullopt},
      {"https://youtu.be/dQw4w9WgXcQ", std::nullopt},
      {"https://youtu.be/embed/dQw4w9WgXcQ", std::nullopt},
      {"https://www.youtube-nocookie.com/embed/dQw4w9WgXcQ", std::nullopt},
      {"https://music.youtube.com/embed/dQw4w9WgXcQ", std::nullopt},
      {"https://www.youtube.com/embed/dQw4w9WgXc", std::nullopt},
      {"https://www.youtube.com/embed/dQw4w9WgXcQ/x", std::nullopt},
      {"https://www.youtube.com/embed/d%51w4w9WgXcQ", std::nullopt},
      {"https://www.youtube.com/x/embed/dQw4w9WgXcQ", std::nullopt},
      {"https://www.youtube.com/playlist?list=PLabc", std::nullopt},
      {"dQw4w9WgXcQ", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(lr::embed_video_id(c.input), c.id) << c.input;
  EXPECT_EQ(lr::watch_page_url("dQw4w9WgXcQ"), "https://www.youtube.com/watch?v=dQw4w9WgXcQ");
}

TEST(HandleRule, AcceptsOnlyAsciiWordsDotsAndHyphensUpTo64) {
  EXPECT_TRUE(lr::is_valid_handle("a"));
  EXPECT_TRUE(lr::is_valid_handle("A-z_0.9"));
  EXPECT_TRUE(lr::is_valid_handle(std::string(64, 'x')));
  for (std::string bad : {std::string(""), std::string(65, 'x'), std::string("a b"), std::string("a/b"),
                          std::string("a%20"), std::string("é"), std::string("a@b")}) {
    EXPECT_FALSE(lr::is_valid_handle(bad)) << bad;
  }
}

TEST(Patterns, WordClassIsUnicodeAware) {
  // Letters, combining marks, digits of other scripts and connector punctuation.
  EXPECT_TRUE(lr::video_id_re().full_match("a\u0301bcdefghij"));       // combining acute
  EXPECT_TRUE(lr::video_id_re().full_match("\u0663\u0664abcdefghi"));  // Arabic-Indic digits
  EXPECT_TRUE(lr::video_id_re().full_match("ab\u203Fdefghijk"));       // undertie (Pc)
  EXPECT_TRUE(lr::video_id_re().full_match("ab\u200Ddefghijk"));       // zero-width joiner
  EXPECT_FALSE(lr::video_id_re().full_match("ab defghijk"));
  EXPECT_FALSE(lr::video_id_re().full_match("abcdefghij\n"));
  EXPECT_FALSE(lr::video_id_re().full_match("abcdefghijk\n"));
  EXPECT_FALSE(lr::video_id_re().full_match("abcdefghi\xffk"));  // invalid UTF-8
}

TEST(Patterns, SharedAcrossThreads) {
  // Many threads classifying at once: the patterns are initialised once and read-only.
  std::vector<std::thread> threads;
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&ok, t] {
      for (int i = 0; i < 200; ++i) {
        auto got = lr::classify_input("https://www.youtube.com/@name" + std::to_string(i));
        if (got && got->value == "name" + std::to_string(i)) ++ok[static_cast<std::size_t>(t)];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int count : ok) EXPECT_EQ(count, 200);
}

}  // namespace

namespace {

std::size_t heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

}  // namespace

// Classification keeps per-thread buffers between calls, but not what a long input
// made them grow to.
TEST(ClassifyInput, ReleasesWhatALongInputMadeItsBuffersGrowTo) {
  const std::vector<std::string> long_inputs = {
      "https://www.youtube.com/watch?v=abcdefghijk&x=" + std::string(std::size_t{4} << 20, 'a'),
      "https://www.youtube.com/watch?" + std::string(std::size_t{4} << 20, 'b') + "=1&v=abcdefghijk",
      "https://www.youtube.com/playlist?list=" + std::string(std::size_t{4} << 20, 'c'),
      "https://www.youtube.com/" + std::string(std::size_t{4} << 20, 'd'),
  };
  for (const std::string& input : long_inputs) {
    std::thread([&input] {
      (void)solvane::local_resolver::classify_input("https://www.youtube.com/watch?v=abcdefghijk&t=1#x");  // warm
      const std::size_t before = heap_in_use();
      (void)solvane::local_resolver::classify_input(input);
      EXPECT_LT(heap_in_use(), before + (std::size_t{256} << 10)) << input.substr(0, 40);
    }).join();
  }
}
