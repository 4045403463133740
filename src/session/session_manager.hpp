// Terminal sessions as the rest of the program sees them: the table of running sessions (SSH and
// local share it), the message type of a session's command channel, the acknowledgement-based
// flow control of its output, and the two events that carry output and the end to the page.
//
// How a session owner uses this (local shells and SSH sessions alike):
//   1. The opener makes the id, `auto [tx, rx] = CommandChannel::make()` and a FlowControl,
//      starts its writer (owning rx) and its output producer, and hands id, tx and flow back.
//   2. The command calls register_session(table, id, tx, flow) and replies the id. The session may
//      already have ended by then; the table then drops what it is given.
//   3. Per output batch the producer calls emit_ssh_data, adds the batch size to flow->pending
//      (fetch_add), then co_awaits wait_for_ack(flow), then wait_for_page(emitter): output goes
//      on only while the host has room for it (a page that stopped taking events holds it).
//   4. At the end: emit_ssh_closed(reason), then remove_session(table, id), once.
// A writer whose input side fails (the terminal stops taking bytes) must close its receiver
// (rx.close(), or destroy it): later ssh_send / ssh_resize then answer "session closed" instead
// of queueing keystrokes that nobody will ever write.
#pragma once

#include "command/window_host.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "core/sync.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace parlowen::session {

// ---- The command channel -------------------------------------------------------------------

// Input for the session, written as it is.
struct Data {
    std::vector<std::uint8_t> bytes;
};
// New terminal size in character cells.
struct Resize {
    std::uint32_t cols = 0;
    std::uint32_t rows = 0;
};
// The user closed the session.
struct Close {};

using SessionCommand = std::variant<Data, Resize, Close>;

// One per session: unbounded, many senders, one receiver (the session's writer), in order.
using CommandChannel = core::Channel<SessionCommand>;
using CommandSender = CommandChannel::Sender;
using CommandReceiver = CommandChannel::Receiver;

// ---- Flow control --------------------------------------------------------------------------

// The producer stops at this many unacknowledged bytes...
inline constexpr std::int64_t flow_high_mark = 4 * 1024 * 1024;
// ...and goes on once acknowledgements bring them below this.
inline constexpr std::int64_t flow_low_mark = 1024 * 1024;
// A wait with no acknowledgement for this long forgets what is unacknowledged and goes on, so a
// page that stopped acknowledging (reloaded, hidden, gone) cannot stall a session for ever.
inline constexpr std::chrono::milliseconds flow_ack_step{500};
// How many ids of sessions that ended before their registration the table remembers.
inline constexpr std::size_t closed_ids_kept = 256;

// Shared (std::shared_ptr) between the table and the session's output producer.
struct FlowControl {
    // Woken (all waiters, no permit kept) by every acknowledgement.
    core::Notify notify;
    // Bytes emitted to the page and not yet acknowledged. Changed only atomically; never negative.
    std::atomic<std::int64_t> pending{0};
};

// ---- The table -----------------------------------------------------------------------------

// Touched only under the table's lock (SessionManager::lock).
struct SessionMaps {
    std::unordered_map<std::string, CommandSender> senders;
    std::unordered_map<std::string, std::shared_ptr<FlowControl>> flows;
    // Ids whose end was processed while no sender was registered for them: a registration that
    // arrives later is dropped.
    std::unordered_set<std::string> closed;
    // The ids in the order they entered `closed`; bounded by closed_ids_kept. May still hold an
    // id that a late registration took out of `closed` until it is evicted.
    std::deque<std::string> closed_order;
};

// The application-wide table of running terminal sessions. The lock is held for one lookup,
// insertion or removal (plus a non-blocking send or wake-up) and across no other wait.
class SessionManager {
public:
    // The maps, owned for as long as this lives (or until unlock()).
    class Locked {
    public:
        SessionMaps* operator->() const noexcept { return maps_; }
        SessionMaps& operator*() const noexcept { return *maps_; }
        void unlock() noexcept { guard_.unlock(); }

    private:
        friend class SessionManager;
        Locked(core::AsyncMutex::Guard guard, SessionMaps& maps) : guard_(std::move(guard)), maps_(&maps) {}
        core::AsyncMutex::Guard guard_;
        SessionMaps* maps_;
    };

    SessionManager() = default;
    SessionManager(const SessionManager&) = delete;
    SessionManager& operator=(const SessionManager&) = delete;

    core::Task<Locked> lock();

private:
    core::AsyncMutex mu_;
    SessionMaps maps_;
};

// What the I/O of a session (its output producer, its writer, its end) needs of the application:
// where its events go, the runtime its tasks and waits run on, and the table it leaves at the end.
struct SessionServices {
    app::Emitter& emitter;
    core::Runtime& runtime;
    SessionManager& sessions;
};

// Enters the session, or, when its end was processed already, drops the sender and the flow
// (which closes the channel when that was its last sender). An entry under the same id is
// replaced.
core::Task<void> register_session(SessionManager& table, std::string id, CommandSender sender,
                                  std::shared_ptr<FlowControl> flow);

// What a session's opener (local shell or SSH) hands to its connect command.
struct OpenedSession {
    std::string id;
    CommandSender sender;
    std::shared_ptr<FlowControl> flow;
};

// The end of a connect command: registers the opened session and gives back its id.
core::Task<std::string> register_opened(SessionManager& table, OpenedSession opened);

// Takes the session out of the table; when no sender was registered, remembers the id so that a
// registration arriving later is dropped (the last closed_ids_kept such ids).
core::Task<void> remove_session(SessionManager& table, std::string id);

// Returns when output may continue: at once below flow_high_mark; otherwise once acknowledgements
// bring `pending` below flow_low_mark, or after flow_ack_step without an acknowledgement (then
// `pending` is set to 0). Each acknowledgement starts a new step.
core::Task<void> wait_for_ack(std::shared_ptr<FlowControl> flow, core::Clock& clock = core::system_clock());

// Lowers `pending` by `bytes`, never below 0 (one compare-and-swap loop, so it stays whole
// beside the producer's add and the reset of wait_for_ack), then wakes every task waiting on
// `notify` at this moment. What ssh_ack does for a registered session.
void acknowledge(FlowControl& flow, std::uint64_t bytes);

// Completes once the window that shows terminal output has room for more (app::Emitter::
// has_room): at once while it has. Acknowledgements bound what a page that reads but lags
// behind is sent; this bounds what the host holds for a page that takes nothing at all, whose
// acknowledgements have stopped and whose sessions the ack step would let go on.
core::Task<void> wait_for_page(app::Emitter& emitter);

// ---- Events (to the window "main" only; callable from any thread; never fail) ---------------

// The window that every session's events go to.
inline constexpr std::string_view output_window = "main";

inline constexpr std::string_view reason_eof = "eof";                    // end of file
inline constexpr std::string_view reason_closed = "closed";              // channel closed or lost
inline constexpr std::string_view reason_disconnected = "disconnected";  // the user closed it

// "ssh-data" {"sessionId", "b64"}. Does not touch any FlowControl.
void emit_ssh_data(app::Emitter& emitter, std::string_view id, std::span<const std::uint8_t> bytes);
// "ssh-closed" {"sessionId", "reason"}.
void emit_ssh_closed(app::Emitter& emitter, std::string_view id, std::string_view reason);

}  // namespace parlowen::session
