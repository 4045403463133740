#include "core/waiters.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

namespace parlowen::core::detail {

namespace {

// Lives in the waiting task's cancellation slot. The slot may outlive the wait (and the
// primitive), and it may fire on any thread, hence the weak references and the lock.
struct CancelWait {
    std::weak_ptr<WaitState> state;
    std::weak_ptr<WaitNode> node;

    void operator()(asio::cancellation_type_t type) const {
        if (type == asio::cancellation_type::none) return;
        auto s = state.lock();
        auto n = node.lock();
        if (!s || !n) return;
        Wakeups wake;
        std::lock_guard lk(s->mutex);
        // No handler: the task was woken already; it checks its own state when it resumes.
        if (!n->handler) return;
        if (n->list) n->list->remove(*n);
        wake.add(*n, asio::error::operation_aborted);
    }
};

void park(const std::shared_ptr<WaitState>& state, const std::shared_ptr<WaitNode>& node,
          WaitHandler handler, asio::any_io_executor executor) {
    Wakeups wake;
    std::lock_guard lk(state->mutex);
    // Not `=`: Boost 1.81's move assignment of any_completion_handler copies the source as an
    // lvalue, which wraps it in itself without end. The node's handler is empty here.
    node->handler.swap(handler);
    node->executor = std::move(executor);
    if (state->dead) {
        wake.add(*node, asio::error::operation_aborted);
    } else if (!state->enlist(node)) {
        wake.add(*node);  // resumes at once, through the executor like any wake-up
    } else if (auto slot = asio::get_associated_cancellation_slot(node->handler); slot.is_connected()) {
        slot.template emplace<CancelWait>(CancelWait{state, node});
    }
}

}  // namespace

WaitList::~WaitList() {
    for (auto& n : nodes_) n->list = nullptr;
}

void WaitList::push_back(std::shared_ptr<WaitNode> node) {
    WaitNode& n = *node;
    n.list = this;
    n.pos = nodes_.insert(nodes_.end(), std::move(node));
}

std::shared_ptr<WaitNode> WaitList::pop_front() {
    if (nodes_.empty()) return nullptr;
    auto node = std::move(nodes_.front());
    nodes_.pop_front();
    node->list = nullptr;
    return node;
}

void WaitList::remove(WaitNode& node) {
    if (node.list != this) return;
    node.list = nullptr;
    nodes_.erase(node.pos);  // may drop a reference to `node`; callers hold their own
}

Wakeups::~Wakeups() {
    for (auto& p : pending_) {
        auto resume = [h = std::move(p.handler), ec = p.ec]() mutable { std::move(h)(ec); };
        if (resume_ == Resume::follow) {
            asio::defer(p.executor, std::move(resume));
        } else {
            asio::post(p.executor, std::move(resume));
        }
    }
}

void Wakeups::add(WaitNode& node, boost::system::error_code ec) {
    if (!node.handler) return;
    pending_.push_back(Pending{std::move(node.handler), std::move(node.executor), ec});
}

void WaitState::give_back(WaitNode&, Wakeups&) {}

std::shared_ptr<WaitNode> wake_front(WaitList& list, Wakeups& wake) {
    auto node = list.pop_front();
    if (node) {
        node->woken = true;
        wake.add(*node);
    }
    return node;
}

void wake_all(WaitList& list, Wakeups& wake) {
    while (wake_front(list, wake)) {
    }
}

void abort_all(WaitState& state, WaitList& list, Wakeups& wake) {
    state.dead = true;
    while (auto node = list.pop_front()) wake.add(*node, asio::error::operation_aborted);
}

Task<void> wait_turn(std::shared_ptr<WaitState> state, std::shared_ptr<WaitNode> node) {
    try {
        // Captures by reference only: g++ 12 destroys a closure (or aggregate) temporary with
        // non-trivial members twice when it is part of a co_await expression.
        co_await asio::async_initiate<decltype(asio::use_awaitable), void(boost::system::error_code)>(
            [&state, &node](auto handler) {
                asio::any_io_executor ex = asio::get_associated_executor(handler);
                park(state, node, WaitHandler(std::move(handler)), std::move(ex));
            },
            asio::use_awaitable);
        co_await throw_if_cancelled();
    } catch (...) {
        Wakeups wake;
        std::lock_guard lk(state->mutex);
        if (node->list) {
            node->list->remove(*node);
        } else if (node->woken) {
            node->woken = false;
            state->give_back(*node, wake);
        }
        throw;
    }
}

Task<void> throw_if_cancelled() {
    asio::cancellation_state cs = co_await asio::this_coro::cancellation_state;
    if (cs.cancelled() != asio::cancellation_type::none) {
        throw boost::system::system_error(asio::error::operation_aborted);
    }
}

}  // namespace parlowen::core::detail
