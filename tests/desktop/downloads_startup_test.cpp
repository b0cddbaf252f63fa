#include <gtest/gtest.h>

#include <pthread.h>

#include <fstream>

#include "config/config.h"
#include "desktop/app/download_names.h"
#include "desktop/app/startup.h"
#include "desktop/gtk/downloads.h"
#include "support/test_pki.h"

namespace {

using namespace solvane::desktop;

TEST(DownloadNames, SafeNames) {
  const struct {
    const char* suggested;
    const char* safe;
  } cases[] = {
      {"channel-ids.csv", "channel-ids.csv"},
      {"channel-ids.xls", "channel-ids.xls"},
      {"../../.bashrc", ".bashrc"},
      {"/etc/passwd", "passwd"},
      {"a\\b\\c.txt", "c.txt"},
      {"tab\there\n.csv", "tabhere.csv"},
      {"", "download"},
      {".", "download"},
      {"..", "download"},
      {"dir/", "download"},
      {"résumé.csv", "résumé.csv"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.suggested), c.safe) << c.suggested;
}

TEST(DownloadNames, NumberedNames) {
  EXPECT_EQ(numbered_file_name("channel-ids.csv", 0), "channel-ids.csv");
  EXPECT_EQ(numbered_file_name("channel-ids.csv", 1), "channel-ids (1).csv");
  EXPECT_EQ(numbered_file_name("channel-ids.xls", 12), "channel-ids (12).xls");
  EXPECT_EQ(numbered_file_name("notes", 2), "notes (2)");
  EXPECT_EQ(numbered_file_name(".hidden", 1), ".hidden (1)");
}

TEST(DownloadFiles, ExistingFilesAreNeverOverwritten) {
  auto dir = solvane::test::TempDir::create();
  ASSERT_TRUE(dir.has_value());
  {
    std::ofstream existing(dir->path() / "channel-ids.csv");
    existing << "keep me";
  }
  const auto first = gtk::reserve_download_file(dir->path(), "channel-ids.csv");
  const auto second = gtk::reserve_download_file(dir->path(), "channel-ids.csv");
  const auto other = gtk::reserve_download_file(dir->path(), "../channel-ids.xls");
  ASSERT_TRUE(first && second && other);
  EXPECT_EQ(*first, dir->path() / "channel-ids (1).csv");
  EXPECT_EQ(*second, dir->path() / "channel-ids (2).csv");
  EXPECT_EQ(*other, dir->path() / "channel-ids.xls");
  std::ifstream kept(dir->path() / "channel-ids.csv");
  std::string text;
  std::getline(kept, text);
  EXPECT_EQ(text, "keep me");
  EXPECT_FALSE(gtk::reserve_download_file(dir->path() / "missing-folder", "a.csv").has_value());
}

TEST(Startup, ContextIsMadeOnAThreadWithAnEightMebibyteStack) {
  pthread_t caller = pthread_self();
  std::size_t stack = 0;
  bool other_thread = false;
  const auto context = create_context_on_thread([&]() -> std::expected<AppContext, ShellError> {
    other_thread = !pthread_equal(pthread_self(), caller);
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
      pthread_attr_getstacksize(&attributes, &stack);
      pthread_attr_destroy(&attributes);
    }
    return make_context();
  });
  ASSERT_TRUE(context.has_value());
  EXPECT_TRUE(other_thread);
  EXPECT_EQ(stack, 8u * 1024 * 1024);
  EXPECT_EQ(context->version, solvane::config::kVersion);
}

TEST(Startup, ContextFailureComesBackToTheCaller) {
  const auto context = create_context_on_thread([]() -> std::expected<AppContext, ShellError> {
    return std::unexpected(ShellError{ShellErrorKind::Context, "x"});
  });
  ASSERT_FALSE(context.has_value());
  EXPECT_EQ(context.error().display(), "context: x");
}

}  // namespace
