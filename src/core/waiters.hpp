// The waiting machinery beneath the primitives of sync.hpp and clock.hpp. A primitive keeps its
// suspended tasks in WaitLists under its own mutex, hands out wake-ups through a Wakeups batch
// that is delivered only after the mutex is released (each handler posted to its own executor,
// never run inline), and parks tasks with wait_turn, which also owns the cancellation rules.
#pragma once

#include "core/runtime.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace parlowen::core::detail {

using WaitHandler = asio::any_completion_handler<void(boost::system::error_code)>;

class WaitList;

// One task that waits on a primitive. The primitive's queue and the waiting coroutine share it;
// the task's cancellation slot holds it only weakly, so a cancellation that arrives after the
// wake-up, or after the primitive is gone, finds nothing to do. Primitives that need more per
// waiter (a deadline, a direction) derive from it.
struct WaitNode {
    WaitHandler handler;              // set while the task is suspended
    asio::any_io_executor executor;   // where the handler runs
    WaitList* list = nullptr;         // the queue holding the node, if any
    std::list<std::shared_ptr<WaitNode>>::iterator pos;
    bool woken = false;               // the primitive handed this task its wake-up
};

// A FIFO of waiting nodes. Every call happens under the owning primitive's mutex.
class WaitList {
public:
    WaitList() = default;
    WaitList(const WaitList&) = delete;
    WaitList& operator=(const WaitList&) = delete;
    ~WaitList();

    bool empty() const noexcept { return nodes_.empty(); }
    std::size_t size() const noexcept { return nodes_.size(); }
    WaitNode& front() const { return *nodes_.front(); }

    void push_back(std::shared_ptr<WaitNode> node);
    // Keeps a list sorted: inserts before the first queued node for which `comes_later` holds.
    template <class Pred>
    void insert_sorted(std::shared_ptr<WaitNode> node, Pred comes_later);
    std::shared_ptr<WaitNode> pop_front();
    void remove(WaitNode& node);

private:
    std::list<std::shared_ptr<WaitNode>> nodes_;
};

// Wake-ups gathered under a primitive's mutex. Declare it before the lock guard: it is then
// destroyed after the unlock, and only its destructor posts the handlers, so no handler ever
// runs, or is even queued, while the mutex is held.
class Wakeups {
public:
    // How the woken tasks are resumed. `post`: as soon as any worker is free, which may wake
    // an idle worker at once. `follow`: after the task that woke them suspends, on its own
    // worker when it runs on the same executor (a continuation, as asio's defer), else as post.
    // A task that wakes another and then waits for it (a request and its reply) saves the
    // hand-over to another thread; one that goes on working delays the woken.
    enum class Resume { post, follow };

    Wakeups() = default;
    explicit Wakeups(Resume resume) : resume_(resume) {}
    Wakeups(const Wakeups&) = delete;
    Wakeups& operator=(const Wakeups&) = delete;
    ~Wakeups();

    // Takes the node's handler when it has one; a node not parked yet has none.
    void add(WaitNode& node, boost::system::error_code ec = {});

private:
    struct Pending {
        WaitHandler handler;
        asio::any_io_executor executor;
        boost::system::error_code ec;
    };
    std::vector<Pending> pending_;
    Resume resume_ = Resume::post;
};

// The shared state of a primitive: its mutex and the two decisions wait_turn asks it for.
struct WaitState {
    WaitState() = default;
    WaitState(const WaitState&) = delete;
    WaitState& operator=(const WaitState&) = delete;
    virtual ~WaitState() = default;

    // Called under `mutex` when the task is about to suspend. Queue `node` and answer true, or
    // answer false when the caller need not wait after all (what it waits for happened since it
    // looked; set node.woken if that hands it something, as a wake-up would): the task then
    // resumes at once. Queueing here, not before the co_await, leaves no moment where a queued
    // node has no task behind it.
    virtual bool enlist(const std::shared_ptr<WaitNode>& node) = 0;

    // Called under `mutex` for a node that was woken but whose task found itself cancelled when
    // it resumed: pass on what the wake-up carried (a permit, the lock, a reserved slot).
    virtual void give_back(WaitNode& node, Wakeups& wake);

    std::mutex mutex;
    bool dead = false;  // the primitive is destroyed: every wait fails with operation_aborted
};

// Under the mutex: unlinks the oldest node and wakes it; null when the list is empty.
std::shared_ptr<WaitNode> wake_front(WaitList& list, Wakeups& wake);
// Under the mutex: wakes every node of the list.
void wake_all(WaitList& list, Wakeups& wake);
// Under the mutex, from a primitive's destructor: marks the state dead and fails every node of
// `list` with operation_aborted.
void abort_all(WaitState& state, WaitList& list, Wakeups& wake);

// Suspends the calling task until `node` is woken; WaitState::enlist queues it. Honours
// terminal, partial and total cancellation: the node leaves its queue and nothing else changes,
// then the task gets operation_aborted. A task that was woken but finds its own cancellation
// state set when it resumes (the wake-up raced a select or time-out that had already chosen
// another branch) hands the wake-up back through WaitState::give_back and also gets
// operation_aborted, so what the wake-up carried is not lost with the abandoned branch.
Task<void> wait_turn(std::shared_ptr<WaitState> state, std::shared_ptr<WaitNode> node);

// Throws operation_aborted when the calling task has been cancelled. The primitives call it
// before they take anything, so a branch that select has already given up takes no item,
// permit or lock.
Task<void> throw_if_cancelled();

template <class Pred>
void WaitList::insert_sorted(std::shared_ptr<WaitNode> node, Pred comes_later) {
    auto at = nodes_.begin();
    while (at != nodes_.end() && !comes_later(**at)) ++at;
    node->list = this;
    node->pos = nodes_.insert(at, node);
}

}  // namespace parlowen::core::detail
