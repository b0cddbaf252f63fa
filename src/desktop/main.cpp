// Solvane's desktop application.
#include "desktop/app/startup.h"

int main() { solvane::desktop::run_application(); }
