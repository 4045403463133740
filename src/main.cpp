// The process entry: everything, start-up included, belongs to the desktop host.
#include "host/gtk/desktop_host.hpp"

int main(int argc, char** argv) { return parlowen::host::gtk::run(argc, argv); }
