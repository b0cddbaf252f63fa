#include "desktop/gtk/downloads.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "desktop/app/download_names.h"

namespace solvane::desktop::gtk {
namespace {

constexpr unsigned kMaxNumbered = 10'000;

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer) {
  const auto path = reserve_download_file(download_folder(), suggested != nullptr ? suggested : "");
  if (!path) {
    webkit_download_cancel(download);
    return TRUE;
  }
  // The file exists now (reserved empty); the download fills it.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, path->c_str());
  // A failed download leaves no empty or partial file behind.
  g_signal_connect_data(
      download, "failed", G_CALLBACK(+[](WebKitDownload*, GError*, gpointer data) {
        std::error_code ignored;
        std::filesystem::remove(*static_cast<std::filesystem::path*>(data), ignored);
      }),
      new std::filesystem::path(*path),
      [](gpointer data, GClosure*) { delete static_cast<std::filesystem::path*>(data); }, GConnectFlags{});
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
}

}  // namespace

std::filesystem::path download_folder() {
  if (const gchar* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
      folder != nullptr && g_file_test(folder, G_FILE_TEST_IS_DIR)) {
    return folder;
  }
  return g_get_home_dir();
}

std::optional<std::filesystem::path> reserve_download_file(const std::filesystem::path& folder,
                                                           std::string_view suggested) {
  const std::string name = safe_file_name(suggested);
  for (unsigned n = 0; n < kMaxNumbered; ++n) {
    const auto path = folder / numbered_file_name(name, n);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

void save_downloads_without_asking(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace solvane::desktop::gtk
