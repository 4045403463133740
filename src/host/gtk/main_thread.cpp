/*
 * Work from any thread joins one mutex-guarded queue, which a GLib idle source empties in batches
 * on the main loop. The first item to arrive while no source is pending schedules one, and later
 * items share it. Closing sets a flag under the same lock; from then on a drain takes nothing from
 * the queue.
 */
#include "host/gtk/main_thread.hpp"

#include <glib.h>

#include <utility>

namespace parlowen::host::gtk {

struct MainThread::State {
    std::mutex mu;
    std::deque<Work> queue;
    bool scheduled = false;  // an idle source will drain the queue
    bool closed = false;
};

namespace {

gboolean drain(gpointer data) {
    auto& state = **static_cast<std::shared_ptr<MainThread::State>*>(data);
    std::deque<std::function<void(bool)>> batch;
    {
        std::lock_guard lock(state.mu);
        // Cleared before the batch runs, so work that posts more work gets a new source: if A
        // posts B, B runs in the next drain.
        state.scheduled = false;
        if (state.closed) return G_SOURCE_REMOVE;
        batch.swap(state.queue);
    }
    // Runs unlocked, since work may post again and the mutex is not recursive.
    for (auto& work : batch) work(true);
    return G_SOURCE_REMOVE;
}

void release_state(gpointer data) { delete static_cast<std::shared_ptr<MainThread::State>*>(data); }

}  // namespace

MainThread::MainThread() : owner_(std::this_thread::get_id()), state_(std::make_shared<State>()) {}

MainThread::~MainThread() {
    close();
    std::deque<Work> left;
    {
        std::lock_guard lock(state_->mu);
        left.swap(state_->queue);
    }
    // Captured objects are destroyed outside the lock, as their destructors may run arbitrary
    // code.
    left.clear();
}

void MainThread::run_or_post(std::function<void()> fn) {
    if (is_current()) {
        fn();
        return;
    }
    post(std::move(fn));
}

void MainThread::post(std::function<void()> fn) {
    enqueue([fn = std::move(fn)](bool run) {
        if (run) fn();
    }, /*keep_when_closed=*/true);
}

void MainThread::enqueue(Work work, bool keep_when_closed) {
    std::unique_lock lock(state_->mu);
    if (state_->closed) {
        if (keep_when_closed) {
            state_->queue.push_back(std::move(work));
            return;
        }
        lock.unlock();
        work(false);
        return;
    }
    state_->queue.push_back(std::move(work));
    if (state_->scheduled) return;
    state_->scheduled = true;
    // The source holds the state alive, so a drain that fires late finds it closed rather
    // than freed.
    g_idle_add_full(G_PRIORITY_DEFAULT, drain, new std::shared_ptr<State>(state_), release_state);
}

void MainThread::close() {
    std::deque<Work> pending;
    {
        std::lock_guard lock(state_->mu);
        // A repeated close, such as the destructor's after an explicit one, leaves the kept work
        // alone.
        if (state_->closed) return;
        state_->closed = true;
        pending.swap(state_->queue);
    }
    // Waiting callers get their fallback; fire-and-forget work is kept (unrun) until
    // destruction, on this thread.
    std::deque<Work> kept;
    for (auto& work : pending) {
        work(false);
        kept.push_back(std::move(work));
    }
    std::lock_guard lock(state_->mu);
    for (auto& work : kept) state_->queue.push_back(std::move(work));
}

}  // namespace parlowen::host::gtk
