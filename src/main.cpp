// The process entry: everything, start-up included, belongs to the desktop host.
#include "core/runtime.hpp"
#include "host/gtk/desktop_host.hpp"

int main(int argc, char** argv) { return parlowen::core::exit_status(parlowen::host::gtk::run(argc, argv)); }
