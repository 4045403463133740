// SFTP transfer throughput against OpenSSH's `sftp -b`, measured in one run on the same sshd
// (127.0.0.1, the test account of scripts/test-users.sh, one cipher for both clients): upload
// and download of one large file and of a tree of small files, directly on loopback and through
// a proxy that delays every byte by 10 ms each way; and the large file again through a proxy of
// 50 ms each way, where the bytes a client keeps in flight decide its speed. (The small files
// stay off the far link: they cost round trips, not bytes in flight, and one run there would
// take a quarter of an hour per side.) Each side's time includes its connect and login. Prints
// the median times and the ratio of our throughput to OpenSSH's; no pass or fail.
//
//   bench_sftp [--mib N] [--files N] [--runs N] [--delay-runs N] [--delay-ms N] [--far-ms N]
//              [--only loopback|delay|far]
#include "delay_proxy.hpp"

#include "core/clock.hpp"
#include "core/runtime.hpp"
#include "sftp/session.hpp"
#include "sftp/transfer_commands.hpp"
#include "ssh/connect.hpp"
#include "support/sshd.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

using namespace parlowen;
namespace fs = std::filesystem;

namespace {

constexpr const char* cipher = "chacha20-poly1305@openssh.com";

struct Options {
    std::uint64_t mib = 256;
    std::size_t files = 2000;
    int runs = 3;
    int delay_runs = 1;
    int delay_ms = 10;
    int far_ms = 50;  // 0 leaves the far link out
    std::string only;
};

// Reads flag and value in pairs: an unknown flag is skipped with its value, and a last flag
// without one is ignored. Text that is no number parses as 0 and is then raised to the minimum, so
// "--runs x" gives 1 and "--far-ms x" drops the far link.
Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const char* v = argv[i + 1];
        if (flag == "--mib") o.mib = std::max<std::uint64_t>(1, std::strtoull(v, nullptr, 10));
        if (flag == "--files") o.files = std::max<std::size_t>(1, std::strtoull(v, nullptr, 10));
        if (flag == "--runs") o.runs = std::max(1, std::atoi(v));
        if (flag == "--delay-runs") o.delay_runs = std::max(1, std::atoi(v));
        if (flag == "--delay-ms") o.delay_ms = std::max(0, std::atoi(v));
        if (flag == "--far-ms") o.far_ms = std::max(0, std::atoi(v));
        if (flag == "--only") o.only = v;
    }
    return o;
}

class NullEmitter final : public app::Emitter {
public:
    void emit_to(std::string_view, std::string_view, const nlohmann::json&) override { ++events; }
    void emit_all(std::string_view, const nlohmann::json&) override { ++events; }
    std::atomic<std::uint64_t> events{0};
};

// Starts the task on the runtime and blocks the calling thread until its value arrives. The
// promise is shared because the waiting thread may return as soon as the value is set, while
// set_value is still finishing on the other thread.
template <class T>
T run_sync(core::Runtime& runtime, core::Task<T> task) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    // Task and promise are parameters, not captures: they then live in the coroutine frame, while
    // the lambda object itself is gone once this statement ends.
    core::asio::co_spawn(
        runtime.executor(),
        [](core::Task<T> t, std::shared_ptr<std::promise<T>> out) -> core::Task<void> {
            out->set_value(co_await std::move(t));
        }(std::move(task), promise),
        core::asio::detached);
    return future.get();
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes a copy to sort, and needs at least one value, which the run counts raised to 1 in parse
// ensure. An even count gives the mean of the middle two: 1, 2, 4, 9 gives 3.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Writes pseudo-random bytes from an xorshift generator with a fixed seed, so each bench run
// transfers the same content. The seed must not be 0, since the shifts and xors would then yield 0
// forever.
void write_pattern(const std::string& path, std::uint64_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> block(1 << 20);
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (std::uint64_t left = size; left > 0;) {
        for (auto& c : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            c = static_cast<char>(x);
        }
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
}

// `files` small files (1 to 8 KiB) in folders of 100.
std::uint64_t write_tree(const std::string& root, std::size_t files) {
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < files; ++i) {
        char folder[32];
        char name[32];
        std::snprintf(folder, sizeof folder, "d%03zu", i / 100);
        std::snprintf(name, sizeof name, "f%05zu.txt", i);
        fs::create_directories(fs::path(root) / folder);
        // The multiplier scatters the sizes over 1024 to 8191 bytes, the same on every bench run:
        // file 0 has 1024 bytes and file 1 has 1024 + 3505 = 4529.
        const std::size_t size = 1024 + (i * 2654435761u) % (7 * 1024);
        std::ofstream(fs::path(root) / folder / name, std::ios::binary) << std::string(size, static_cast<char>('a' + i % 26));
        bytes += size;
    }
    return bytes;
}

