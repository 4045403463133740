// The peer the session path is measured against: a program on a pseudo-terminal read by the
// smallest loop that can read one (forkpty, then 64 KiB reads until the terminal ends).
#pragma once

#include <cstdint>
#include <string>

namespace parlowen::bench {

// Bytes delivered and the time from the first byte to the last.
struct Run {
    std::uint64_t bytes = 0;
    double seconds = 0;
    std::uint64_t reads = 0;  // deliveries: reads of the terminal, or events
    // CPU time (user and system) of the side measured: the program's own process for a direct
    // read (the reading loop itself is not counted), the back end for a session.
    double cpu_s = 0;
    double mib_per_s() const noexcept;
    // CPU seconds per 100 MiB delivered.
    double cpu_per_100mib() const noexcept;
};

// Starts `program` (no arguments, TERM=xterm-256color, this process's environment otherwise)
// on a new pseudo-terminal of cols x rows and reads until end of output; reaps the child, whose
// CPU time is the run's. A program that replaces itself (exec) is counted as what it became;
// its own children, if any, are not counted.
// `typed`, when not empty, is written to the terminal as keys typed at it once the first output
// has been read.
Run read_direct(const std::string& program, unsigned short cols, unsigned short rows, const std::string& typed = "");

}  // namespace parlowen::bench
