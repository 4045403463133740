// Writes the command table, as the page's contract, to the file named on the command line. The
// build runs it; the page's unit tests read what it wrote.
#include "app/command_table.hpp"
#include "core/files.hpp"

#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: parlowen-command-table FILE\n";
        return 2;
    }
    using namespace parlowen;
    const core::ReplaceOptions options{.mode = 0644, .exact_mode = false};
    if (auto written = core::replace_file(argv[1], app::command_table_json() + "\n", options); !written) {
        std::cerr << argv[1] << ": " << written.error() << "\n";
        return 1;
    }
    return 0;
}
