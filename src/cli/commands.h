// The subcommands of solvane-cli. Each returns the process exit status:
// 0 all inputs done, 1 any failed, 2 usage error.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace solvane::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Runs solvane-cli with the arguments after the program name.
int run(std::span<const std::string> args);

int run_classify(std::span<const std::string> args);
int run_resolve(std::span<const std::string> args);
int run_bulk(std::span<const std::string> args);
int run_invoke(std::span<const std::string> args);

// Prints "solvane-cli: MESSAGE" and a hint to standard error; returns kExitUsage.
int usage_error(std::string_view message);

}  // namespace solvane::cli
