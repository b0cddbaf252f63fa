// Runs a program with arguments and standard input; captures its output and status.
#pragma once

#include <string>
#include <vector>

namespace solvane::test {

struct ProcessResult {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out;
  std::string err;
};

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::string& stdin_text = "");

}  // namespace solvane::test
