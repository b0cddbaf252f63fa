// Runs solvane-server (or redis-server) as a child process for tests: its standard
// output is read line by line on a thread of its own, and the test can wait for a
// line, send a signal and wait for the exit.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace solvane::test {

class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& args);
  ~ChildProcess();  // SIGKILL when still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const noexcept { return pid_ > 0; }
  pid_t pid() const noexcept { return pid_; }

  // The first output line holding `needle`, waiting up to `limit` for it.
  std::optional<std::string> wait_for_line(const std::string& needle, std::chrono::milliseconds limit);
  std::vector<std::string> lines() const;

  void signal(int number) const;
  // The exit status, or nullopt when the process did not exit within `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);

 private:
  void read_output(int fd);

  pid_t pid_ = -1;
  bool reaped_ = false;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_port();

}  // namespace solvane::test
