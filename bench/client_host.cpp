/*
 * Plays the receiving page for the benchmarks. Emitters and bind() only append items to a queue
 * under the mutex; one client thread takes them out in order, decodes output, updates the
 * per-session figures and calls the acknowledgement callback. The waiting and query methods read
 * those figures under the same mutex from other threads. Because output and binds pass through the
 * one queue, each decoded byte is acknowledged either on arrival or at the bind, not both. The CPU
 * helper at the end subtracts this thread's share from the process's.
 */
#include "client_host.hpp"

#include "bench_env.hpp"

#include <pthread.h>

#include <array>

namespace parlowen::bench {

namespace {

constexpr std::array<std::int8_t, 256> make_table() {
    std::array<std::int8_t, 256> t{};
    // -1 marks a character outside the alphabet, '=' included; the element type must stay signed
    // for the check in the decoder.
    for (auto& v : t) v = -1;
    constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}
constexpr auto kTable = make_table();

}  // namespace

// Empty text decodes to no bytes and succeeds. After a false return the contents of `out` mean
// nothing and must not be used.
bool decode_base64(std::string_view text, std::vector<std::uint8_t>& out) {
    out.clear();
    if (text.size() % 4 != 0) return false;
    out.resize(text.size() / 4 * 3);
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t o = 0;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const int a = kTable[in[i]], b = kTable[in[i + 1]];
        int c = kTable[in[i + 2]], d = kTable[in[i + 3]];
        const bool last = i + 4 == text.size();
        std::size_t keep = 3;
        // Padding counts only at the end of the last group; anywhere else '=' looks up as -1 and
        // fails. "QQ==" has a = b = 16, so v is 0x410000 and only the byte 0x41 is kept.
        if (last && in[i + 3] == '=') {
            keep = in[i + 2] == '=' ? 1 : 2;
            if (keep == 1) c = 0;
            d = 0;
        }
        // One negative value sets the sign bit of the OR, so a single test covers all four
        // characters.
        if ((a | b | c | d) < 0) return false;
        const std::uint32_t v = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6) | std::uint32_t(d);
        out[o] = static_cast<std::uint8_t>(v >> 16);
        out[o + 1] = static_cast<std::uint8_t>(v >> 8);
        out[o + 2] = static_cast<std::uint8_t>(v);
        o += keep;
    }
    out.resize(o);
    return true;
}

// thread_ is declared after the queue, mutex and session map, so those exist when run() starts.
// The clock members come later still, so the client thread must not touch them.
ClientHost::ClientHost(Ack ack) : ack_(std::move(ack)), thread_([this] { run(); }) {
    has_cpu_clock_ = ::pthread_getcpuclockid(thread_.native_handle(), &cpu_clock_) == 0;
}

ClientHost::~ClientHost() {
    // Stop queues behind what is already there, so pending items are still handled, and the
    // callback may still be called, before the join returns.
    push({Kind::Stop, {}, {}});
    thread_.join();
}

void ClientHost::emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) {
    if (label != "main") return;
    const nlohmann::json* obj = &payload;
    nlohmann::json parsed;
    if (payload.is_string()) {  // pre-built JSON text carried as a string
        // Parsing without exceptions yields a discarded value on bad text; it is no object, so
        // text_of then returns empty strings.
        parsed = nlohmann::json::parse(payload.get_ref<const std::string&>(), nullptr, false);
        obj = &parsed;
    }
    auto text_of = [&](const char* key) -> std::string {
        if (!obj->is_object()) return {};
        auto it = obj->find(key);
        return it != obj->end() && it->is_string() ? it->get<std::string>() : std::string{};
    };
    if (event == "ssh-data") {
        push({Kind::Data, text_of("sessionId"), text_of("b64")});
    } else if (event == "ssh-closed") {
        push({Kind::Closed, text_of("sessionId"), text_of("reason")});
    }
}

void ClientHost::emit_all(std::string_view, const nlohmann::json&) {}

void ClientHost::bind(const std::string& session_id) { push({Kind::Bind, session_id, {}}); }

void ClientHost::push(Item item) {
    {
        std::lock_guard l(mu_);
        // Stamped on arrival rather than after handling, and for binds too; wait_quiet() therefore
        // says nothing about items still queued.
        last_event_ = Clock::now();
        queue_.push_back(std::move(item));
    }
    cv_.notify_one();
}

void ClientHost::run() {
    std::vector<std::uint8_t> scratch;
    for (;;) {
        Item item;
        {
            // The lock covers only the removal, so emitters can go on queueing while an item is
            // decoded.
            std::unique_lock l(mu_);
            cv_.wait(l, [&] { return !queue_.empty(); });
            item = std::move(queue_.front());
            queue_.pop_front();
        }
        if (item.kind == Kind::Stop) return;
        handle(item, scratch);
    }
}