struct Tree {
    std::size_t files = 0;
    std::uint64_t bytes = 0;
};

// Counts regular files and their bytes, folders left out, and works for uploads too because the
// server writes to this machine's disk. A missing path sets ec and yields 0 files, which cannot
// match an expected copy.
Tree measure(const std::string& path) {
    Tree t;
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) return Tree{1, fs::file_size(path, ec)};
    for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_regular_file()) {
            ++t.files;
            t.bytes += it->file_size();
        }
    }
    return t;
}

void give_to_test_user(const std::string& path) {
    const passwd* pw = ::getpwnam(parlowen::testing::test_user);
    if (pw == nullptr || ::chown(path.c_str(), pw->pw_uid, pw->pw_gid) != 0) throw std::runtime_error("chown " + path);
}

// State shared by all the runs. The sshd pointer stays empty until main sets it up; the port is
// passed to the runs separately, since it may be the proxy's rather than the server's.
struct Env {
    std::string root;
    std::string key;
    std::unique_ptr<parlowen::testing::Sshd> sshd;
    core::Runtime runtime{0, 4};
    NullEmitter emitter;
};

enum class Way { up, down };

struct Case {
    const char* label;
    Way way;
    std::string local;   // source of an upload, target of a download
    std::string remote;  // target of an upload, source of a download
    bool tree;
};

// Our side: connect, log in, open the SFTP session and transfer, as the SFTP window does.
Status run_ours(Env& env, std::uint16_t port, Way way, const std::string& from, const std::string& to) {
    ssh::ConnectParams params;
    params.host = parlowen::testing::Sshd::host();
    params.port = port;
    params.user = parlowen::testing::test_user;
    params.auth = "key";
    params.key_path = env.key;
    auto connected = run_sync(env.runtime, ssh::connect_with_timeout(std::move(params)));
    if (!connected) return fail("connect: " + connected.error());
    auto client = run_sync(env.runtime, sftp::open_sftp(connected->handle));
    if (!client) return fail(client.error());
    const sftp::TransferEnv tenv{env.emitter, env.runtime, core::system_clock()};
    // The result is kept rather than returned at once, so that the client is shut down after a
    // failed transfer as well.
    Status done = way == Way::up ? run_sync(env.runtime, sftp::upload_path(tenv, **client, "bench", from, to))
                                 : run_sync(env.runtime, sftp::download_path(tenv, **client, "bench", from, to));
    (*client)->shutdown();
    return done;
}

// OpenSSH's side: `sftp -b` with one put or get, same key and cipher, no user configuration.
Status run_openssh(Env& env, std::uint16_t port, Way way, bool tree, const std::string& from, const std::string& to) {
    const std::string batch = env.root + "/batch";
    // A tree upload gives a line such as put -r "ROOT/src/tree" "ROOT/srv/tree-openssh-0"; the
    // quotes keep a path with spaces in one piece. The temporary stream closes at the end of the
    // statement, so the file is complete before sftp starts.
    std::ofstream(batch, std::ios::trunc) << (way == Way::up ? "put " : "get ") << (tree ? "-r " : "") << "\"" << from
                                          << "\" \"" << to << "\"\n";
    std::vector<std::string> args = {"sftp",
                                     "-q",
                                     "-b",
                                     batch,
                                     "-F",
                                     "/dev/null",
                                     "-o",
                                     "BatchMode=yes",
                                     "-o",
                                     "StrictHostKeyChecking=no",
                                     "-o",
                                     "UserKnownHostsFile=/dev/null",
                                     "-o",
                                     "IdentitiesOnly=yes",
                                     "-o",
                                     std::string("Ciphers=") + cipher,
                                     "-i",
                                     env.key,
                                     "-P",
                                     std::to_string(port),
                                     std::string(parlowen::testing::test_user) + "@" + parlowen::testing::Sshd::host()};
    // posix_spawnp takes mutable char pointers ending in a null. They point into the strings of
    // args, which must therefore stay unchanged until the spawn.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only stdout goes to /dev/null, which keeps sftp's output out of the result table; stderr is
    // inherited, so its errors still show.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "sftp", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, so errno is not consulted.
    if (rc != 0) return fail(std::string("spawn sftp: ") + std::strerror(rc));
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Death by a signal counts as failure, like a nonzero exit status, which sftp gives when a
    // batch command fails.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail("sftp -b failed");
    return {};
}

