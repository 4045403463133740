/*
 * Prepares what a benchmark run reads and sums up what it measured. Constructing the scratch
 * object makes a unique folder with empty shell rc files; a separate call points the process's
 * environment at it, and the text and script writers put their files where the caller says.
 * Collected rates and ratios are taken by value, sorted and reduced to medians and spreads. Memory
 * figures come from /proc, where a file that cannot be opened or a missing field reads as 0. Files
 * that cannot be written are reported by exception.
 */
#include "bench_env.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace parlowen::bench {

namespace fs = std::filesystem;

namespace {

void write_file(const std::string& path, std::string_view text, mode_t mode = 0644) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::system_error(errno, std::generic_category(), "create " + path);
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose comes first in the condition so that the file is closed even after a short write; its
    // own result matters because buffered bytes may reach the file only then.
    if (std::fclose(f) != 0 || !ok) throw std::system_error(errno, std::generic_category(), "write " + path);
    // Set separately because the umask cuts the mode of a file made by fopen, and the script needs
    // its execute bits.
    if (::chmod(path.c_str(), mode) != 0) throw std::system_error(errno, std::generic_category(), "chmod " + path);
}

// The value after `key` (e.g. "VmRSS:") in a /proc file of "Key: value kB" lines, 0 if absent.
std::uint64_t proc_field(const std::string& file, std::string_view key) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        // The key carries its colon, so "Pss:" does not match "Pss_Anon:". strtoull skips the
        // padding and stops at the unit: "VmRSS:   2048 kB" gives 2048.
        if (line.compare(0, key.size(), key) == 0) return std::strtoull(line.c_str() + key.size(), nullptr, 10);
    }
    return 0;
}

}  // namespace