void ClientHost::handle(Item& item, std::vector<std::uint8_t>& scratch) {
    std::uint64_t to_ack = 0;
    if (item.kind == Kind::Data) {
        const auto received = Clock::now();
        const bool ok = decode_base64(item.text, scratch);
        const auto delivered = Clock::now();
        std::lock_guard l(mu_);
        Session& s = sessions_[item.id];
        if (!ok) {
            ++s.view.bad_events;
            return;
        }
        if (s.view.events == 0) {
            s.view.first = received;
        } else {
            // Measured from the end of the previous decode to the start of this one: delivered at
            // 10 ms, next received at 25 ms, gap 15 ms. Decoding time is left out.
            s.view.longest_gap_s = std::max(s.view.longest_gap_s, std::chrono::duration<double>(received - s.view.last).count());
        }
        s.view.last = delivered;
        ++s.view.events;
        s.view.bytes += scratch.size();
        if (s.bound) {
            to_ack = scratch.size();
        } else {
            s.unacked += scratch.size();
        }
    } else if (item.kind == Kind::Bind) {
        std::lock_guard l(mu_);
        Session& s = sessions_[item.id];
        s.bound = true;
        // Chunks of 100 and 200 bytes before the bind give one acknowledgement of 300. Clearing
        // the count makes a repeated bind acknowledge nothing.
        to_ack = s.unacked;
        s.unacked = 0;
    } else {  // Closed
        {
            std::lock_guard l(mu_);
            Session& s = sessions_[item.id];
            // A second close for the same id replaces the reason but is not counted again.
            if (!s.view.closed_reason) ++closed_;
            s.view.closed_reason = item.text;
        }
        done_cv_.notify_all();
        return;
    }
    // Called with the mutex released, so the callback may use this object's methods without
    // deadlock.
    if (to_ack > 0) ack_(item.id, to_ack);
}

std::optional<ClientHost::SessionView> ClientHost::session(const std::string& session_id) {
    std::lock_guard l(mu_);
    auto it = sessions_.find(session_id);
    if (it == sessions_.end()) return std::nullopt;
    return it->second.view;
}

std::optional<std::string> ClientHost::wait_closed(const std::string& session_id, std::chrono::milliseconds timeout) {
    std::unique_lock l(mu_);
    std::optional<std::string> reason;
    // The predicate runs before the first wait, so a session already closed returns at once; a
    // timeout leaves the reason empty.
    done_cv_.wait_for(l, timeout, [&] {
        auto it = sessions_.find(session_id);
        if (it != sessions_.end()) reason = it->second.view.closed_reason;
        return reason.has_value();
    });
    return reason;
}

std::size_t ClientHost::wait_closed_count(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock l(mu_);
    done_cv_.wait_for(l, timeout, [&] { return closed_ >= count; });
    return closed_;
}

bool ClientHost::wait_quiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    for (;;) {
        Clock::time_point last;
        {
            std::lock_guard l(mu_);
            last = last_event_;
        }
        const auto now = Clock::now();
        if (now - last >= quiet) return true;
        if (now >= end) return false;
        // Sleeps to the earliest moment that could be quiet, or to the deadline. With quiet = 200
        // ms and the last event 50 ms ago it sleeps 150 ms, then looks again, as new events push
        // the moment back.
        std::this_thread::sleep_for(std::min<Clock::duration>(last + quiet - now, end - now));
    }
}

void ClientHost::forget(const std::string& session_id) {
    std::lock_guard l(mu_);
    auto it = sessions_.find(session_id);
    if (it == sessions_.end()) return;
    // Keeps closed_ equal to the number of closed sessions still in the map.
    if (it->second.view.closed_reason) --closed_;
    sessions_.erase(it);
}

double ClientHost::cpu_s() const { return has_cpu_clock_ ? cpu_seconds(cpu_clock_) : 0; }

BackEndCpu::BackEndCpu(const ClientHost& page)
    : page_(page), process_(process_cpu_s()), caller_(thread_cpu_s()), page_start_(page.cpu_s()) {}

// Must run on the thread that built the object, because thread_cpu_s() reads the caller's clock. A
// process total of 3.0 s, less 0.2 s here and 0.8 s for the page, leaves 2.0 s.
double BackEndCpu::seconds() const {
    return (process_cpu_s() - process_) - (thread_cpu_s() - caller_) - (page_.cpu_s() - page_start_);
}

}  // namespace parlowen::bench