struct Result2 {
    double ours = 0;
    double openssh = 0;
    double run_ratio = 0;  // median of the runs' own ratios: steadier than a ratio of medians on a busy machine
    std::string note;
};

// Runs both clients in turn on one case and takes the medians. Only connect, login and transfer
// are timed; clearing the target and checking the copy happen outside the clock. A failed or
// incomplete run is written to the note but its time still counts, so a note marks a row whose
// figures include such a run.
Result2 run_case(Env& env, std::uint16_t port, const Case& c, int runs, const Tree& expected) {
    std::vector<double> ours;
    std::vector<double> theirs;
    std::string note;
    for (int run = 0; run < runs; ++run) {
        for (int turn = 0; turn < 2; ++turn) {
            // Alternate who goes first, so that neither always meets a warmer cache.
            const bool our_turn = (turn == 0) == (run % 2 == 0);
            // Each client and run gets a target of its own, such as srv/big-ours-0, while the
            // source is shared.
            const std::string suffix = std::string(our_turn ? "-ours-" : "-openssh-") + std::to_string(run);
            const std::string target = (c.way == Way::up ? c.remote : c.local) + suffix;
            const std::string& from = c.way == Way::up ? c.local : c.remote;
            std::error_code ec;
            fs::remove_all(target, ec);
            const auto start = std::chrono::steady_clock::now();
            Status done = our_turn ? run_ours(env, port, c.way, from, target)
                                   : run_openssh(env, port, c.way, c.tree, from, target);
            const double took = seconds_since(start);
            const Tree got = measure(target);
            if (!done) {
                note += std::string(our_turn ? " ours: " : " openssh: ") + done.error();
            } else if (got.files != expected.files || got.bytes != expected.bytes) {
                note += std::string(our_turn ? " ours" : " openssh") + ": incomplete copy";
            }
            (our_turn ? ours : theirs).push_back(took);
            fs::remove_all(target, ec);
        }
    }
    std::vector<double> ratios;
    // Each run adds one time to both lists, so equal indexes belong together; above 1 means ours
    // was faster. With ours at 1, 2, 3 s and theirs at 3, 2, 4 s the ratios are 3, 1 and 1.33,
    // median 1.33, while the medians 3 and 2 would give 1.5.
    for (std::size_t i = 0; i < ours.size() && i < theirs.size(); ++i) ratios.push_back(theirs[i] / ours[i]);
    return Result2{median(ours), median(theirs), median(ratios), note};
}

}  // namespace