Scratch::Scratch() {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/parlowen-bench-XXXXXX";
    // mkdtemp replaces the X's in place, hence the writable string; path_ must hold the result
    // before home() is used.
    if (!::mkdtemp(tmpl.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = tmpl;
    fs::create_directory(home());
    // Empty rc files: whatever shell the session starts finds nothing of the user's.
    for (const char* rc : {".bashrc", ".bash_profile", ".profile", ".zshrc", ".zshenv"}) {
        write_file(home() + "/" + rc, "");
    }
}

Scratch::~Scratch() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// Changes the environment of the whole process, which children started later inherit. setenv must
// not run while another thread reads the environment. The object has to outlive those shells,
// since its destructor deletes the folder.
void Scratch::use_private_home() const {
    ::setenv("HOME", home().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home() + "/.config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home() + "/.local/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home() + "/.cache").c_str(), 1);
    ::setenv("HISTFILE", "/dev/null", 1);
    // Start-up files named by the environment would bypass the private home.
    for (const char* var : {"ENV", "BASH_ENV", "ZDOTDIR", "PROMPT_COMMAND"}) ::unsetenv(var);
}

TextFile write_text_file(const std::string& path, std::uint64_t bytes) {
    static constexpr std::string_view words =
        "the quick brown fox jumps over the lazy dog; PACK MY BOX WITH FIVE DOZEN LIQUOR JUGS! "
        "0123456789 {}[]()<>=+-*/%&|^~ sphinx of black quartz, judge my vow? \"quoted\" 'single' "
        "tab-free text, only printable ASCII so the terminal path sees an ordinary log or listing.";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::system_error(errno, std::generic_category(), "create " + path);
    TextFile out{path, 0, 0};
    std::string buf;
    // Flushing happens at 1 MiB and a line is far shorter than 256 bytes, so the buffer does not
    // have to grow.
    buf.reserve((1u << 20) + 256);
    auto flush = [&] {
        if (std::fwrite(buf.data(), 1, buf.size(), f) != buf.size()) {
            throw std::system_error(errno, std::generic_category(), "write " + path);
        }
        buf.clear();
    };
    char num[16];
    for (std::uint64_t i = 0; out.bytes < bytes; ++i) {
        const std::uint64_t left = bytes - out.bytes;
        std::size_t before = buf.size();
        // A full line takes 41 to 120 bytes with its newline, so with more than 130 left it cannot
        // overshoot and leaves some for a last line. That one fills the rest exactly: 50 left
        // means 49 'z' and a newline.
        if (left <= 130) {
            buf.append(static_cast<std::size_t>(left - 1), 'z');
        } else {
            std::snprintf(num, sizeof num, "%09llu ", static_cast<unsigned long long>(i));
            buf.append(num);
            const std::size_t len = 30 + (i * 37) % 80;
            const std::size_t start = (i * 7) % (words.size() - len);
            buf.append(words.substr(start, len));
        }
        buf.push_back('\n');
        out.bytes += buf.size() - before;
        ++out.lines;
        if (buf.size() >= (1u << 20)) flush();
    }
    flush();
    if (std::fclose(f) != 0) throw std::system_error(errno, std::generic_category(), "close " + path);
    return out;
}

std::string write_cat_script(const std::string& dir, const std::string& file) {
    // The name goes between single quotes in the script, where a quote is the one character that
    // would end it early.
    if (file.find('\'') != std::string::npos) throw std::invalid_argument("quote in " + file);
    const std::string path = dir + "/cat-file";
    write_file(path, "#!/bin/sh\nexec cat '" + file + "'\n", 0755);
    return path;
}

Stats rate_stats(std::vector<double> rates) {
    if (rates.empty()) return {};
    std::sort(rates.begin(), rates.end());
    const std::size_t n = rates.size();
    // An even count averages the two middle values: 1, 2, 3, 10 gives 2.5, with 10 as the best.
    const double median = n % 2 ? rates[n / 2] : (rates[n / 2 - 1] + rates[n / 2]) / 2;
    return {rates.back(), median};
}

namespace {

// Linear interpolation between the closest ranks of sorted values.
double quantile(const std::vector<double>& sorted, double q) {
    // Needs at least one value, as size() - 1 would wrap on an empty vector. For 1, 2, 3, 10 and q
    // = 0.25 the position is 0.75, so the result is 1 + (2 - 1) * 0.75 = 1.75.
    const double at = q * static_cast<double>(sorted.size() - 1);
    const auto below = static_cast<std::size_t>(at);
    const std::size_t above = std::min(below + 1, sorted.size() - 1);
    return sorted[below] + (sorted[above] - sorted[below]) * (at - static_cast<double>(below));
}

}  // namespace

RatioStats ratio_stats(std::vector<double> ratios) {
    RatioStats s;
    if (ratios.empty()) return s;
    std::sort(ratios.begin(), ratios.end());
    s.count = ratios.size();
    s.median = quantile(ratios, 0.5);
    s.low = ratios.front();
    s.high = ratios.back();
    s.quartile1 = quantile(ratios, 0.25);
    s.quartile3 = quantile(ratios, 0.75);
    return s;
}

std::string describe(const RatioStats& s) {
    if (s.count == 0) return "no complete run";
    char text[160];
    std::snprintf(text, sizeof text, "median %.2f (middle half %.2f-%.2f, all %.2f-%.2f, %zu runs)", s.median, s.quartile1,
                  s.quartile3, s.low, s.high, s.count);
    return text;
}

double mib(std::uint64_t bytes) noexcept { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

double cpu_seconds(clockid_t clock) noexcept {
    timespec t{};
    if (::clock_gettime(clock, &t) != 0) return 0;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

ProcMemory self_memory() {
    return {proc_field("/proc/self/status", "VmRSS:"), proc_field("/proc/self/status", "Threads:")};
}

ChildMemory children_memory() {
    // Parent of every process, from /proc/PID/stat (the field after the parenthesised name).
    std::multimap<long, long> kids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        if (!std::getline(in, stat)) continue;  // gone meanwhile
        // The name may itself hold spaces and parentheses, so only the last ')' marks its end;
        // state and parent pid follow it.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        long ppid = 0;
        rest >> state >> ppid;
        kids.emplace(ppid, std::stol(name));
    }
    ChildMemory out;
    // Walks down from this process, which is not counted itself. Each pid was stored under one
    // parent, so a grandchild is reached once, through its own parent.
    std::vector<long> todo{static_cast<long>(::getpid())};
    while (!todo.empty()) {
        const long parent = todo.back();
        todo.pop_back();
        auto [lo, hi] = kids.equal_range(parent);
        for (auto it = lo; it != hi; ++it) {
            const std::string dir = "/proc/" + std::to_string(it->second);
            // Counted from the snapshot above: a process that has ended since still adds one here,
            // but 0 KiB below.
            ++out.processes;
            out.rss_kib += proc_field(dir + "/status", "VmRSS:");
            out.pss_kib += proc_field(dir + "/smaps_rollup", "Pss:");
            todo.push_back(it->second);
        }
    }
    return out;
}

}  // namespace parlowen::bench
