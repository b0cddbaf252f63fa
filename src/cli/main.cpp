// solvane-cli: the command-line face of Solvane.
#include <string>
#include <vector>

#include "cli/commands.h"

int main(int argc, char** argv) { return solvane::cli::run(std::vector<std::string>(argv + 1, argv + argc)); }
