// Solvane's desktop application: the start-up routine on the GTK back end.
#include "desktop/app/startup.h"
#include "desktop/gtk/backend.h"

int main() { solvane::desktop::run_application(solvane::desktop::gtk::make_backend); }
