// Interactive SSH sessions opened and closed by the hundred against a real sshd on 127.0.0.1: the
// process keeps the same descriptors and threads, and its heap does not grow with them.
#include "ssh/session.hpp"

#include "app/fake_host.hpp"
#include "session/commands.hpp"
#include "session/session_manager.hpp"
#include "ssh/connect_support.hpp"
#include "support/eventually.hpp"
#include "support/call_command.hpp"
#include "support/temp_dir.hpp"

#include <cstddef>
#include <cstdint>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <vector>

namespace parlowen::ssh {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::size_t entries_in(const char* dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
    return n;
}

// What each open descriptor is ("socket:[…]", "anon_inode:[eventfd]", a path), for the report of
// a leak.
std::map<std::string, int> descriptor_kinds() {
    std::map<std::string, int> kinds;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        std::string target = fs::read_symlink(e.path(), ec).string();
        if (const auto bracket = target.find('['); bracket != std::string::npos && target.starts_with("socket")) {
            target.resize(bracket);
        }
        ++kinds[target];
    }
    return kinds;
}

// Bytes the program has allocated and not freed.
std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}

// Counts what the sessions send and keeps only their ends, so that the host itself holds nothing
// that grows with the number of sessions.
class CountingHost final : public testing::FakeHost {
public:
    void emit_to(std::string_view, std::string_view event, const nlohmann::json& payload) override {
        if (event != "ssh-closed") return;
        std::lock_guard l(mu);
        closed.push_back(payload["sessionId"].get<std::string>());
    }
    void emit_all(std::string_view, const nlohmann::json&) override {}

    std::size_t closed_count() {
        std::lock_guard l(mu);
        return closed.size();
    }
    std::vector<std::string> closed;
};

class SessionCycles : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::test_user_exists()) GTEST_SKIP() << "no test account (scripts/test-users.sh)";
        sshd_ = std::make_unique<testing::Sshd>();
        sshd_->authorize_key(testing::make_key_pair(key_dir_.path() / "id_ed25519"));
        host_.windows = {"main"};
        app_.services().sessions = table_;
    }
    void TearDown() override { runtime_.shutdown(); }

    template <class A>
    app::CommandResult call(app::AsyncBody<A> body, std::string name, A args) {
        return parlowen::testing::call_async(app_, body, std::move(args), std::move(name));
    }

    // `count` sessions opened `at_once` at a time, each closed as soon as it is up.
    void cycle(int count, int at_once) {
        const json params = {{"host", testing::Sshd::host()},
                             {"port", sshd_->port()},
                             {"user", testing::test_user},
                             {"auth", "key"},
                             {"keyPath", (key_dir_.path() / "id_ed25519").string()}};
        for (int done = 0; done < count; done += at_once) {
            const std::size_t closed_before = host_.closed_count();
            std::vector<std::future<app::CommandResult>> opening;
            for (int i = 0; i < at_once && done + i < count; ++i) {
                opening.push_back(std::async(std::launch::async, [&] {
                    return call(cmd_ssh_connect, "ssh_connect", {.params = params});
                }));
            }
            for (auto& f : opening) {
                auto id = f.get();
                ASSERT_TRUE(id.ok()) << id.error();
                call(session::cmd_ssh_disconnect, "ssh_disconnect", {.session_id = id->get<std::string>()});
            }
            ASSERT_TRUE(testing::eventually([&] { return host_.closed_count() == closed_before + opening.size(); }));
        }
        std::lock_guard l(host_.mu);
        host_.closed.clear();
    }

    // What the process holds, once the connections' threads have ended.
    struct Holdings {
        std::size_t fds = 0;
        std::size_t threads = 0;
        std::size_t heap = 0;
        std::map<std::string, int> kinds;
    };
    // The last connection may let go of its descriptors a moment after its thread has ended.
    Holdings settle(std::size_t threads_at_most, std::size_t fds_at_most = SIZE_MAX) {
        EXPECT_TRUE(testing::eventually([&] { return entries_in("/proc/self/task") <= threads_at_most; }))
            << entries_in("/proc/self/task") << " threads";
        (void)testing::eventually([&] { return entries_in("/proc/self/fd") <= fds_at_most; });
#if !defined(__SANITIZE_ADDRESS__)
        malloc_trim(0);
#endif
        return {entries_in("/proc/self/fd"), entries_in("/proc/self/task"), heap_in_use(), descriptor_kinds()};
    }

    testing::ConfigHome home_;
    testing::TempDir key_dir_;
    std::unique_ptr<testing::Sshd> sshd_;
    core::Runtime runtime_{2, 2};
    CountingHost host_;
    app::App app_{runtime_, host_};
    std::shared_ptr<session::SessionManager> table_ = std::make_shared<session::SessionManager>();
};

// A thousand cycles take minutes (each a full key exchange and sign-in against sshd), so the
// suite runs a hundred, which shows a leak of one descriptor or thread a session as plainly;
// PARLOWEN_SESSION_CYCLES=1000 runs the full count.
int cycles_to_run() {
    const char* wanted = std::getenv("PARLOWEN_SESSION_CYCLES");
    const int n = wanted != nullptr ? std::atoi(wanted) : 0;
    return n > 0 ? n : 100;
}

TEST_F(SessionCycles, OpeningAndClosingSessionsLeavesNothingBehind) {
    const int cycles = cycles_to_run();
    constexpr int kAtOnce = 8;
    // The first sessions make what lives for the whole process (libssh's and OpenSSL's own).
    const std::size_t threads = entries_in("/proc/self/task");
    cycle(2 * kAtOnce, kAtOnce);
    const Holdings before = settle(threads);

    const auto start = std::chrono::steady_clock::now();
    cycle(cycles, kAtOnce);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    const Holdings after = settle(threads, before.fds);

    // At most as many: a descriptor that another part of the process had open for a moment when
    // `before` was taken may be gone by now.
    EXPECT_LE(after.fds, before.fds) << ::testing::PrintToString(before.kinds) << " -> "
                                     << ::testing::PrintToString(after.kinds);
    EXPECT_LE(after.threads, before.threads);
    // The allocator's per-thread caches and arenas keep a little more after each round (about a
    // kilobyte a session at first, less and less as they fill). Anything that a session leaves
    // for good is far bigger: a connection holds a 64 KiB read buffer, libssh's session and its
    // keys several kilobytes more.
    const std::size_t allowed = 64 * 1024 + 2048 * static_cast<std::size_t>(cycles);
    EXPECT_LT(after.heap, before.heap + allowed) << before.heap << " -> " << after.heap;
    std::printf("%d SSH sessions opened and closed in %lld ms; descriptors %zu -> %zu, threads %zu -> %zu, heap %zu -> %zu bytes\n",
                cycles, static_cast<long long>(took.count()), before.fds, after.fds, before.threads, after.threads,
                before.heap, after.heap);
}

}  // namespace
}  // namespace parlowen::ssh
