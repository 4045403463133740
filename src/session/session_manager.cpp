#include "session/session_manager.hpp"

#include "core/text.hpp"

#include <nlohmann/json.hpp>

#include <utility>

namespace parlowen::session {

core::Task<SessionManager::Locked> SessionManager::lock() {
    auto guard = co_await mu_.lock();
    co_return Locked(std::move(guard), maps_);
}

core::Task<void> register_session(SessionManager& table, std::string id, CommandSender sender,
                                  std::shared_ptr<FlowControl> flow) {
    // What the table lets go of is dropped after the lock is released.
    CommandSender replaced_sender;
    std::shared_ptr<FlowControl> replaced_flow;
    {
        auto maps = co_await table.lock();
        if (maps->closed.erase(id) > 0) {
            // The session ended before it got here. Dropping the sender lets a writer that still
            // runs see the end of its commands.
            maps.unlock();
            sender = CommandSender();
            flow.reset();
            co_return;
        }
        replaced_flow = std::exchange(maps->flows[id], std::move(flow));
        replaced_sender = std::exchange(maps->senders[id], std::move(sender));
    }
}

core::Task<std::string> register_opened(SessionManager& table, OpenedSession opened) {
    std::string id = opened.id;
    co_await register_session(table, std::move(opened.id), std::move(opened.sender), std::move(opened.flow));
    co_return id;
}

core::Task<void> remove_session(SessionManager& table, std::string id) {
    CommandSender sender;
    std::shared_ptr<FlowControl> flow;
    auto maps = co_await table.lock();
    if (auto it = maps->flows.find(id); it != maps->flows.end()) {
        flow = std::move(it->second);
        maps->flows.erase(it);
    }
    if (auto it = maps->senders.find(id); it != maps->senders.end()) {
        sender = std::move(it->second);
        maps->senders.erase(it);
        co_return;
    }
    // Ended with nobody registered: the registration may still be on its way.
    if (!maps->closed.insert(id).second) co_return;
    maps->closed_order.push_back(std::move(id));
    while (maps->closed_order.size() > closed_ids_kept) {
        maps->closed.erase(maps->closed_order.front());
        maps->closed_order.pop_front();
    }
}

core::Task<void> wait_for_ack(std::shared_ptr<FlowControl> flow, core::Clock& clock) {
    if (flow->pending.load() < flow_high_mark) co_return;
    for (;;) {
        // Registered before the read, so an acknowledgement landing in between still wakes us.
        auto waiter = flow->notify.prepare();
        if (flow->pending.load() < flow_low_mark) co_return;
        auto woken_task = waiter.wait();
        const bool woken = co_await core::with_timeout(clock, flow_ack_step, std::move(woken_task));
        if (!woken) {
            flow->pending.store(0);
            co_return;
        }
    }
}

void acknowledge(FlowControl& flow, std::uint64_t bytes) {
    auto old = flow.pending.load();
    for (;;) {
        const auto next = old > 0 && static_cast<std::uint64_t>(old) > bytes ? old - static_cast<std::int64_t>(bytes)
                                                                             : std::int64_t{0};
        if (flow.pending.compare_exchange_weak(old, next)) break;
    }
    flow.notify.notify_all();
}

// The emitter takes a json value, whose objects keep their members sorted by key; the page reads
// the members by name, so their order on the wire does not matter to it.
void emit_ssh_data(app::Emitter& emitter, std::string_view id, std::span<const std::uint8_t> bytes) {
    nlohmann::json payload = nlohmann::json::object();
    payload["sessionId"] = std::string(id);
    payload["b64"] = core::base64_encode(bytes);
    emitter.emit_to(output_window, "ssh-data", payload);
}

void emit_ssh_closed(app::Emitter& emitter, std::string_view id, std::string_view reason) {
    nlohmann::json payload = nlohmann::json::object();
    payload["sessionId"] = std::string(id);
    payload["reason"] = std::string(reason);
    emitter.emit_to(output_window, "ssh-closed", payload);
}

core::Task<void> wait_for_page(app::Emitter& emitter) {
    if (emitter.has_room(output_window)) co_return;
    co_await emitter.wait_for_room(std::string(output_window));
}

}  // namespace parlowen::session
