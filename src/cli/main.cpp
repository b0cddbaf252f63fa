// solvane-cli: the command-line face of Solvane.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cli/commands.h"

int main(int argc, char** argv) {
  try {
    return solvane::cli::run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& error) {  // never end in std::terminate
    std::cerr << "solvane-cli: " << error.what() << '\n';
    return solvane::cli::kExitFailed;
  }
}