int main(int argc, char** argv) try {
    const Options opt = parse(argc, argv);
    // A missing account ends with status 0, so a caller sees a skip and not a failure.
    if (!parlowen::testing::test_user_exists()) {
        std::printf("skipped: the test account %s is missing (run scripts/test-users.sh as root)\n",
                    parlowen::testing::test_user);
        return 0;
    }
    // mkdtemp writes the unique name over the X's in this string, so tmpl holds the real path from
    // then on. It creates the folder for its owner alone; the chmod lets the test account pass
    // through to what lies below.
    std::string tmpl = (fs::temp_directory_path() / "parlowen-bench-sftp-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    ::chmod(tmpl.c_str(), 0755);
    // known_hosts of our side lands in a private configuration folder (set before any thread).
    ::setenv("XDG_CONFIG_HOME", (tmpl + "/config").c_str(), 1);
    Env env;
    env.root = tmpl;

    const std::string src = env.root + "/src";
    const std::string srv = env.root + "/srv";  // where uploads go: the test account's
    const std::string dl = env.root + "/dl";    // where downloads go
    fs::create_directories(src);
    fs::create_directories(srv);
    fs::create_directories(dl);
    // Only srv changes hands: uploads are written under the test account's login, while src need
    // only be readable by it and dl is written on the client's side.
    give_to_test_user(srv);
    fs::permissions(src, fs::perms(0755));
    fs::permissions(dl, fs::perms(0755));

    std::printf("preparing %llu MiB file and %zu small files...\n", static_cast<unsigned long long>(opt.mib), opt.files);
    std::fflush(stdout);
    const std::uint64_t big_bytes = opt.mib << 20;
    write_pattern(src + "/big", big_bytes);
    const std::uint64_t tree_bytes = write_tree(src + "/tree", opt.files);
    ::system(("chmod -R a+rX " + src).c_str());

    env.key = env.root + "/id_ed25519";
    env.sshd = std::make_unique<parlowen::testing::Sshd>();
    // The server accepts this one cipher, so our client, which names none in its parameters, has
    // to settle on the same one as sftp. The line is set before restart so that the restarted
    // server runs with it.
    env.sshd->set_extra_config(std::string("Ciphers ") + cipher + "\n");
    env.sshd->restart({parlowen::testing::HostKeyType::ed25519});
    env.sshd->authorize_key(parlowen::testing::make_key_pair(env.key));

    const Tree big{1, big_bytes};
    const Tree tree{opt.files, tree_bytes};
    char big_label[64];
    char tree_label[64];
    std::snprintf(big_label, sizeof big_label, "%llu MiB file", static_cast<unsigned long long>(opt.mib));
    std::snprintf(tree_label, sizeof tree_label, "%zu small files", opt.files);
    // The server shares this disk, so the files under src are the source of the uploads and, as
    // remote paths, of the downloads. Each case is paired with the file count and bytes a full
    // copy must have.
    const std::vector<std::pair<Case, Tree>> cases = {
        {Case{big_label, Way::up, src + "/big", srv + "/big", false}, big},
        {Case{big_label, Way::down, dl + "/big", src + "/big", false}, big},
        {Case{tree_label, Way::up, src + "/tree", srv + "/tree", true}, tree},
        {Case{tree_label, Way::down, dl + "/tree", src + "/tree", true}, tree},
    };

    std::printf("SFTP transfers, ours against OpenSSH sftp -b (%s), each side's median time incl. connect\n", cipher);
    std::printf("%-9s %-5s %-18s %10s %10s %11s %11s %7s %9s\n", "link", "way", "what", "ours s", "openssh s",
                "ours MB/s", "ossh MB/s", "ratio", "run ratio");
    struct Link {
        const char* key;  // for --only
        int delay_ms;     // each way; 0 is loopback
        bool small_files;
    };
    std::vector<Link> links = {{"loopback", 0, true}, {"delay", opt.delay_ms, true}};
    if (opt.far_ms > 0) links.push_back({"far", opt.far_ms, false});
    for (const Link& link : links) {
        if (!opt.only.empty() && opt.only != link.key) continue;
        // Decided by key and not by delay, so "--delay-ms 0" still runs through the proxy and
        // shows the cost of the relay itself.
        const bool delayed = std::string_view(link.key) != "loopback";
        std::unique_ptr<bench::DelayProxy> proxy;
        if (delayed) proxy = std::make_unique<bench::DelayProxy>(env.sshd->port(), std::chrono::milliseconds(link.delay_ms));
        const std::uint16_t port = delayed ? proxy->port() : env.sshd->port();
        const std::string name = delayed ? "+" + std::to_string(link.delay_ms) + "ms" : "loopback";
        for (const auto& [c, expected] : cases) {
            if (c.tree && !link.small_files) continue;
            const auto r = run_case(env, port, c, delayed ? opt.delay_runs : opt.runs, expected);
            // Rates count in units of a million bytes: 256 MiB is 268.4 MB, so a time of 2 s gives
            // 134.2 MB/s.
            const double mb = static_cast<double>(expected.bytes) / 1e6;
            // The ratio column divides the median times, theirs by ours, since the bytes cancel
            // out.
            std::printf("%-9s %-5s %-18s %10.2f %10.2f %11.1f %11.1f %7.2f %9.2f%s\n", name.c_str(),
                        c.way == Way::up ? "up" : "down", c.label, r.ours, r.openssh, mb / r.ours, mb / r.openssh,
                        r.openssh / r.ours, r.run_ratio, r.note.c_str());
            std::fflush(stdout);
        }
    }
    std::printf("ratio: our throughput over OpenSSH's (targets: at least 1.0 through a proxy, 0.9 on loopback)\n");
    // The server stops before its folders are deleted under it. Removal errors go to ec and are
    // ignored, as the results are already printed.
    env.sshd.reset();
    std::error_code ec;
    fs::remove_all(env.root, ec);
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "bench_sftp: %s\n", e.what());
    return 1;
}
