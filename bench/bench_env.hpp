// What the local-session benchmarks share: a private scratch folder with its own HOME (so the
// user's rc files never colour the numbers), the text file that `cat` prints, a script that
// prints it, timing statistics and the memory figures of this process and its children.
#pragma once

#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

namespace parlowen::bench {

// A folder under the temp dir, removed with everything in it when the object goes. Its
// "home" sub-folder holds empty rc files for the shells a session may start.
class Scratch {
public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const std::string& path() const noexcept { return path_; }
    std::string home() const { return path_ + "/home"; }
    // Points HOME (and the XDG folders) at home(). Call before any thread starts.
    void use_private_home() const;

private:
    std::string path_;
};

struct TextFile {
    std::string path;
    std::uint64_t bytes = 0;
    std::uint64_t lines = 0;
    // What a reader of the pseudo-terminal sees: the terminal turns every "\n" into "\r\n".
    std::uint64_t terminal_bytes() const noexcept { return bytes + lines; }
};

// Lines of printable ASCII (numbered, varying text, 40 to 119 columns), `bytes` long in all.
TextFile write_text_file(const std::string& path, std::uint64_t bytes);

// An executable /bin/sh script that replaces itself with `cat FILE`, so the terminal carries
// exactly the file and nothing else (no prompt, no echo of a typed command).
std::string write_cat_script(const std::string& dir, const std::string& file);

struct Stats {
    double best = 0;
    double median = 0;
};
// Of rates: the best is the highest.
Stats rate_stats(std::vector<double> rates);

// Of per-run ratios (each run's two sides measured back to back, so both shared the load of
// that moment): the median and how far the runs spread around it.
struct RatioStats {
    std::size_t count = 0;
    double median = 0;
    double low = 0, high = 0;          // lowest and highest
    double quartile1 = 0, quartile3 = 0;  // the middle half of the runs lies between these
};
RatioStats ratio_stats(std::vector<double> ratios);
// "median 0.93 (middle half 0.90-0.95, all 0.85-0.99, 9 runs)"
std::string describe(const RatioStats& s);

double mib(std::uint64_t bytes) noexcept;

// CPU time (user and system) read from a CPU-time clock: the process's (every thread of it,
// also those that have ended), the calling thread's, or another thread's.
double cpu_seconds(clockid_t clock) noexcept;
inline double process_cpu_s() noexcept { return cpu_seconds(CLOCK_PROCESS_CPUTIME_ID); }
inline double thread_cpu_s() noexcept { return cpu_seconds(CLOCK_THREAD_CPUTIME_ID); }

struct ProcMemory {
    std::uint64_t rss_kib = 0;
    std::uint64_t threads = 0;
};
// VmRSS and Threads of /proc/self/status.
ProcMemory self_memory();

struct ChildMemory {
    std::uint64_t processes = 0;
    std::uint64_t rss_kib = 0;  // shared pages counted once per process
    std::uint64_t pss_kib = 0;  // shared pages split between the processes that map them
};
// Every descendant of this process (shells and what they started).
ChildMemory children_memory();

}  // namespace parlowen::bench
