// The benchmark's window host: it stands in for the page. Events emitted to "main" are handed,
// in order, to one client thread (the page runs apart from the back end too), which decodes the
// base64 of every "ssh-data", counts the bytes and acknowledges them at once through the
// acknowledgement callback. Output of a session id that is not bound yet (its `local_connect`
// has not replied) is counted and acknowledged when the id is bound, as the page does when a
// pane binds.
#pragma once

#include "command/window_host.hpp"

#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace parlowen::bench {

class ClientHost final : public app::WindowHost {
public:
    using Clock = std::chrono::steady_clock;
    // Acknowledges `bytes` of the session's output; called on the client thread.
    using Ack = std::function<void(const std::string& session_id, std::uint64_t bytes)>;

    struct SessionView {
        std::uint64_t bytes = 0;
        std::uint64_t events = 0;
        std::uint64_t bad_events = 0;     // payload without a decodable "b64"
        Clock::time_point first{}, last{};  // first and last delivery of output
        double longest_gap_s = 0;         // between two deliveries: a stall shows here
        std::optional<std::string> closed_reason;
        double first_to_last_s() const { return std::chrono::duration<double>(last - first).count(); }
    };

    explicit ClientHost(Ack ack);
    ~ClientHost() override;

    // The id has reached the "page": its output from now on is acknowledged at once, and what
    // came before is acknowledged now.
    void bind(const std::string& session_id);

    std::optional<SessionView> session(const std::string& session_id);
    // Until "ssh-closed" for the id was handled by the client, or the time is up.
    std::optional<std::string> wait_closed(const std::string& session_id, std::chrono::milliseconds timeout);
    // Until `count` sessions have closed, or the time is up; returns how many have.
    std::size_t wait_closed_count(std::size_t count, std::chrono::milliseconds timeout);
    // Until no event has arrived for `quiet`, or `timeout` passed; returns whether it went quiet.
    bool wait_quiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout);
    void forget(const std::string& session_id);
    // CPU time the client thread (the stand-in page) has used so far.
    double cpu_s() const;

    // Emitter
    void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) override;
    void emit_all(std::string_view event, const nlohmann::json& payload) override;
    // WindowHost: a single window "main" that is always there.
    std::vector<std::string> window_labels() override { return {"main"}; }
    bool has_window(std::string_view label) override { return label == "main"; }
    Status create_window(const app::WindowSpec&) override { return fail("window exists"); }
    Status unminimize(std::string_view) override { return {}; }
    Status focus(std::string_view) override { return {}; }
    Status destroy(std::string_view) override { return {}; }

private:
    enum class Kind { Data, Closed, Bind, Stop };
    struct Item {
        Kind kind;
        std::string id;
        std::string text;  // base64 for Data, the reason for Closed
    };
    struct Session {
        SessionView view;
        bool bound = false;
        std::uint64_t unacked = 0;  // output that came before the id was bound
    };

    void push(Item item);
    void run();
    void handle(Item& item, std::vector<std::uint8_t>& scratch);

    Ack ack_;
    std::mutex mu_;
    std::condition_variable cv_;       // items for the client thread
    std::condition_variable done_cv_;  // closes handled, events seen
    std::deque<Item> queue_;
    std::unordered_map<std::string, Session> sessions_;
    std::size_t closed_ = 0;
    Clock::time_point last_event_ = Clock::now();
    std::thread thread_;
    clockid_t cpu_clock_{};
    bool has_cpu_clock_ = false;
};

// The back end's CPU time over a stretch of a run, from construction to seconds(): the
// process's, less the calling thread's (the benchmark's driver, which mostly waits) and the
// stand-in page's. Threads that ended meanwhile (a connection's) are counted.
class BackEndCpu {
public:
    explicit BackEndCpu(const ClientHost& page);
    double seconds() const;

private:
    const ClientHost& page_;
    double process_, caller_, page_start_;
};

// Strict standard base64 with padding into `out`; false on anything else.
bool decode_base64(std::string_view text, std::vector<std::uint8_t>& out);

}  // namespace parlowen::bench
